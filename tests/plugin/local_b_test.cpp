// Agent types named without a node: refused types, the confirmation, and the
// local start, stop or restart of each remaining type, all in the first call.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "plugin_probe.h"
#include "scripted_host.h"

namespace {

using zeltest::Entry;
using zeltest::localScript;
using zeltest::Message;
using zeltest::Script;
using zeltest::Transcript;

// The local agent-control calls of a run, as "service:code".
std::vector<std::string> agentCalls(const Transcript &t) {
    // Calls are kept in the order they were made, so comparing the result also checks the order in
    // which types were acted on. A call without a parameter is listed with a question mark for its
    // code, which matches no expected entry, instead of reading past the end of params.
    std::vector<std::string> out;
    for (const Message &m : t.messages) {
        if (m.service == "startAgent" || m.service == "stopAgent" || m.service == "restartAgent") {
            out.push_back(m.service + ":" + (m.params.empty() ? "?" : m.params[0]));
            // Both checks compare whole vectors: exactly one extra string, empty, and exactly one
            // address, zero. EXPECT reports a wrong call and still lists it.
            EXPECT_EQ(m.extra, std::vector<std::string>{""}) << "instance name";
            EXPECT_EQ(m.addresses, std::vector<std::uintptr_t>{0}) << "task queue";
        }
    }
    return out;
}

// The displayed messages as "key(p1,p2)/complete".
std::vector<std::string> shown(const Transcript &t) {
    // A message with key 023W, parameters WQ and UNIX and a third integer of 1 becomes
    // 023W(WQ,UNIX)/1. Parameters are joined by a comma without a blank, so 018I(VQ, XA)/0 has a
    // single parameter that itself holds a list.
    std::vector<std::string> out;
    for (const Message &m : t.messagesOf("displayMsg")) {
        std::string s = m.key + "(";
        for (size_t k = 0; k < m.params.size(); ++k)
            s += (k ? "," : "") + m.params[k];
        s += ")";
        // Without exactly three integers the suffix is left out, and the text then equals no
        // expected one, since those end in /0 or /1.
        if (m.ints.size() == 3)
            s += "/" + std::to_string(m.ints[2]);
        EXPECT_EQ(m.file, "tevrestartagentErr.xml") << m.key;
        out.push_back(s);
    }
    return out;
}

// Every local run ends in its first call without asking the server.
void expectOneCall(const Transcript &t, int result) {
    EXPECT_TRUE(t.statements.empty()) << t.describe();
    // This guards calls[0] below. A failed ASSERT leaves only this helper, so the calling test
    // goes on with its own checks.
    ASSERT_EQ(t.calls.size(), 1u) << t.describe();
    EXPECT_EQ(t.calls[0].processed, 'Y');
    EXPECT_EQ(t.calls[0].buffer, "");
    EXPECT_EQ(t.calls[0].result, result);
}

// The words are the command line and input is what the user types; shown and calls are compared in
// order with what the helpers above return. An empty calls list demands that no agent was started,
// stopped or restarted.
struct LocalCase {
    std::string name;
    std::vector<std::string> words;
    std::string input;
    int result;
    std::vector<std::string> shown;
    std::vector<std::string> calls;
};

// googletest prints a failing parameter through this operator; without it the report would show
// the bytes of the struct.
std::ostream &operator<<(std::ostream &os, const LocalCase &c) {
    return os << c.name;
}

std::vector<LocalCase> localCases() {
    // Messages carry type codes in upper case and agent calls in lower case, however the words
    // were typed. Each refused type gives a 023W and drops out of the question: WQ JQ VQ asks 018I
    // for VQ alone and ends with 0, while a run with no type left ends with 6 and does not ask.
    // Declining also ends with 0, but without calls. In BlanksBeforeAnswer the empty and the blank
    // line bring no message, and the n behind a blank declines; in WrongThenYes x brings 020I and
    // the next line is read.
    return {
        {"OnlyWQ", {"-t", "WQ"}, "y\n", 6, {"023W(WQ,UNIX)/1"}, {}},
        {"JQAndWQ", {"-t", "JQ", "WQ"}, "y\n", 6, {"023W(JQ,UNIX)/1", "023W(WQ,UNIX)/1"}, {}},
        {"RefusedTypesDropped",
         {"-t", "WQ", "JQ", "VQ"},
         "y\n",
         0,
         {"023W(WQ,UNIX)/1", "023W(JQ,UNIX)/1", "018I(VQ)/0", "007I(VQ)/1", "015I(VQ)/1"},
         {"restartAgent:vq"}},
        {"LowerCaseType",
         {"-t", "vq", "xa"},
         "yes\n",
         0,
         {"018I(VQ, XA)/0", "007I(VQ)/1", "015I(VQ)/1", "007I(XA)/1", "015I(XA)/1"},
         {"restartAgent:vq", "restartAgent:xa"}},
        {"Declined", {"-t", "vq", "xa"}, "No\n", 0, {"018I(VQ, XA)/0"}, {}},
        {"WrongThenYes",
         {"-t", "VQ"},
         "x\ny\n",
         0,
         {"018I(VQ)/0", "020I(x)/0", "007I(VQ)/1", "015I(VQ)/1"},
         {"restartAgent:vq"}},
        {"BlanksBeforeAnswer", {"-t", "VQ"}, "\n  \n n\n", 0, {"018I(VQ)/0"}, {}},
        {"Forced",
         {"-t", "AA", "BB", "--force"},
         "",
         0,
         {"007I(AA)/1", "015I(AA)/1", "007I(BB)/1", "015I(BB)/1"},
         {"restartAgent:aa", "restartAgent:bb"}},
    };
}

class LocalExecution : public ::testing::TestWithParam<LocalCase> {};

TEST_P(LocalExecution, ActsOnTheRemainingTypes) {
    const LocalCase &c = GetParam();
    Transcript t = zeltest::runCommand(c.words, localScript(c.input));
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    expectOneCall(t, c.result);
    EXPECT_EQ(shown(t), c.shown) << t.describe();
    EXPECT_EQ(agentCalls(t), c.calls) << t.describe();
}

// The last argument names each test after its row, so row names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Runs, LocalExecution, ::testing::ValuesIn(localCases()),
                         [](const ::testing::TestParamInfo<LocalCase> &i) { return i.param.name; });

TEST(LocalExecutionHome, MissingHomeSkipsEveryType) {
    Script s = localScript("");
    // With the home unset each type is announced by 007I and then refused by 017E before any agent
    // call. The -f word does what --force does in the table above: no 018I is expected.
    s.tolvenHome = 0;
    Transcript t = zeltest::runCommand({"-t", "AA", "BB", "-f"}, s);
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    expectOneCall(t, 9);
    EXPECT_EQ(shown(t), (std::vector<std::string>{"007I(AA)/1", "017E(AA,TOLVENHOME)/1",
                                                  "007I(BB)/1", "017E(BB,TOLVENHOME)/1"}));
    EXPECT_TRUE(agentCalls(t).empty()) << t.describe();
}

TEST(LocalExecutionHome, FailedTypeDoesNotStopTheNext) {
    Script s = localScript("y\n");
    // The key is the lower-case code that the agent call gets. The value 3 turns AA's 015I into
    // 016E, and the run ends with 7, not 3. Both calls are listed, because AA's failure comes from
    // a call that was made.
    s.taskRc["aa"] = 3;
    Transcript t = zeltest::runCommand({"-t", "AA", "BB"}, s);
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    expectOneCall(t, 7);
    EXPECT_EQ(shown(t), (std::vector<std::string>{"018I(AA, BB)/0", "007I(AA)/1", "016E(AA)/1",
                                                  "007I(BB)/1", "015I(BB)/1"}));
    EXPECT_EQ(agentCalls(t), (std::vector<std::string>{"restartAgent:aa", "restartAgent:bb"}));
}

// A run in which some types fail ends with the class of its first failure: 7
// when that type's operation failed, 9 when the type could not be tried
// because the installation home was unset. Every type is still acted on.
struct FailureCase {
    std::string name;
    std::vector<int> home;          // Initialize_Tolven_Home's result per type
    std::map<std::string, int> rc;  // TASK_RC per code
    int result;
    std::vector<std::string> shown;
};

std::ostream &operator<<(std::ostream &os, const FailureCase &c) {
    return os << c.name;
}

class LocalFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LocalFailures, EndWithTheFirstFailuresClass) {
    const FailureCase &c = GetParam();
    Script s = localScript("");
    // One value is used per type in the order of the words, so {1, 0, 1} leaves only BB without a
    // home.
    s.tolvenHomeCalls = c.home;
    s.taskRc = c.rc;
    Transcript t = zeltest::runCommand({"-t", "AA", "BB", "CC", "-f"}, s);
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    expectOneCall(t, c.result);
    EXPECT_EQ(shown(t), c.shown) << t.describe();
}

// The two mixed rows hold the same kinds of failure in opposite order: AA failing before BB's
// missing home gives 7, AA's missing home before BB's failure gives 9. Keeping the largest, the
// smallest or the last failure instead of the first would break at least one of them.
INSTANTIATE_TEST_SUITE_P(
    Runs, LocalFailures,
    ::testing::Values(FailureCase{"AllDone",
                                  {1, 1, 1},
                                  {},
                                  0,
                                  {"007I(AA)/1", "015I(AA)/1", "007I(BB)/1", "015I(BB)/1",
                                   "007I(CC)/1", "015I(CC)/1"}},
                      FailureCase{"LastFails",
                                  {1, 1, 1},
                                  {{"cc", 2}},
                                  7,
                                  {"007I(AA)/1", "015I(AA)/1", "007I(BB)/1", "015I(BB)/1",
                                   "007I(CC)/1", "016E(CC)/1"}},
                      FailureCase{"FailedThenHomeUnset",
                                  {1, 0, 1},
                                  {{"aa", 1}},
                                  7,
                                  {"007I(AA)/1", "016E(AA)/1", "007I(BB)/1",
                                   "017E(BB,TOLVENHOME)/1", "007I(CC)/1", "015I(CC)/1"}},
                      FailureCase{"HomeUnsetThenFailed",
                                  {0, 1, 1},
                                  {{"bb", 1}},
                                  9,
                                  {"007I(AA)/1", "017E(AA,TOLVENHOME)/1", "007I(BB)/1",
                                   "016E(BB)/1", "007I(CC)/1", "015I(CC)/1"}}),
    [](const ::testing::TestParamInfo<FailureCase> &i) { return i.param.name; });

TEST(LocalExecutionHome, CommandKindSelectsTheOperation) {
    // 0 asks for a start and 1 for a stop; the other tests here leave the argument out and get a
    // restart.
    for (int command : {0, 1}) {
        SCOPED_TRACE(command);
        Transcript t = zeltest::runCommand({"-t", "AA", "-f"}, localScript(""),
                                           Entry::RunAgentCommand, command);
        ASSERT_TRUE(t.failure.empty()) << t.describe();
        expectOneCall(t, 0);
        EXPECT_EQ(agentCalls(t),
                  std::vector<std::string>{command == 0 ? "startAgent:aa" : "stopAgent:aa"});
    }
}

TEST(LocalExecutionHome, EndOfInputDeclines) {
    // The input ends either at once or after one wrong answer, so both the first read and the
    // repeated one must notice the end.
    for (const char *input : {"", "x\n"}) {
        SCOPED_TRACE(input);
        Script s = localScript(input);
        s.timeoutSeconds = 5;  // an answer loop that never ends shows as a timeout
        Transcript t = zeltest::runCommand({"-t", "AA", "BB"}, s);
        ASSERT_TRUE(t.failure.empty()) << t.describe();
        expectOneCall(t, 0);
        EXPECT_TRUE(agentCalls(t).empty());
        std::vector<Message> msgs = t.messagesOf("displayMsg");
        // Calling back() on an empty vector is undefined, so the test has to stop here if nothing
        // was shown.
        ASSERT_FALSE(msgs.empty());
        EXPECT_EQ(msgs.back().key, "027W") << t.describe();
        EXPECT_EQ(msgs.back().params, std::vector<std::string>{"AA, BB"});
        // 007I opens the work on a type, so its absence shows that no type was begun.
        for (const Message &m : msgs)
            EXPECT_NE(m.key, "007I");
    }
}

}  // namespace
