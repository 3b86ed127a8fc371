// The site's times: a command answered after its command time, held outside
// the engine's connections; an agent shown offline for its restart time
// after a START or RESTART; STOP and agents that never come back; the
// server's defaults. The engine runs on a clock the tests move by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <future>
#include <new>
#include <thread>

#include "engine/fault_points.h"
#include "engine/state/site_clock.h"
#include "manual_clock.h"
#include "soap_reader.h"
#include "test_site.h"

namespace zelsim_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// db01:DB restarts in 5 s (ORDERS takes its times, BILLING restarts in 1 s);
// web01:HW takes 2 s per command and restarts in 3 s, and its STOP fails;
// mq01:QM never comes back; app01:AP gives no times; fleet:A01..A20 take 1 s
// per command.
std::string timedSiteJson() {
    std::string fleet;
    for (int i = 1; i <= 20; ++i) {
        fleet += std::string(", {\"product\": \"AP\", \"node\": \"fleet:A") + (i < 10 ? "0" : "") +
                 std::to_string(i) +
                 "\", \"online\": true, \"version\": \"05.02.00\", \"command_seconds\": 1}";
    }
    return R"({
  "hub": "HUB_test",
  "hosts": [
    {"name": "db01", "address": "tcp:10.0.0.6:7100", "agents": [
      {"product": "VQ", "node": "db01:VQ", "online": true, "version": "06.30.04"},
      {"product": "DB", "node": "db01:DB", "online": true, "version": "08.01.02",
       "restart_seconds": 5, "manages": ["ORDERS", {"node": "BILLING", "restart_seconds": 1}]}]},
    {"name": "web01", "address": "tcp:10.0.0.5:7100", "agents": [
      {"product": "VQ", "node": "web01:VQ", "online": true, "version": "06.30.04"},
      {"product": "HW", "node": "web01:HW", "online": true, "version": "07.10.00",
       "command_seconds": 2, "restart_seconds": 3, "fail": "STOP"}]},
    {"name": "mq01", "address": "tcp:10.0.0.7:7100", "agents": [
      {"product": "VQ", "node": "mq01:VQ", "online": true, "version": "06.30.04"},
      {"product": "QM", "node": "mq01:QM", "online": true, "version": "07.00.01",
       "comes_back": false}]},
    {"name": "app01", "address": "tcp:10.0.0.8:7100", "agents": [
      {"product": "VQ", "node": "app01:VQ", "online": true, "version": "06.30.04"},
      {"product": "AP", "node": "app01:AP", "online": true, "version": "05.02.00"}]},
    {"name": "fleet", "address": "tcp:10.0.0.9:7100", "agents": [
      {"product": "VQ", "node": "fleet:VQ", "online": true, "version": "06.30.04"})" +
           fleet + R"(]}
  ],
  "users": [
    {"name": "operator", "password_hash": ")" +
           quickHash(kOperatorPassword) + R"(", "permissions": ["agent-control"]},
    {"name": "viewer", "password_hash": ")" +
           quickHash(kViewerPassword) + R"(", "permissions": []}
  ]
})";
}

// Waits for condition (the event a test needs), up to a generous real time.
bool eventually(const std::function<bool()> &condition) {
    const auto giveUp = std::chrono::steady_clock::now() + seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

class SiteTimes : public ::testing::Test {
  protected:
    void SetUp() override { open(); }

    void open(const zelsim::EngineTiming &defaults = {}) {
        zelsim::EngineTiming timing = defaults;
        timing.clock = clock_;
        std::string error;
        engine_.reset();
        engine_ = zelsim::Engine::open(dir_.write("site.json", timedSiteJson()), db(),
                                       zelsim::EngineLimits{}, timing, &error);
        ASSERT_TRUE(engine_) << error;
    }

    std::string db() const { return dir_.file("state.sqlite"); }

    // RETVAL of the command, or the fault.
    std::string command(const std::string &target, const std::string &node,
                        const std::string &product, const std::string &word,
                        const std::string &user = "operator") {
        const zelsim::SoapReply reply =
            engine_->handle(user, selectEnvelope(deployStatement(target, node, product, word)));
        const auto rows = readRows(reply.body);
        return rows && rows->size() == 1u ? (*rows)[0][0].value
                                          : "fault: " + faultString(reply.body).value_or("?");
    }

    std::future<std::string> commandInFlight(const std::string &target, const std::string &node,
                                             const std::string &product, const std::string &word) {
        return std::async(std::launch::async, [=] { return command(target, node, product, word); });
    }

    // VXONLINE as a client reads it, and whether a condition on it agrees.
    std::string online(const std::string &node) {
        const auto rows = readRows(
            engine_
                ->handle("viewer", selectEnvelope("SELECT VXONLINE FROM VXSRV.INODESTS WHERE "
                                                  "NODE = '" +
                                                  pluginValue(node) + "'"))
                .body);
        const auto up = readRows(
            engine_
                ->handle("viewer", selectEnvelope("SELECT NODE FROM VXSRV.INODESTS WHERE NODE = '" +
                                                  pluginValue(node) + "' AND VXONLINE = 'Y'"))
                .body);
        if (!rows || rows->size() != 1u || !up) {
            return "(no row)";
        }
        const std::string value = (*rows)[0][0].value;
        EXPECT_EQ(up->size(), value == "Y" ? 1u : 0u) << node;
        return value;
    }

    // VXONLINE as the state file stores it.
    std::string stored(const std::string &node) const {
        sqlite3 *file = nullptr;
        sqlite3_open_v2(db().c_str(), &file, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(file, "SELECT VXONLINE FROM ZELSIM_NODES WHERE NODE = ?1", -1, &stmt,
                           nullptr);
        sqlite3_bind_text(stmt, 1, node.c_str(), -1, SQLITE_TRANSIENT);
        std::string value = "(no row)";
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            value = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        }
        sqlite3_finalize(stmt);
        sqlite3_close(file);
        return value;
    }

    bool held(size_t count) {
        return eventually([&] { return engine_->heldAnswers() == count; });
    }

    TempDir dir_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::unique_ptr<zelsim::Engine> engine_;
};

TEST_F(SiteTimes, ARestartedAgentShowsOfflineForItsRestartTime) {
    EXPECT_EQ(command("db01:DB", "db01:VQ", "DB", "RESTART"), "0");
    EXPECT_EQ(engine_->heldAnswers(), 0u);  // answered at once: no command time
    EXPECT_EQ(online("db01:DB"), "N");
    EXPECT_EQ(stored("db01:DB"), "Y");  // what it is once back
    EXPECT_EQ(online("ORDERS"), "Y");   // the systems it manages keep their rows
    clock_->advance(milliseconds(4999));
    EXPECT_EQ(online("db01:DB"), "N");
    clock_->advance(milliseconds(1));
    EXPECT_EQ(online("db01:DB"), "Y");

    // A managed system is a target of its own, with its own or its agent's times.
    EXPECT_EQ(command("BILLING", "db01:VQ", "DB", "RESTART"), "0");
    EXPECT_EQ(command("ORDERS", "db01:VQ", "DB", "START"), "0");
    clock_->advance(seconds(1));
    EXPECT_EQ(online("BILLING"), "Y");
    EXPECT_EQ(online("ORDERS"), "N");
    clock_->advance(seconds(4));
    EXPECT_EQ(online("ORDERS"), "Y");
}

TEST_F(SiteTimes, ACommandIsKeptAtOnceAndAnsweredAfterItsTimeHoldingNoConnection) {
    auto restart = commandInFlight("web01:HW", "web01:VQ", "HW", "RESTART");
    ASSERT_TRUE(held(1));
    // Carried out and kept; the agent is down during the command and after it.
    ASSERT_EQ(readAudit(db()).size(), 1u);
    EXPECT_EQ(readAudit(db())[0].retval, 0);
    EXPECT_EQ(online("web01:HW"), "N");
    // Neither a connection nor the write lock is held: other commands and
    // look-ups, of other users and the same one, are answered meanwhile.
    EXPECT_EQ(command("db01:DB", "db01:VQ", "DB", "RESTART"), "0");
    EXPECT_EQ(command("app01:AP", "app01:VQ", "AP", "STOP", "viewer"), "2");
    EXPECT_EQ(restart.wait_for(seconds(0)), std::future_status::timeout);

    clock_->advance(seconds(2));
    EXPECT_EQ(restart.get(), "0");
    EXPECT_EQ(engine_->heldAnswers(), 0u);
    clock_->advance(milliseconds(2999));  // restart time counted from the answer
    EXPECT_EQ(online("web01:HW"), "N");
    clock_->advance(milliseconds(1));
    EXPECT_EQ(online("web01:HW"), "Y");
}

TEST_F(SiteTimes, StopLeavesTheAgentOfflineAndEndsARestartsTime) {
    EXPECT_EQ(command("db01:DB", "db01:VQ", "DB", "RESTART"), "0");
    EXPECT_EQ(command("db01:DB", "db01:VQ", "DB", "STOP"), "0");
    clock_->advance(seconds(60));
    EXPECT_EQ(online("db01:DB"), "N");
    EXPECT_EQ(stored("db01:DB"), "N");
    // START brings it back after its restart time.
    EXPECT_EQ(command("db01:DB", "db01:VQ", "DB", "START"), "0");
    EXPECT_EQ(online("db01:DB"), "N");
    clock_->advance(seconds(5));
    EXPECT_EQ(online("db01:DB"), "Y");
}

TEST_F(SiteTimes, AnAgentThatDoesNotComeBackStaysOffline) {
    for (const char *word : {"RESTART", "START"}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(command("mq01:QM", "mq01:VQ", "QM", word), "0");
        clock_->advance(std::chrono::hours(1));
        EXPECT_EQ(online("mq01:QM"), "N");
        EXPECT_EQ(stored("mq01:QM"), "N");
    }
}

TEST_F(SiteTimes, AFailureOnTheAgentTakesItsTimeWhileRefusalsAreAnsweredAtOnce) {
    auto stop = commandInFlight("web01:HW", "web01:VQ", "HW", "STOP");
    ASSERT_TRUE(held(1));
    clock_->advance(seconds(2));
    EXPECT_EQ(stop.get(), "10");
    EXPECT_EQ(online("web01:HW"), "Y");
    // The server's own checks do not reach the agent.
    EXPECT_EQ(command("web01:HW", "web01:VQ", "HW", "RESTART", "viewer"), "2");
    EXPECT_EQ(command("web01:HW", "db01:VQ", "HW", "RESTART"), "8");
    EXPECT_EQ(online("web01:HW"), "Y");
}

TEST_F(SiteTimes, ACommandUndoneByItsStatementLeavesNoTimeBehind) {
    // The statement fails once the command is carried out, as out of memory.
    zelsim::setFaultHook([](zelsim::FaultPoint point) {
        if (point == zelsim::FaultPoint::DeployCommand) {
            throw std::bad_alloc();
        }
    });
    const zelsim::SoapReply reply = engine_->handle(
        "operator", selectEnvelope("SELECT RETVAL, RETMSGID FROM ZEL.ZELDPLY "
                                   "WHERE TARGETMSN = 'web01:HW' AND NODEID = 'web01:VQ' AND "
                                   "PRODUCT = 'HW' AND COMMAND = 'RESTART'"));
    zelsim::setFaultHook(nullptr);
    EXPECT_EQ(reply.httpStatus, 500) << reply.body;  // at once: nothing was kept to wait for
    EXPECT_EQ(online("web01:HW"), "Y");
    EXPECT_TRUE(readAudit(db()).empty());
}

TEST_F(SiteTimes, ManySlowCommandsAreInFlightAtOnce) {
    std::vector<std::future<std::string>> commands;
    for (int i = 1; i <= 20; ++i) {
        commands.push_back(
            commandInFlight(std::string("fleet:A") + (i < 10 ? "0" : "") + std::to_string(i),
                            "fleet:VQ", "AP", "RESTART"));
    }
    // All twenty carried out and waiting together, on a clock that has not moved.
    if (!held(20)) {
        engine_->releaseHeldAnswers();  // so that the commands still waiting end
        FAIL() << engine_->heldAnswers() << " answers held at once, not 20";
    }
    EXPECT_EQ(readAudit(db()).size(), 20u);
    clock_->advance(seconds(1));
    for (auto &answer : commands) {
        EXPECT_EQ(answer.get(), "0");
    }
    EXPECT_EQ(engine_->heldAnswers(), 0u);
}

TEST_F(SiteTimes, ReleasingSendsTheHeldAnswersAtOnce) {
    auto restart = commandInFlight("fleet:A01", "fleet:VQ", "AP", "RESTART");
    ASSERT_TRUE(held(1));
    engine_->releaseHeldAnswers();
    EXPECT_EQ(restart.get(), "0");
    EXPECT_EQ(command("fleet:A02", "fleet:VQ", "AP", "RESTART"), "0");
}

TEST_F(SiteTimes, TheServersDefaultsGoWhereTheSiteGivesNoTimes) {
    zelsim::EngineTiming defaults;
    defaults.restartTime = seconds(7);
    open(defaults);
    EXPECT_EQ(command("app01:AP", "app01:VQ", "AP", "RESTART"), "0");
    EXPECT_EQ(command("db01:DB", "db01:VQ", "DB", "RESTART"), "0");
    clock_->advance(seconds(5));
    EXPECT_EQ(online("db01:DB"), "Y");  // its own 5 s
    EXPECT_EQ(online("app01:AP"), "N");
    clock_->advance(seconds(2));
    EXPECT_EQ(online("app01:AP"), "Y");

    defaults.commandTime = std::chrono::hours(2);
    std::string error;
    EXPECT_FALSE(
        zelsim::Engine::open(dir_.file("site.json"), "", zelsim::EngineLimits{}, defaults, &error));
    EXPECT_THAT(error, ::testing::HasSubstr("0 to 3600 seconds"));
}

// On the machine's clock: a command time twenty times the statement deadline
// is waited out after the statement, not stopped as one that ran too long.
TEST(SiteTimesOnTheMachinesClock, TheWaitDoesNotCountAgainstTheStatementDeadline) {
    TempDir dir;
    zelsim::EngineLimits limits;
    limits.statementTime = milliseconds(10);
    zelsim::EngineTiming timing;
    timing.commandTime = milliseconds(200);  // app01:AP gives no time of its own
    std::string error;
    auto engine =
        zelsim::Engine::open(dir.write("site.json", timedSiteJson()), "", limits, timing, &error);
    ASSERT_TRUE(engine) << error;
    const auto asked = std::chrono::steady_clock::now();
    const zelsim::SoapReply reply = engine->handle(
        "operator", selectEnvelope(deployStatement("app01:AP", "app01:VQ", "AP", "RESTART")));
    const auto answered = std::chrono::steady_clock::now();
    EXPECT_EQ(reply.httpStatus, 200) << reply.body;
    const auto rows = readRows(reply.body);
    ASSERT_TRUE(rows && rows->size() == 1u) << reply.body;
    EXPECT_EQ((*rows)[0][0].value, "0");
    EXPECT_GE(answered - asked, milliseconds(200));
}

TEST(SiteWithoutTimes, AnswersAtOnceAndShowsAStartedAgentOnlineAtOnce) {
    TempDir dir;
    zelsim::EngineTiming timing;
    auto clock = std::make_shared<ManualClock>();
    timing.clock = clock;
    std::string error;
    auto engine = zelsim::Engine::open(dir.write("site.json", testSiteJson()), "",
                                       zelsim::EngineLimits{}, timing, &error);
    ASSERT_TRUE(engine) << error;
    const auto rows =
        readRows(engine
                     ->handle("operator",
                              selectEnvelope(deployStatement("dbx1:AP", "dbx1:JQ", "AP", "START")))
                     .body);
    ASSERT_TRUE(rows && rows->size() == 1u);
    EXPECT_EQ((*rows)[0][0].value, "0");
    const auto after =
        readRows(engine
                     ->handle("viewer", selectEnvelope("SELECT VXONLINE FROM VXSRV.INODESTS WHERE "
                                                       "NODE = 'dbx1:AP'"))
                     .body);
    ASSERT_TRUE(after && after->size() == 1u);
    EXPECT_EQ((*after)[0][0].value, "Y");
}

}  // namespace
}  // namespace zelsim_test
