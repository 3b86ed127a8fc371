// The deployment request for one agent and the reading of its result row, and
// the passing over of agents already in the requested state.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "plugin_probe.h"
#include "scripted_host.h"
#include "zelcli.h"

namespace {

using zeltest::Entry;
using zeltest::freshRecord;
using zeltest::Message;
using zeltest::note;
using zeltest::ParseAnswer;
using zeltest::Probe;
using zeltest::Reply;
using zeltest::Rows;
using zeltest::rows;
using zeltest::Script;
using zeltest::Transcript;

// Covers the sending of one agent's deployment request and the handling of its answer. The first
// test calls createDeployTableQuery on a hand-filled record and compares the statement text. The
// next group passes single result rows to processRunAgentCommandQuery and checks the return code,
// the request buffer, the query kind and the messages, with one further test for a missing record.
// The last group runs the whole command with -f to see which pairs of command and online state
// send a request at all. The direct calls share the plug-in's module state, so each probe sets the
// record or the variables it depends on before calling.
struct DeployText {
    const char *msn;
    const char *node;
    const char *code;
    const char *literal;
    const char *statement;
};

// In each value a quote is doubled and the characters &, < and > become entities. For a&b'' the
// text becomes a&amp;b'''' and the closing quote of the literal makes five quotes in a row. An
// empty node is still written, as ''.
TEST(DeploymentRequest, StatementIsWrittenWithEscapedValues) {
    const std::vector<DeployText> cases = {
        {"sysA", "nodeB", "XY", "'STOP'",
         "SELECT RETVAL, RETMSGID, RETMSGPARM FROM ZEL.ZELDPLY WHERE TARGETMSN = 'sysA' AND "
         "NODEID = 'nodeB' AND PRODUCT = 'XY' AND COMMAND = 'STOP'"},
        {"it's", "n<1>", "A&B", "'RESTART'",
         "SELECT RETVAL, RETMSGID, RETMSGPARM FROM ZEL.ZELDPLY WHERE TARGETMSN = 'it''s' AND "
         "NODEID = 'n&lt;1&gt;' AND PRODUCT = 'A&amp;B' AND COMMAND = 'RESTART'"},
        {"a&b''", "", "XY", "'START'",
         "SELECT RETVAL, RETMSGID, RETMSGPARM FROM ZEL.ZELDPLY WHERE TARGETMSN = 'a&amp;b''''' "
         "AND NODEID = '' AND PRODUCT = 'XY' AND COMMAND = 'START'"},
    };
    Transcript t = zeltest::runProbe(Script{}, [&](Probe &p) {
        // One record serves all the cases, so msn, node and code are set anew on each pass.
        agent_info *r = freshRecord(p);
        char **req = p.request();
        for (size_t i = 0; i < cases.size(); ++i) {
            SET(r->msn, cases[i].msn);
            SET(r->node, cases[i].node);
            SET(r->agentCode, cases[i].code);
            // Fills the request buffer with 600 old characters and a terminator. The exact
            // comparison then fails if the statement is appended to them or is left unterminated
            // in front of them.
            std::memset(*req, 'G', 600);
            (*req)[600] = '\0';
            // The command literal already carries its quotes and goes into the statement as it
            // stands, unlike the three record values.
            PLUGIN_FN(p, createDeployTableQuery)(req, cases[i].literal);
            p.note("s" + std::to_string(i), *req);
            // Reads the name back after the call to show that escaping worked on a copy: it's must
            // not have turned into it''s in the record.
            p.note("msn" + std::to_string(i), r->msn);
        }
    });
    ASSERT_TRUE(t.failure.empty()) << t.failure;
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(note(t, "s" + std::to_string(i)), cases[i].statement);
        EXPECT_EQ(note(t, "msn" + std::to_string(i)), cases[i].msn) << "record changed";
    }
}

// One result row (or its absence) and what the user and the host get for it.
struct ResultCase {
    std::string name;
    // False leaves the answer out of the script, which is a different route from an answer that
    // parses to no rows, though both are expected to end in 099E.
    bool parses;
    Rows rows;
    int result;
    // An error text built for the host: the message key, S, and, where there are parameters, their
    // count and then each one, separated by @.
    std::string buffer;
    bool processedSet;  // checked only where the processor itself sets it
    std::vector<std::string> shownKeys;
    std::vector<std::string> componentParams;  // of displayCliXmlMsg, when 009E is shown
};

std::ostream &operator<<(std::ostream &os, const ResultCase &c) {
    return os << c.name;
}

// Success needs the exact text "0": "00" and " 0" are both failures with result 7. For 19, text
// may follow the number, so "19 is down" is treated like "19" and gives result 9. There the
// parameter text stays in one piece, commas included, with the node after it. Any number of rows
// other than one gives result 8.
std::vector<ResultCase> resultCases() {
    // The doubled comma shows that an empty piece is dropped: the component's message gets p1 and
    // p2 x, two parameters and not three.
    const std::string parm = "p1,,p2 x";
    return {
        {"Zero", true, {{"0", "", ""}}, 0, "", false, {"008I"}, {}},
        {"DoubleZero", true, {{"00", "KZD0042E", parm}}, 7, "", false, {"009E"}, {"p1", "p2 x"}},
        {"BlankZero", true, {{" 0", "KZD0042E", parm}}, 7, "", false, {"009E"}, {"p1", "p2 x"}},
        {"Other", true, {{"5", "KZD0042E", parm}}, 7, "", false, {"009E"}, {"p1", "p2 x"}},
        {"OtherWithoutParams", true, {{"-3", "KZD0043E", ""}}, 7, "", false, {"009E"}, {}},
        {"Nineteen",
         true,
         {{"19", "KZD0019E", "osB,down"}},
         9,
         "021E@S@2@osB,down@nodeB",
         false,
         {},
         {}},
        {"NineteenText",
         true,
         {{"19 is down", "KZD0019E", "osB"}},
         9,
         "021E@S@2@osB@nodeB",
         false,
         {},
         {}},
        {"TwoRows", true, {{"0", "", ""}, {"0", "", ""}}, 8, "099E@S", true, {}, {}},
        {"NoRows", true, {}, 8, "099E@S", true, {}, {}},
        {"Unparsable", false, {}, 8, "099E@S", true, {}, {}},
    };
}

class DeploymentResult : public ::testing::TestWithParam<ResultCase> {};

TEST_P(DeploymentResult, IsReportedAndLeavesTheDeploymentQueryKind) {
    const ResultCase &c = GetParam();
    Script s;
    if (c.parses)
        s.parse["answer"] = rows(c.rows);
    Transcript t = zeltest::runProbe(s, [](Probe &p) {
        agent_info *r = freshRecord(p);
        SET(r->msn, "sysA");
        SET(r->node, "nodeB");
        SET(r->agentCode, "XY");
        // Given as one finished text. It must reach 008I unchanged as the third parameter.
        SET(r->managedSystems, "sysA, s2");
        *p.sym<const char **>("m_usageFile") = "tevrestartagentErr.xml";
        // The query kind is set to 0 before the call so that the 10 checked later can only have
        // been written during it.
        int *query = p.sym<int *>("m_currentQueryType");
        *query = 0;
        char **req = p.request();
        (*req)[0] = '\0';
        // Both flags start as N, so a Y afterwards is the processor's doing.
        char processed = 'N', send = 'N';
        int rc = PLUGIN_FN(p, processRunAgentCommandQuery)("answer", req, &send, &processed);
        p.note("rc", std::to_string(rc));
        p.note("buffer", *req);
        p.note("query", std::to_string(*query));
        p.note("processed", std::string(1, processed));
        p.note("send", std::string(1, send));
    });
    ASSERT_TRUE(t.failure.empty()) << t.failure;
    EXPECT_EQ(note(t, "rc"), std::to_string(c.result));
    EXPECT_EQ(note(t, "buffer"), c.buffer);
    // The kind is 10 after every outcome, the failures included.
    EXPECT_EQ(note(t, "query"), "10");
    EXPECT_EQ(note(t, "send"), "N");
    // Results 7 and 9 are not checked for this flag at all; the table requires Y just for the 099E
    // cases.
    if (c.processedSet) {
        EXPECT_EQ(note(t, "processed"), "Y");
    }
    if (c.result == 0) {
        // Success leaves the flag alone. In a full run it does end up as Y, as DeploymentState
        // checks, so it is set outside this processor.
        EXPECT_EQ(note(t, "processed"), "N");
    }
    // For result 7 two messages are recorded but only 009E is expected here, because the
    // component's own message is not among these keys. It is collected separately below.
    EXPECT_EQ(t.keys(), c.shownKeys) << t.describe();

    std::vector<const Message *> component;
    for (const Message &m : t.messages) {
        if (m.service == "displayCliXmlMsg")
            component.push_back(&m);
    }
    if (c.result == 0) {
        ASSERT_EQ(t.messages.size(), 1u) << t.describe();
        const Message &m = t.messages[0];
        EXPECT_EQ(m.params, (std::vector<std::string>{"XY", "nodeB", "sysA, s2"}));
        EXPECT_EQ(m.file, "tevrestartagentErr.xml");
        EXPECT_EQ(m.ints, (std::vector<int>{1, 3, 1}));
    } else if (c.result == 7) {
        ASSERT_EQ(t.messages.size(), 2u) << t.describe();
        EXPECT_EQ(t.messages[0].key, "009E");
        EXPECT_EQ(t.messages[0].params, std::vector<std::string>{"XY"});
        EXPECT_EQ(t.messages[0].ints, (std::vector<int>{1, 1, 1}));
        EXPECT_EQ(t.messages[0].file, "tevrestartagentErr.xml");
        ASSERT_EQ(component.size(), 1u);
        const Message &m = *component[0];
        // Compares addresses, not contents: component points into t.messages, so equality means
        // that this message is the second one recorded.
        EXPECT_EQ(&m, &t.messages[1]) << "the component's message follows 009E";
        EXPECT_EQ(m.key, c.rows[0][1]);
        EXPECT_EQ(m.file, "zel_ctrl_msg.xml");
        EXPECT_EQ(m.params, c.componentParams);
        EXPECT_EQ(m.ints, std::vector<int>{static_cast<int>(c.componentParams.size())});
        // Without parameters the host must get a null array along with the count 0, not an empty
        // array.
        EXPECT_EQ(m.paramsNull, c.componentParams.empty());
    } else {
        EXPECT_TRUE(t.messages.empty()) << t.describe();
    }
}

INSTANTIATE_TEST_SUITE_P(Retval, DeploymentResult, ::testing::ValuesIn(resultCases()),
                         [](const ::testing::TestParamInfo<ResultCase> &i) {
                             return i.param.name;
                         });

// The 008I text needs the code, node and systems of the current record. With that pointer null,
// even a "0" row ends in result 9, with no message and nothing in the buffer, while the query kind
// still becomes 10.
TEST(DeploymentResultWithoutRecord, SuccessCannotBeShown) {
    Script s;
    s.parse["answer"] = rows({{"0", "", ""}});
    Transcript t = zeltest::runProbe(s, [](Probe &p) {
        *p.sym<agent_info **>("m_currentAgentInfo") = nullptr;
        *p.sym<const char **>("m_usageFile") = "tevrestartagentErr.xml";
        int *query = p.sym<int *>("m_currentQueryType");
        char **req = p.request();
        (*req)[0] = '\0';
        char processed = 'N', send = 'N';
        int rc = PLUGIN_FN(p, processRunAgentCommandQuery)("answer", req, &send, &processed);
        p.note("rc", std::to_string(rc));
        p.note("query", std::to_string(*query));
        p.note("buffer", *req);
    });
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    EXPECT_EQ(note(t, "rc"), "9");
    EXPECT_EQ(note(t, "query"), "10");
    EXPECT_EQ(note(t, "buffer"), "");
    EXPECT_TRUE(t.messages.empty()) << t.describe();
}

// Start and stop pass over an agent already in the requested state; restart never does.
struct StateCase {
    std::string name;
    // 0 is start, 1 is stop and 2 is restart, as the literals expected in the cases show.
    int command;
    const char *online;
    const char *literal;  // nullptr: passed over, nothing sent
};

std::ostream &operator<<(std::ostream &os, const StateCase &c) {
    return os << c.name;
}

class DeploymentState : public ::testing::TestWithParam<StateCase> {};

TEST_P(DeploymentState, DecidesWhetherTheRequestIsSent) {
    const StateCase &c = GetParam();
    Script s;
    // The third column carries the online state that the decision rests on. The host name hostA
    // differs from osA on purpose: the request must use the latter as NODEID.
    s.parse["msi"] = rows({{"XA", "tcp:10.0.0.1:7100<NM>hostA</NM>", c.online, "1", ""}});
    s.parse["os"] = rows({{"osA"}});
    // One more managed system is reported here, which makes the list shown in 014I "A, A1".
    s.parse["smba"] = rows({{"A1"}});
    s.parse["d"] = rows({{"0", "", ""}});
    for (const char *r : {"msi", "os", "smba", "d"})
        s.replies.push_back(Reply{r, 0});
    // With -f the command does not ask, so no input is scripted and 006I must be missing from the
    // keys below.
    Transcript t = zeltest::runCommand({"-m", "A", "-f"}, s, Entry::RunAgentCommand, c.command);
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    EXPECT_EQ(t.result(), 0);
    EXPECT_EQ(t.finalBuffer(), "");
    ASSERT_FALSE(t.calls.empty());
    EXPECT_EQ(t.calls.back().processed, 'Y');
    if (c.literal == nullptr) {
        // The three lookups still run, since the state is known only from their answers. The
        // queued d reply stays unused.
        ASSERT_EQ(t.statements.size(), 3u) << t.describe();
        EXPECT_EQ(t.calls.size(), 4u) << "the run ends in the call that completes the lookup";
        EXPECT_EQ(t.keys(), std::vector<std::string>{"014I"});
        const Message &m = t.messages.front();
        EXPECT_EQ(m.params, (std::vector<std::string>{"XA", "A, A1"}));
        EXPECT_EQ(m.ints, (std::vector<int>{1, 2, 1}));
    } else {
        ASSERT_EQ(t.statements.size(), 4u) << t.describe();
        EXPECT_EQ(t.statements[3],
                  std::string("SELECT RETVAL, RETMSGID, RETMSGPARM FROM ZEL.ZELDPLY WHERE "
                              "TARGETMSN = 'A' AND NODEID = 'osA' AND PRODUCT = 'XA' AND "
                              "COMMAND = ") +
                      c.literal);
        EXPECT_EQ(t.keys(), (std::vector<std::string>{"007I", "008I"}));
    }
}

// Start is passed over only for Y and stop only for N. An agent in state U is therefore still sent
// a STOP, and restart is sent in either state.
INSTANTIATE_TEST_SUITE_P(Commands, DeploymentState,
                         ::testing::Values(StateCase{"StartOnline", 0, "Y", nullptr},
                                           StateCase{"StartOffline", 0, "N", "'START'"},
                                           StateCase{"StopOffline", 1, "N", nullptr},
                                           StateCase{"StopOnline", 1, "Y", "'STOP'"},
                                           StateCase{"StopUnknown", 1, "U", "'STOP'"},
                                           StateCase{"RestartOnline", 2, "Y", "'RESTART'"},
                                           StateCase{"RestartOffline", 2, "N", "'RESTART'"}),
                         [](const ::testing::TestParamInfo<StateCase> &i) { return i.param.name; });

}  // namespace
