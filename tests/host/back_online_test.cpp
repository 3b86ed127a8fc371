// The --wait check of one agent, on a clock of the test's own: the row is
// read every interval until it shows the state looked for or the deadline.
#include <gtest/gtest.h>

#include "back_online.h"
#include "host_test_support.h"
#include "statement_check.h"

namespace {

using hosttest::ScriptedTransport;
using hosttest::selectAnswer;
using zelhost::BackOnlineResult;
using State = zelhost::BackOnlineResult::State;

// Time that moves only when the check sleeps; stop() turns true at a set read.
struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    // Zero-based number of the sleep that is refused. Counting starts at 0, so the default -1
    // matches none and the sleeps succeed.
    int stopAtSleep = -1;
    int sleeps = 0;
    // Both functions capture this and work on the fields of this very object, so it must outlive
    // the returned clock.
    zelhost::BackOnlineClock clock() {
        zelhost::BackOnlineClock c;
        c.now = [this] { return now; };
        c.sleepUntil = [this](std::chrono::steady_clock::time_point until) {
            // The number is compared before it goes up: with stopAtSleep 1, sleep 0 passes and
            // sleep 1 returns false, leaving now where it was.
            if (sleeps++ == stopAtSleep) {
                return false;
            }
            // Time jumps straight to the asked moment, so no test really waits and the elapsed
            // seconds can be compared with exact values.
            now = until;
            return true;
        };
        return c;
    }
};

zelhost::TransportReply row(const char *online) {
    return ScriptedTransport::ok(
        selectAnswer(std::string("<zel:Row><VXONLINE>") + online + "</VXONLINE></zel:Row>"));
}

BackOnlineResult check(ScriptedTransport &transport, FakeClock &clock,
                       const std::string &command = "RESTART", int timeoutMs = 1000) {
    return zelhost::waitBackOnline({"web01:HW", "HW", command}, transport,
                                   std::chrono::milliseconds(timeoutMs),
                                   std::chrono::milliseconds(100), clock.clock());
}

TEST(BackOnline, ReadsTheRowEveryIntervalUntilItShowsTheAgentOnline) {
    ScriptedTransport transport;
    // The check sleeps before it reads, so these replies are taken at 100, 200 and 300 ms: three
    // reads and 0.3 s.
    transport.replies = {row("N"), row("N"), row("Y")};
    FakeClock clock;
    BackOnlineResult result = check(transport, clock);
    EXPECT_EQ(result.state, State::Back);
    EXPECT_EQ(result.reads, 3);
    EXPECT_DOUBLE_EQ(result.seconds, 0.3);
    ASSERT_EQ(transport.envelopes.size(), 3u);
    EXPECT_NE(transport.envelopes[0].find("SELECT VXONLINE FROM VXSRV.INODESTS WHERE NODE = "
                                          "'web01:HW' AND PRODUCT = 'HW'"),
              std::string::npos)
        << transport.envelopes[0];
    EXPECT_EQ(transport.onceCount, 0u);  // a look-up: libcurl may send it again
}

TEST(BackOnline, AStopWaitsForOfflineAndAFailedReadIsTriedAgain) {
    ScriptedTransport transport;
    zelhost::TransportReply broken;
    broken.status = ZELHOST_SEND_NO_CONNECTION;
    broken.reason = "connection refused";
    // For STOP the state looked for is N. Y keeps the check going, the failed read counts as one
    // of the three without ending it, and N ends it.
    transport.replies = {row("Y"), broken, row("N")};
    FakeClock clock;
    BackOnlineResult result = check(transport, clock, "STOP");
    EXPECT_EQ(result.state, State::Back);
    EXPECT_EQ(result.reads, 3);
}

TEST(BackOnline, TheDeadlineEndsItNotBackWithWhatTheLastReadSaw) {
    ScriptedTransport transport;
    // More replies than the deadline leaves room for, so that time ends the check and not the
    // script.
    for (int i = 0; i < 20; ++i) {
        transport.replies.push_back(row("N"));
    }
    FakeClock clock;
    BackOnlineResult result = check(transport, clock, "RESTART", 450);
    EXPECT_EQ(result.state, State::NotBack);
    EXPECT_EQ(result.lastSeen, "N");
    // At 100, 200, 300, 400 ms and last at the deadline itself.
    EXPECT_EQ(result.reads, 5);
    EXPECT_DOUBLE_EQ(result.seconds, 0.45);

    ScriptedTransport noRow;
    noRow.replies = {ScriptedTransport::ok(selectAnswer(""))};
    FakeClock other;
    // Timeout and interval are both 100 ms, so a single read falls on the deadline and one
    // scripted reply is enough.
    result = check(noRow, other, "START", 100);
    EXPECT_EQ(result.state, State::NotBack);
    EXPECT_EQ(result.lastSeen, "the server has no row for it");
}

TEST(BackOnline, AStoppedSleepEndsTheCheckAtOnce) {
    ScriptedTransport transport;
    transport.replies = {row("N"), row("Y")};
    FakeClock clock;
    // Sleep 0 leads to the read of N; sleep 1 is refused, so the Y behind it is not read and the
    // count stays at 1.
    clock.stopAtSleep = 1;
    BackOnlineResult result = check(transport, clock);
    EXPECT_EQ(result.state, State::Stopped);
    EXPECT_EQ(result.reads, 1);
}

TEST(BackOnline, TheStatementQuotesAndEscapesItsValues) {
    std::string statement;
    std::string why;
    ASSERT_TRUE(zelhost::backOnlineStatement({"O'Brien<&>", "A'B", "RESTART"}, &statement, &why))
        << why;
    // Two escapes are layered: a quote inside a value is doubled for SQL, and the characters <, &
    // and > become entities for the XML that carries the statement.
    EXPECT_EQ(statement,
              "SELECT VXONLINE FROM VXSRV.INODESTS WHERE NODE = 'O''Brien&lt;&amp;&gt;' AND "
              "PRODUCT = 'A''B'");
    EXPECT_TRUE(zelhost::statementIsSendable(statement, nullptr));
    // A control character cannot be sent: no statement, and the check says so.
    EXPECT_FALSE(zelhost::backOnlineStatement({"web01\x01", "HW", "RESTART"}, &statement, &why));
    EXPECT_FALSE(why.empty());
}

}  // namespace
