// The frame every call of the entry runs: the command kind and message file the
// entry hands on, the failed-request path, the emptied buffer and the closing
// trace lines.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_probe.h"
#include "run_assertions.h"
#include "scripted_host.h"
#include "zelagent.h"

namespace {

using zeltest::Entry;
using zeltest::localScript;
using zeltest::Reply;
using zeltest::Rows;
using zeltest::Script;
using zeltest::Transcript;

const char kMsiStatement[] =
    "SELECT PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED, THRUNODE FROM VXSRV.INODESTS WHERE "
    "NODE='A'";

struct EntryCase {
    const char *name;
    Entry entry;
    int command;
    const char *usageFile;
    const char *operation;     // the local operation the command kind selects
    const char *expectedFile;  // the file every message names
};

// Cases print as their names in test output.
void PrintTo(const EntryCase &c, std::ostream *out) {
    *out << c.name;
}

class EntryHandsOn : public ::testing::TestWithParam<EntryCase> {};

// A forced local run of one type shows "007I" and "015I" from the command's
// message file and calls the local operation of the command kind.
TEST_P(EntryHandsOn, CommandKindAndMessageFile) {
    const EntryCase &c = GetParam();
    Transcript t =
        zeltest::runCommand({"-t", "XY", "-f"}, localScript(), c.entry, c.command, c.usageFile);
    ASSERT_RUN_CLEAN(t);
    ASSERT_EQ(t.calls.size(), 1u) << t.describe();
    EXPECT_EQ(t.result(), 0);
    EXPECT_EQ(t.calls[0].processed, 'Y');
    auto ops = t.messagesOf(c.operation);
    ASSERT_EQ(ops.size(), 1u) << t.describe();
    EXPECT_EQ(ops[0].params, std::vector<std::string>{"xy"});
    for (const char *other : {"startAgent", "stopAgent", "restartAgent"}) {
        if (std::string(other) != c.operation) {
            EXPECT_TRUE(t.messagesOf(other).empty()) << other << "\n" << t.describe();
        }
    }
    auto shown = t.messagesOf("displayMsg");
    ASSERT_FALSE(shown.empty()) << t.describe();
    for (const auto &m : shown) {
        EXPECT_EQ(m.file, c.expectedFile) << m.key;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, EntryHandsOn,
    ::testing::Values(
        // The entry ignores what a host might pass: it always restarts, with
        // the command's own message file.
        EntryCase{"restartagent", Entry::RestartAgent, 0, "ignored.xml", "restartAgent",
                  "tevrestartagentErr.xml"},
        EntryCase{"driver_start", Entry::RunAgentCommand, 0, "start.xml", "startAgent",
                  "start.xml"},
        EntryCase{"driver_stop", Entry::RunAgentCommand, 1, "stop.xml", "stopAgent", "stop.xml"},
        EntryCase{"driver_restart", Entry::RunAgentCommand, 2, "tevrestartagentErr.xml",
                  "restartAgent", "tevrestartagentErr.xml"}),
    [](const ::testing::TestParamInfo<EntryCase> &info) { return std::string(info.param.name); });

// Answers for the managed-system road of one system A with product XY on host h1.
void addManagedSystemAnswers(Script &s) {
    s.parse["msi A"] = {0, Rows{{"XY", "ip:1<NM>h1</NM>", "Y", "06.20", "r"}}};
    s.parse["os A"] = {0, Rows{{"OSNODE"}}};
    s.parse["systems A"] = {0, Rows{{"S1"}}};
    s.parse["never read"] = {0, Rows{{"ZZ", "<NM>zz</NM>", "Y", "1", "r"}}};
}

struct StatusCase {
    const char *name;
    std::vector<std::string> words;
    std::vector<Reply> goodReplies;  // answered before the failed request
    int status;
};

// Cases print as their names in test output.
void PrintTo(const StatusCase &c, std::ostream *out) {
    *out << c.name;
}

class FailedRequest : public ::testing::TestWithParam<StatusCase> {};

// Whatever query is outstanding, a non-zero status ends the run with "099E@S"
// and result 8, and the response of that request is never parsed.
TEST_P(FailedRequest, EndsWith099EAndReadsNothing) {
    const StatusCase &c = GetParam();
    Script s;
    addManagedSystemAnswers(s);
    s.replies = c.goodReplies;
    s.replies.push_back({"never read", c.status});
    Transcript t = zeltest::runCommand(c.words, s);
    ASSERT_RUN_CLEAN(t);
    ASSERT_EQ(t.calls.size(), c.goodReplies.size() + 2) << t.describe();
    EXPECT_EQ(t.result(), 8);
    EXPECT_EQ(t.finalBuffer(), "099E@S");
    EXPECT_EQ(t.calls.back().processed, 'Y');
    EXPECT_FALSE(t.repliesExhausted);
    for (const auto &p : t.parseCalls) {
        EXPECT_NE(p.response, "never read") << p.service << " read the failed request's response";
    }
    int status = t.traceIndex("STATUS CODE RETURNED = " + std::to_string(c.status));
    EXPECT_GE(status, 0) << t.describe();
    // The continuation call closes with the same detail lines as any other.
    EXPECT_GT(t.traceIndex("processed=[Y]"), status);
    EXPECT_GT(t.traceIndex("pSelectRequest=[099E@S]"), status);
}

INSTANTIATE_TEST_SUITE_P(
    Outstanding, FailedRequest,
    ::testing::Values(
        StatusCase{"managed_system_info", {"-m", "A"}, {}, 7},
        StatusCase{"managed_os_info", {"-m", "A"}, {{"msi A", 0}}, -1},
        StatusCase{"systems_managed_by_agent", {"-m", "A"}, {{"msi A", 0}, {"os A", 0}}, 500},
        StatusCase{"node_hostname", {"-n", "N", "-t", "XY"}, {}, 1}),
    [](const ::testing::TestParamInfo<StatusCase> &info) { return std::string(info.param.name); });

using Driver = int (*)(int, char *[], char **, const char *, int, int *, char *, char *, int,
                       const char *);

// The failed request changes nothing else: the outstanding query, the record
// and the positions stay as the call before left them.
TEST(FailedRequestState, ModuleStateStays) {
    Script s;
    s.parse["never read"] = {0, Rows{{"ZZ", "<NM>zz</NM>", "Y", "1", "r"}}};
    Transcript t = zeltest::runProbe(s, [](zeltest::Probe &p) {
        static char w0[] = "zelcli", w1[] = "restartagent", w2[] = "-m", w3[] = "A", w4[] = "B";
        static char *argv[] = {w0, w1, w2, w3, w4, nullptr};
        auto driver = p.sym<Driver>("runAgentCommand");
        int continuation = 0;
        char processed = 'N', send = 'N';
        driver(5, argv, p.request(), nullptr, 0, &continuation, &processed, &send, 2,
               "tevrestartagentErr.xml");
        auto *record = *p.sym<agent_info **>("m_currentAgentInfo");
        continuation = 1;
        processed = send = 'N';
        int result = driver(5, argv, p.request(), "never read", 3, &continuation, &processed, &send,
                            2, "tevrestartagentErr.xml");
        p.note("result", std::to_string(result));
        p.note("buffer", *p.request());
        p.note("processed", std::string(1, processed));
        p.note("query", std::to_string(*p.sym<int *>("m_currentQueryType")));
        p.note("sameRecord", *p.sym<agent_info **>("m_currentAgentInfo") == record ? "yes" : "no");
        p.note("msn", record->msn);
        p.note("msnIdx", std::to_string(*p.sym<uint32_t *>("m_msnArrayIdx")));
        p.note("vector",
               std::to_string(p.sym<std::vector<agent_info *> *>("m_AgentInfoVector")->size()));
    });
    ASSERT_RUN_CLEAN(t);
    EXPECT_TRUE(t.parseCalls.empty()) << t.describe();
    EXPECT_EQ(t.notes["result"], "8");
    EXPECT_EQ(t.notes["buffer"], "099E@S");
    EXPECT_EQ(t.notes["processed"], "Y");
    EXPECT_EQ(t.notes["query"], std::to_string(GET_MANAGED_SYSTEM_INFO));
    EXPECT_EQ(t.notes["sameRecord"], "yes");
    EXPECT_EQ(t.notes["msn"], "A");
    EXPECT_EQ(t.notes["msnIdx"], "1");
    EXPECT_EQ(t.notes["vector"], "0");
}

// The buffer is emptied at the start of every call: a call that ends with
// nothing to report leaves it empty, whatever it held before.
TEST(Frame, FirstCallEndingWithNothingLeavesTheBufferEmpty) {
    Script s = localScript();
    s.initialBuffer = "text the host left from an earlier command";
    Transcript t = zeltest::runCommand({"-t", "XY", "-f"}, s);
    ASSERT_RUN_CLEAN(t);
    ASSERT_EQ(t.calls.size(), 1u);
    EXPECT_EQ(t.calls[0].processed, 'Y');
    EXPECT_EQ(t.finalBuffer(), "");
}

TEST(Frame, EveryTypeRefusedLocallyLeavesTheBufferEmpty) {
    Script s = localScript();
    s.initialBuffer = "text the host left from an earlier command";
    Transcript t = zeltest::runCommand({"-t", "WQ"}, s);
    ASSERT_RUN_CLEAN(t);
    ASSERT_EQ(t.calls.size(), 1u);
    EXPECT_EQ(t.result(), 6);
    EXPECT_EQ(t.finalBuffer(), "");
}

// A failed deployment ends the run with result 7 and its messages shown; the
// deployment request of the call before must not be left behind as a "key".
TEST(Frame, FailedDeploymentLeavesNoStatementBehind) {
    Script s;
    addManagedSystemAnswers(s);
    s.parse["deployment failed"] = {0, Rows{{"5", "KZD0001E", "A"}}};
    s.replies = {{"msi A", 0}, {"os A", 0}, {"systems A", 0}, {"deployment failed", 0}};
    s.stdinText = "y\n";
    Transcript t = zeltest::runCommand({"-m", "A"}, s);
    ASSERT_RUN_CLEAN(t);
    ASSERT_EQ(t.calls.size(), 5u) << t.describe();
    EXPECT_EQ(t.calls[3].buffer.rfind("SELECT RETVAL", 0), 0u) << t.describe();
    EXPECT_EQ(t.result(), 7);
    EXPECT_EQ(t.calls.back().processed, 'Y');
    EXPECT_EQ(t.finalBuffer(), "");
}

TEST(Frame, DeclinedConfirmationLeavesNoStatementBehind) {
    Script s;
    addManagedSystemAnswers(s);
    s.replies = {{"msi A", 0}, {"os A", 0}, {"systems A", 0}};
    s.stdinText = "n\n";
    Transcript t = zeltest::runCommand({"-m", "A"}, s);
    ASSERT_RUN_CLEAN(t);
    ASSERT_EQ(t.calls.size(), 4u) << t.describe();
    // The call before the last left a statement in the buffer; the last one,
    // declined by the user, ends with nothing.
    EXPECT_EQ(t.calls[2].sendSoapReq, 'Y');
    EXPECT_FALSE(t.calls[2].buffer.empty());
    EXPECT_EQ(t.result(), 0);
    EXPECT_EQ(t.calls.back().processed, 'Y');
    EXPECT_EQ(t.finalBuffer(), "");
}

// The four closing detail lines, in order, after everything else the call traced.
void expectClosingLines(const Transcript &t, const std::vector<std::string> &lines) {
    int previous = t.traceIndex("cmd line parms:");
    ASSERT_GE(previous, 0) << t.describe();
    for (const auto &line : lines) {
        int at = t.traceIndex(line);
        ASSERT_GT(at, previous) << "missing or out of order: " << line << "\n" << t.describe();
        previous = at;
    }
}

TEST(Frame, ClosingTraceLinesWithAStatement) {
    Transcript t = zeltest::runCommand({"-m", "A"}, Script{});
    ASSERT_RUN_CLEAN(t);
    expectClosingLines(t, {"current request=[1]", "processed=[N]", "sendSoapReq=[Y]",
                           std::string("pSelectRequest=[") + kMsiStatement + "]"});
}

TEST(Frame, ClosingTraceLinesWithAKey) {
    Transcript t = zeltest::runCommand({"-n", "N"}, Script{});
    ASSERT_RUN_CLEAN(t);
    expectClosingLines(
        t, {"current request=[0]", "processed=[Y]", "sendSoapReq=[N]", "pSelectRequest=[002E@S]"});
}

TEST(Frame, NoBufferLineWhenTheBufferIsEmpty) {
    Transcript t = zeltest::runCommand({"-t", "XY", "-f"}, localScript());
    ASSERT_RUN_CLEAN(t);
    expectClosingLines(t, {"current request=[0]", "processed=[Y]", "sendSoapReq=[N]"});
    for (const auto &line : t.trace) {
        EXPECT_NE(line.rfind("pSelectRequest=", 0), 0u) << line;
    }
}

TEST(Frame, DetailLinesNeedTheDetailFlag) {
    Script s;
    s.traceFlags = 0xC0;  // entry, exit and error lines only
    Transcript t = zeltest::runCommand({"-m", "A"}, s);
    ASSERT_RUN_CLEAN(t);
    EXPECT_FALSE(t.trace.empty()) << "the flow flag traces entry and exit";
    EXPECT_FALSE(t.traced("current request=[1]"));
    EXPECT_FALSE(t.traced("cmd line parms:"));
}

}  // namespace
