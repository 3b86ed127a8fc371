// startagent and stopagent through the server: an agent already in the asked
// state gets no command at all, and a real stop and start change its state.
#include <gmock/gmock.h>

#include "e2e_fixture.h"

namespace zel_e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

struct SkipCase {
    const char *name;
    const char *command;
    const char *msn;
    const char *shown;
};

// The case's name, in test listings.
void PrintTo(const SkipCase &c, std::ostream *out) {
    *out << c.name;
}

class AlreadyInState : public E2eTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(AlreadyInState, SaysSoAndSendsNothing) {
    const SkipCase &skip = GetParam();
    ASSERT_TRUE(startServer(demoSite()));
    const auto rowsBefore = nodeRows();

    const RunOutcome run = remote({skip.command, "-m", skip.msn, "-f"});

    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_THAT(run.out, HasSubstr(std::string(skip.shown) + "\n")) << describe(run);
    EXPECT_THAT(run.out, Not(HasSubstr("ZEL007I"))) << describe(run);
    EXPECT_THAT(audit(), IsEmpty());
    EXPECT_EQ(nodeRows(), rowsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Skips, AlreadyInState,
    ::testing::Values(
        SkipCase{"StopOfAnOfflineAgent", "stopagent", "QMPAY01",
                 "ZEL014I Agent QM is already in the requested state, so no command was sent "
                 "for it. Managed systems served: QMPAY01."},
        SkipCase{"StopOfAnOfflineManagedSystem", "stopagent", "ARCHIVE",
                 "ZEL014I Agent DB is already in the requested state, so no command was sent "
                 "for it. Managed systems served: ARCHIVE."},
        SkipCase{"StartOfAnOnlineAgent", "startagent", "ORDERS",
                 "ZEL014I Agent DB is already in the requested state, so no command was sent "
                 "for it. Managed systems served: ORDERS."}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(E2eTest, StopThenStartChangesTheStateTheNextRunSees) {
    ASSERT_TRUE(startServer(demoSite()));
    const AuditRow stopped = succeeded("ORDERS", "db01:VQ", "DB", "STOP");
    const AuditRow started = succeeded("ORDERS", "db01:VQ", "DB", "START");
    const std::string carriedOut =
        "ZEL008I The command for agent DB on node db01:VQ was carried out. Managed systems "
        "served: ORDERS.\n";
    const std::string skipped = "ZEL014I Agent DB is already in the requested state";

    RunOutcome run = remote({"stopagent", "-m", "ORDERS", "-f"});
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_THAT(run.out, HasSubstr(carriedOut)) << describe(run);
    EXPECT_THAT(audit(), ElementsAre(stopped));
    EXPECT_EQ(onlineStates().at("ORDERS"), "N");

    run = remote({"stopagent", "-m", "ORDERS", "-f"});
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_THAT(run.out, HasSubstr(skipped)) << describe(run);
    EXPECT_THAT(audit(), ElementsAre(stopped));

    run = remote({"startagent", "-m", "ORDERS", "-f"});
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_THAT(run.out, HasSubstr(carriedOut)) << describe(run);
    EXPECT_THAT(audit(), ElementsAre(stopped, started));
    EXPECT_EQ(onlineStates().at("ORDERS"), "Y");

    run = remote({"startagent", "-m", "ORDERS", "-f"});
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_THAT(run.out, HasSubstr(skipped)) << describe(run);
    EXPECT_THAT(audit(), ElementsAre(stopped, started));
}

TEST_F(E2eTest, StateAndAuditOutliveAServerRestart) {
    ASSERT_TRUE(startServer(demoSite()));
    RunOutcome run = remote({"stopagent", "-m", "ORDERS", "-f"});
    ASSERT_EQ(run.exitCode, 0) << describe(run);

    ASSERT_TRUE(restartServer());

    run = remote({"stopagent", "-m", "ORDERS", "-f"});
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_THAT(run.out, HasSubstr("ZEL014I Agent DB is already in the requested state"))
        << describe(run);
    EXPECT_THAT(audit(), ElementsAre(succeeded("ORDERS", "db01:VQ", "DB", "STOP")));
}

}  // namespace
}  // namespace zel_e2e
