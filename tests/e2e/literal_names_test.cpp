// Names with quotes, ampersands and markup reach the server as literal values:
// they match nothing but the node of exactly that name, and change no statement.
#include <gmock/gmock.h>

#include "e2e_fixture.h"

namespace zel_e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A value as the statements carry it: quotes doubled, markup characters as
// character entities.
std::string asStatementValue(const std::string &name) {
    std::string value;
    for (char c : name) {
        switch (c) {
            case '\'':
                value += "''";
                break;
            case '&':
                value += "&amp;";
                break;
            case '<':
                value += "&lt;";
                break;
            case '>':
                value += "&gt;";
                break;
            default:
                value += c;
        }
    }
    return value;
}

class UnknownName : public E2eTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(UnknownName, IsNotFoundAndTheServerCarriesOn) {
    const std::string name = GetParam();
    ASSERT_TRUE(startServer(demoSite()));
    const auto rowsBefore = nodeRows();

    const RunOutcome run =
        remote({"restartagent", "-m", name, "-f"}, "", operatorLogin(), traceSettings());

    EXPECT_EQ(run.exitCode, 9) << describe(run);
    // The one statement sent is the lookup, with the name as one literal value.
    EXPECT_THAT(
        traceText(),
        HasSubstr("sending [SELECT PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED, THRUNODE FROM "
                  "VXSRV.INODESTS WHERE NODE='" +
                  asStatementValue(name) + "']\n"));
    EXPECT_THAT(run.out + run.err,
                HasSubstr("ZEL005E The managed system " + name + " is not known to the server."))
        << describe(run);
    EXPECT_THAT(audit(), IsEmpty());
    EXPECT_EQ(nodeRows(), rowsBefore);

    ASSERT_TRUE(server_.running());
    const RunOutcome after = remote({"restartagent", "-m", "ORDERS", "-f"});
    EXPECT_EQ(after.exitCode, 0) << describe(after);
    EXPECT_THAT(audit(), ElementsAre(succeeded("ORDERS", "db01:VQ", "DB", "RESTART")));
}

INSTANTIATE_TEST_SUITE_P(Names, UnknownName,
                         ::testing::Values("O'Brien&Co", "x' OR NODE LIKE '*", "ORDERS'--",
                                           "<NM>db01</NM>", "a&amp;b", "\"ORDERS\""));

nlohmann::json siteWithQuotedSystem() {
    nlohmann::json site = demoSite();
    addManagedSystem(site, "db01:DB", {{"node", "db01:O'Brien&Co"}, {"online", false}});
    return site;
}

TEST_F(E2eTest, QuotedManagedSystemIsRestartedUnderItsLiteralName) {
    ASSERT_TRUE(startServer(siteWithQuotedSystem()));
    auto before = onlineStates();
    ASSERT_EQ(before.at("db01:O'Brien&Co"), "N");

    const RunOutcome run = remote({"restartagent", "-m", "db01:O'Brien&Co", "-f"});

    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_THAT(run.out, HasSubstr("ZEL008I The command for agent DB on node db01:VQ was carried "
                                   "out. Managed systems served: db01:O'Brien&Co.\n"))
        << describe(run);
    EXPECT_THAT(audit(), ElementsAre(succeeded("db01:O'Brien&Co", "db01:VQ", "DB", "RESTART")));
    // Only that row changed, and only its online state.
    before["db01:O'Brien&Co"] = "Y";
    EXPECT_EQ(onlineStates(), before);
}

TEST_F(E2eTest, QuotedManagedSystemIsFoundOnTheNodeRoad) {
    ASSERT_TRUE(startServer(siteWithQuotedSystem()));

    const RunOutcome run = remote({"stopagent", "-n", "db01:VQ", "-t", "DB", "-f"});

    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_THAT(run.out, HasSubstr("Managed systems served: db01:DB, ORDERS, BILLING, ARCHIVE, "
                                   "db01:O'Brien&Co.\n"))
        << describe(run);
    // The agent serves every one of them: one command, for the agent.
    EXPECT_THAT(audit(), ElementsAre(succeeded("db01:DB", "db01:VQ", "DB", "STOP")));
}

}  // namespace
}  // namespace zel_e2e
