// Several zelcli runs at once against one server: every command is carried
// out exactly once, none lost and none doubled.
#include <gmock/gmock.h>

#include <future>

#include "e2e_fixture.h"

namespace zel_e2e {
namespace {

using ::testing::UnorderedElementsAreArray;

TEST_F(E2eTest, ConcurrentRunsAreEachCarriedOutOnce) {
    ASSERT_TRUE(startServer(demoSite()));
    struct Target {
        const char *msn;
        const char *node;
        const char *product;
    };
    const std::vector<Target> targets = {
        {"ORDERS", "db01:VQ", "DB"},  {"BILLING", "db01:VQ", "DB"}, {"ARCHIVE", "db01:VQ", "DB"},
        {"db01:DB", "db01:VQ", "DB"}, {"QMPAY01", "mq01:JQ", "QM"}, {"mq01:QM", "mq01:JQ", "QM"}};
    const int rounds = 2;

    std::vector<std::future<RunOutcome>> runs;
    std::vector<AuditRow> expected;
    // Two rounds over six targets give 12 runs and 12 expected rows, two equal ones for each
    // target.
    for (int round = 0; round < rounds; ++round) {
        for (const Target &target : targets) {
            // launch::async gives each run its own thread at once; the default policy could put
            // runs off until get and so make them sequential. target refers into targets, which
            // outlives the threads.
            runs.push_back(std::async(std::launch::async, [this, &target] {
                return remote({"restartagent", "-m", target.msn, "-f"});
            }));
            expected.push_back(succeeded(target.msn, target.node, target.product, "RESTART"));
        }
    }
    for (auto &run : runs) {
        const RunOutcome outcome = run.get();
        EXPECT_EQ(outcome.exitCode, 0) << describe(outcome);
    }
    // Runs end in no fixed order, so rows are compared without order, but duplicates still count.
    EXPECT_THAT(audit(), UnorderedElementsAreArray(expected));
}

}  // namespace
}  // namespace zel_e2e
