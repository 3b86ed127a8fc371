// Wrong command lines: the command's own option errors end the run before any
// request, and bad host options stop zelcli before the plug-in runs.
#include <gmock/gmock.h>

#include "e2e_fixture.h"

namespace zel_e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct UsageCase {
    const char *name;
    std::vector<std::string> args;
    int exitCode;
    const char *shown;
};

// The case's name, in test listings.
void PrintTo(const UsageCase &c, std::ostream *out) {
    *out << c.name;
}

class UsageError : public E2eTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageError, EndsWithItsMessageAndSendsNoCommand) {
    const UsageCase &usage = GetParam();
    ASSERT_TRUE(startServer(demoSite()));

    const RunOutcome run = remote(usage.args);

    EXPECT_EQ(run.exitCode, usage.exitCode) << describe(run);
    EXPECT_THAT(run.out + run.err, HasSubstr(usage.shown)) << describe(run);
    EXPECT_THAT(audit(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, UsageError,
    ::testing::Values(
        UsageCase{"NoTarget", {"restartagent", "-f"}, 1, "ZEL002E No target was given."},
        UsageCase{"SystemsWithNode",
                  {"restartagent", "-m", "ORDERS", "-n", "db01:VQ", "-f"},
                  1,
                  "ZEL010E Managed systems (-m) cannot be combined with a node (-n)"},
        UsageCase{"SystemsWithTypes",
                  {"stopagent", "-m", "ORDERS", "-t", "DB", "-f"},
                  1,
                  "ZEL010E Managed systems (-m) cannot be combined"},
        UsageCase{"UnknownHostOption",
                  {"--bogus", "restartagent", "-m", "ORDERS", "-f"},
                  64,
                  "zelcli: unknown host option --bogus"},
        UsageCase{"UnknownHostOptionInJson",
                  {"--output", "json", "--bogus", "restartagent", "-m", "ORDERS", "-f"},
                  64,
                  "{\"result\":64}"},
        UsageCase{"UnknownCommand",
                  {"frobagent", "-m", "ORDERS", "-f"},
                  64,
                  "zelcli: unknown command frobagent"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zel_e2e
