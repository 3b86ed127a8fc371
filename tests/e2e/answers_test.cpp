// Answers to the remote question, as typed by a user, against the real server:
// only the first character of a line answers, and once a character of a line is
// wrong the rest of the line is not read as an answer. The audit shows whether
// the command was carried out.
#include <gmock/gmock.h>

#include "e2e_fixture.h"

namespace zel_e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

struct AnswerCase {
    const char *name;
    const char *input;
    int exitCode;
    bool carriedOut;
    std::vector<std::string> refused;  // characters each shown with 020I, in order
};

void PrintTo(const AnswerCase &c, std::ostream *out) {
    *out << c.name;
}

const AnswerCase kAnswers[] = {
    {"Yes", "y\n", 0, true, {}},
    {"YesWithMoreOnTheLine", "yes please\n", 0, true, {}},
    {"NoWithMoreOnTheLine", "Nope\n", 0, false, {}},
    {"TypoThenYes", "xy\ny\n", 0, true, {"x", "y"}},
    {"MaybeIsNoAnswer", "maybe\n", 72, false, {"m", "a", "y", "b", "e"}},
    {"LeadingBlankIsNoAnswer", " y\n", 72, false, {" ", "y"}},
    {"XyzIsNoAnswer", "xyz\nn\n", 0, false, {"x", "y", "z"}},
};

class RemoteAnswers : public E2eTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(RemoteAnswers, OnlyALineThatStartsWithYCarriesTheCommandOut) {
    const AnswerCase &c = GetParam();
    ASSERT_TRUE(startServer(demoSite()));

    const RunOutcome run = remote({"restartagent", "-m", "mq01:QM"}, c.input);

    EXPECT_EQ(run.exitCode, c.exitCode) << describe(run);
    if (c.carriedOut) {
        EXPECT_THAT(audit(), ElementsAre(succeeded("mq01:QM", "mq01:JQ", "QM", "RESTART")))
            << describe(run);
    } else {
        EXPECT_THAT(audit(), IsEmpty()) << describe(run);
    }
    std::string expected;
    for (const std::string &ch : c.refused) {
        // Off a terminal the host ends each prompt's line itself.
        expected += "ZEL020I '" + ch + "' is not an answer to this question. Type y or n: \n";
    }
    if (c.refused.empty()) {
        EXPECT_THAT(run.out, Not(HasSubstr("ZEL020I"))) << describe(run);
    } else {
        EXPECT_THAT(run.out, HasSubstr(expected)) << describe(run);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, RemoteAnswers, ::testing::ValuesIn(kAnswers),
                         [](const auto &info) { return std::string(info.param.name); });

// A local type that cannot be tried (no installation home) is a failure of
// its own class, while the run still goes through every type.
TEST_F(E2eTest, LocalTypesWithoutAnInstallationHomeEndWith9) {
    const RunOutcome run = zelcli({"restartagent", "-t", "ux", "lz", "-f"}, baseEnvironment());

    EXPECT_EQ(run.exitCode, 9) << describe(run);
    EXPECT_THAT(run.err, HasSubstr("ZEL017E The local agent UX was not touched")) << describe(run);
    EXPECT_THAT(run.err, HasSubstr("ZEL017E The local agent LZ was not touched")) << describe(run);
}

}  // namespace
}  // namespace zel_e2e
