// Restarts through the server on both roads — by managed system (-m) and by
// node and agent types (-n -t) — with the site sending HOSTADDR in either form.
#include <gmock/gmock.h>

#include "e2e_fixture.h"

namespace zel_e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

struct RoadCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<AuditRow> expected;
    std::vector<std::string> shown;  // lines expected on standard output
};

// The case's name, in test listings.
void PrintTo(const RoadCase &c, std::ostream *out) {
    *out << c.name;
}

const RoadCase kRoads[] = {
    {"ManagedSystemsOnTwoHosts",
     {"restartagent", "-m", "ORDERS", "QMPAY01", "-f"},
     {succeeded("ORDERS", "db01:VQ", "DB", "RESTART"),
      succeeded("QMPAY01", "mq01:JQ", "QM", "RESTART")},
     {"ZEL007I Sending the command for agent DB.",
      "ZEL008I The command for agent DB on node db01:VQ was carried out. Managed systems "
      "served: ORDERS.",
      "ZEL007I Sending the command for agent QM.",
      "ZEL008I The command for agent QM on node mq01:JQ was carried out. Managed systems "
      "served: QMPAY01."}},
    {"LongOptionNames",
     {"restartagent", "--system", "BILLING", "--force"},
     {succeeded("BILLING", "db01:VQ", "DB", "RESTART")},
     {"ZEL008I The command for agent DB on node db01:VQ was carried out. Managed systems "
      "served: BILLING."}},
    // The rows of the product on the node's host are the agent itself and the
    // systems it manages: the agent is acted on once, for all of them.
    {"NodeAndType",
     {"restartagent", "-n", "db01:VQ", "-t", "DB", "-f"},
     {succeeded("db01:DB", "db01:VQ", "DB", "RESTART")},
     {"ZEL008I The command for agent DB on node db01:VQ was carried out. Managed systems "
      "served: db01:DB, ORDERS, BILLING, ARCHIVE."}},
    {"NodeAndLowerCaseTypeOfAnOfflineAgent",
     {"restartagent", "-n", "mq01:JQ", "-t", "qm", "-f"},
     {succeeded("mq01:QM", "mq01:JQ", "QM", "RESTART")},
     {"ZEL008I The command for agent QM on node mq01:JQ was carried out. Managed systems "
      "served: mq01:QM, QMPAY01."}},
};

class RemoteRoads : public E2eTest,
                    public ::testing::WithParamInterface<std::tuple<std::string, RoadCase>> {};

TEST_P(RemoteRoads, RestartsExactlyTheTargetsAndBringsThemOnline) {
    const std::string form = std::get<0>(GetParam());
    const RoadCase &road = std::get<1>(GetParam());
    ASSERT_TRUE(startServer(demoSite(form)));

    const RunOutcome run = remote(road.args);

    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_EQ(run.err, "") << describe(run);
    for (const std::string &line : road.shown) {
        EXPECT_THAT(run.out, HasSubstr(line + "\n")) << describe(run);
    }
    EXPECT_THAT(audit(), UnorderedElementsAreArray(road.expected));
    const auto states = onlineStates();
    for (const AuditRow &row : road.expected) {
        EXPECT_EQ(states.at(row.target), "Y") << row.target;
    }
}

INSTANTIATE_TEST_SUITE_P(
    BothAddressForms, RemoteRoads,
    ::testing::Combine(::testing::Values(std::string("text"), std::string("element")),
                       ::testing::ValuesIn(kRoads)),
    [](const auto &info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

}  // namespace
}  // namespace zel_e2e
