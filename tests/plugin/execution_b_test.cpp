// The execution phase of remote runs: one confirmation before the first agent,
// one deployment request per call in record order, agents passed over, and the
// end of the run on the first failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_probe.h"
#include "scripted_host.h"

namespace {

using zeltest::Entry;
using zeltest::Message;
using zeltest::ParseAnswer;
using zeltest::Reply;
using zeltest::Rows;
using zeltest::rows;
using zeltest::Script;
using zeltest::Transcript;

// One scripted agent. The online text "Y" or "N" decides whether an action passes the agent over,
// and retval is the RETVAL its deployment answer carries; left out of the braces, it stays "0", a
// success.
struct Agent {
    std::string msn;
    std::string code;
    std::string online;
    std::string retval = "0";
};

// The script of a -m run over the agents: each system's lookup, the walk, and
// one deployment answer per agent.
Script msnRoad(const std::vector<Agent> &agents, const std::string &stdinText) {
    Script s;
    s.stdinText = stdinText;
    // Replies are queued in the order the run asks. For A and B this loop gives msi:A, os:A,
    // msi:B, os:B, so a system's two lookups finish before the next system starts.
    for (const Agent &a : agents) {
        s.parse["msi:" + a.msn] =
            rows({{a.code, "tcp:10.0.0.1:7100<NM>h" + a.msn + "</NM>", a.online, "1", ""}});
        // The node name is made from the system name, and deploy() expects the same "osA" form
        // back as NODEID.
        s.parse["os:" + a.msn] = rows({{"os" + a.msn}});
        s.replies.push_back(Reply{"msi:" + a.msn, 0});
        s.replies.push_back(Reply{"os:" + a.msn, 0});
    }
    // No rows means that nothing further hangs below the agent, so the walk costs one request per
    // agent. These come after the lookups of all systems.
    for (const Agent &a : agents) {
        s.parse["smba:" + a.msn] = rows({});
        s.replies.push_back(Reply{"smba:" + a.msn, 0});
    }
    for (const Agent &a : agents) {
        // The columns follow the SELECT in deploy(): RETVAL, RETMSGID, RETMSGPARM. An agent passed
        // over sends no request, so a skipped or ended run needs fewer of these replies than are
        // queued.
        s.parse["dep:" + a.msn] = rows({{a.retval, "KZD0042E", "p1"}});
        s.replies.push_back(Reply{"dep:" + a.msn, 0});
    }
    return s;
}

// Puts the names straight after -m and any further options last, since -m takes several names:
// agents A and B with "-f" give -m A B -f.
std::vector<std::string> msnWords(const std::vector<Agent> &agents,
                                  const std::vector<std::string> &more = {}) {
    std::vector<std::string> w = {"-m"};
    for (const Agent &a : agents)
        w.push_back(a.msn);
    w.insert(w.end(), more.begin(), more.end());
    return w;
}

// The literal must bring its own quotes, as in "'RESTART'", because the other values are quoted
// here and this one is not.
std::string deploy(const Agent &a, const std::string &literal) {
    return "SELECT RETVAL, RETMSGID, RETMSGPARM FROM ZEL.ZELDPLY WHERE TARGETMSN = '" + a.msn +
           "' AND NODEID = 'os" + a.msn + "' AND PRODUCT = '" + a.code +
           "' AND COMMAND = " + literal;
}

// The comparison adds 1 for an equal key and 0 otherwise, so a key that never appears gives 0.
size_t count(const std::vector<std::string> &keys, const std::string &key) {
    size_t n = 0;
    for (const auto &k : keys)
        n += k == key;
    return n;
}

TEST(Execution, ConfirmsOnceThenSendsOneRequestPerCall) {
    // One agent online and one offline: a restart is sent to both, so neither is passed over.
    const std::vector<Agent> agents = {{"A", "XA", "Y"}, {"B", "XB", "N"}};
    // One answer only: a second question would meet the end of input and decline.
    Transcript t = zeltest::runCommand(msnWords(agents), msnRoad(agents, "y\n"));
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    // Two lookups for each of two systems make four, two walk requests make six, and two
    // deployments make eight. The deployments are therefore statements 6 and 7.
    ASSERT_EQ(t.statements.size(), 8u) << t.describe();
    EXPECT_EQ(t.statements[6], deploy(agents[0], "'RESTART'"));
    EXPECT_EQ(t.statements[7], deploy(agents[1], "'RESTART'"));
    // One call more than there are statements: the ninth takes in the last deployment answer,
    // sends nothing and ends the run.
    ASSERT_EQ(t.calls.size(), 9u);
    EXPECT_EQ(t.calls[6].buffer, t.statements[6]);
    EXPECT_EQ(t.calls[7].buffer, t.statements[7]);
    EXPECT_EQ(t.result(), 0);
    EXPECT_EQ(t.finalBuffer(), "");
    EXPECT_EQ(t.calls.back().processed, 'Y');
    const std::vector<std::string> keys = t.keys();
    // The question 006I comes once, ahead of both agents; then 007I and 008I appear in turn for
    // each agent, so one agent is finished before the next begins.
    EXPECT_EQ(keys, (std::vector<std::string>{"006I", "007I", "008I", "007I", "008I"}));
}

class ExecutionForce : public ::testing::TestWithParam<const char *> {};

TEST_P(ExecutionForce, SkipsTheQuestion) {
    const std::vector<Agent> agents = {{"A", "XA", "Y"}, {"B", "XB", "N"}};
    // Standard input is empty, so a run that did ask would find no answer and could not reach the
    // two deployment statements checked below.
    Transcript t = zeltest::runCommand(msnWords(agents, {GetParam()}), msnRoad(agents, ""));
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    EXPECT_EQ(count(t.keys(), "006I"), 0u) << t.describe();
    EXPECT_EQ(count(t.keys(), "027W"), 0u) << t.describe();
    ASSERT_EQ(t.statements.size(), 8u) << t.describe();
    EXPECT_EQ(t.statements[6], deploy(agents[0], "'RESTART'"));
    EXPECT_EQ(t.statements[7], deploy(agents[1], "'RESTART'"));
    EXPECT_EQ(t.result(), 0);
    EXPECT_EQ(t.finalBuffer(), "");
}

INSTANTIATE_TEST_SUITE_P(Forms, ExecutionForce, ::testing::Values("-f", "--force", "--FORCE"));

TEST(Execution, EveryAgentPassedOverEndsTheRunInTheExecutionStep) {
    const std::vector<Agent> agents = {{"A", "XA", "Y"}, {"B", "XB", "Y"}};
    // With the last argument 0, agents that are already online are passed over, which here is both
    // of them.
    Transcript t = zeltest::runCommand(msnWords(agents, {"-f"}), msnRoad(agents, ""),
                                       Entry::RunAgentCommand, 0);
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    // Four lookups and two walk requests. The seventh call handles the last walk answer, passes
    // over both agents and ends the run without sending anything, and that still counts as result
    // 0.
    EXPECT_EQ(t.statements.size(), 6u) << "no deployment request: " << t.describe();
    EXPECT_EQ(t.calls.size(), 7u);
    EXPECT_EQ(t.result(), 0);
    EXPECT_EQ(t.finalBuffer(), "");
    EXPECT_EQ(t.calls.back().processed, 'Y');
    std::vector<Message> shown = t.messagesOf("displayMsg");
    ASSERT_EQ(shown.size(), 2u) << t.describe();
    EXPECT_EQ(shown[0].key, "014I");
    EXPECT_EQ(shown[0].params, (std::vector<std::string>{"XA", "A"}));
    EXPECT_EQ(shown[1].key, "014I");
    EXPECT_EQ(shown[1].params, (std::vector<std::string>{"XB", "B"}));
}

TEST(Execution, PassedOverAgentLeadsToTheNextInTheSameCall) {
    // With the last argument 1 the command is STOP, so it is the offline agent A that is passed
    // over.
    const std::vector<Agent> agents = {{"A", "XA", "N"}, {"B", "XB", "Y"}};
    Transcript t =
        zeltest::runCommand(msnWords(agents), msnRoad(agents, "y\n"), Entry::RunAgentCommand, 1);
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    ASSERT_EQ(t.statements.size(), 7u) << t.describe();
    EXPECT_EQ(t.statements[6], deploy(agents[1], "'STOP'"));
    // Seven statements and one closing call. Had skipping A taken a call of its own, there would
    // be nine.
    EXPECT_EQ(t.calls.size(), 8u);
    // The question still comes first: 006I is shown before 014I reports the skipped agent.
    EXPECT_EQ(t.keys(), (std::vector<std::string>{"006I", "014I", "007I", "008I"}));
    EXPECT_EQ(t.result(), 0);
    EXPECT_EQ(t.finalBuffer(), "");
}

TEST(Execution, FailedAgentEndsTheRunBeforeTheNext) {
    std::vector<Agent> agents = {{"A", "XA", "Y"}, {"B", "XB", "Y"}};
    // Any agent list is built with "0", so the failure is set afterwards, which is why this vector
    // is not const.
    agents[0].retval = "5";
    Transcript t = zeltest::runCommand(msnWords(agents), msnRoad(agents, "y\n"));
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    // Six lookup and walk statements plus A's deployment. The script has an answer ready for B,
    // but its request must never go out.
    ASSERT_EQ(t.statements.size(), 7u) << t.describe();
    EXPECT_EQ(t.statements[6], deploy(agents[0], "'RESTART'"));
    EXPECT_EQ(t.result(), 7);
    // The failure shows in the result 7 and in the displayed 009E; nothing is left in the buffer
    // for the host.
    EXPECT_EQ(t.finalBuffer(), "");
    EXPECT_EQ(t.calls.back().processed, 'Y');
    EXPECT_EQ(t.keys(), (std::vector<std::string>{"006I", "007I", "009E"}));
    EXPECT_EQ(t.messagesOf("displayCliXmlMsg").size(), 1u);
}

}  // namespace
