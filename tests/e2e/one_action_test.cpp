// One action per agent and run against the real server: naming an agent's
// node and product, the agent together with a system it manages, or one
// system twice, acts on the agent once and asks about it once.
#include <gmock/gmock.h>

#include "e2e_fixture.h"

namespace zel_e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

struct OnceCase {
    const char *name;
    std::vector<std::string> words;  // after the command word
};

void PrintTo(const OnceCase &c, std::ostream *out) {
    *out << c.name;
}

const OnceCase kOnce[] = {
    {"NodeAndType", {"-n", "db01:VQ", "-t", "db"}},
    {"SystemTwice", {"-m", "db01:DB", "db01:DB"}},
    {"AgentAndItsSystem", {"-m", "db01:DB", "ORDERS"}},
    {"SystemAndItsAgent", {"-m", "ORDERS", "db01:DB"}},
};

const char *const kServed =
    "ZEL008I The command for agent DB on node db01:VQ was carried out. Managed systems served: "
    "db01:DB, ORDERS, BILLING, ARCHIVE.\n";

class OneActionPerAgent : public E2eTest, public ::testing::WithParamInterface<OnceCase> {};

TEST_P(OneActionPerAgent, ForcedRunRestartsTheAgentOnce) {
    ASSERT_TRUE(startServer(demoSite()));
    std::vector<std::string> args = {"restartagent"};
    args.insert(args.end(), GetParam().words.begin(), GetParam().words.end());
    args.push_back("-f");

    const RunOutcome run = remote(args);

    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_THAT(audit(), ElementsAre(succeeded("db01:DB", "db01:VQ", "DB", "RESTART")));
    EXPECT_THAT(run.out, HasSubstr(kServed)) << describe(run);
}

TEST_P(OneActionPerAgent, QuestionNamesTheAgentOnce) {
    ASSERT_TRUE(startServer(demoSite()));
    std::vector<std::string> args = {"restartagent"};
    args.insert(args.end(), GetParam().words.begin(), GetParam().words.end());

    const RunOutcome run = remote(args, "y\n");

    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_THAT(run.out, HasSubstr("Restart the agents DB serving the managed systems db01:DB, "
                                   "ORDERS, BILLING, ARCHIVE? (y/n)"))
        << describe(run);
    EXPECT_THAT(run.out, Not(HasSubstr("ARCHIVE, "))) << describe(run);
    EXPECT_THAT(audit(), ElementsAre(succeeded("db01:DB", "db01:VQ", "DB", "RESTART")));
}

INSTANTIATE_TEST_SUITE_P(Runs, OneActionPerAgent, ::testing::ValuesIn(kOnce),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zel_e2e
