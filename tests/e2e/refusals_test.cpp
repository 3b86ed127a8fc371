// Runs that end without carrying a command out, or stop part-way: answers to
// the question, operating-system agents, an offline operating-system agent,
// and a failure the site marks on an agent.
#include <gmock/gmock.h>

#include "e2e_fixture.h"

namespace zel_e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The whole question, with the space after it where the answer is typed. The case "No" also uses
// it as its shown text, since it looks for nothing further.
const char *const kQuestion =
    "ZEL006I Restart the agents DB serving the managed systems ORDERS? (y/n) ";

struct AnswerCase {
    const char *name;
    const char *input;
    bool carriedOut;
    const char *shown;  // besides the question
    // Cases that leave this out expect 0, so a refusal by "n" counts as a normal end just as "y"
    // does.
    int exitCode = 0;   // end of input is not "no": 72
};

// The case's name, in test listings.
void PrintTo(const AnswerCase &c, std::ostream *out) {
    *out << c.name;
}

class Answers : public E2eTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Answers, OnlyYesSendsTheCommand) {
    const AnswerCase &answer = GetParam();
    ASSERT_TRUE(startServer(demoSite()));
    // Taken before the run, so that the cases which send nothing can show that no row changed.
    const auto rowsBefore = nodeRows();

    // There is no -f here, so the command asks first and the input alone decides what happens.
    const RunOutcome run = remote({"restartagent", "-m", "ORDERS"}, answer.input);

    ASSERT_EQ(run.exitCode, answer.exitCode) << describe(run);
    EXPECT_THAT(run.out, HasSubstr(kQuestion)) << describe(run);
    EXPECT_THAT(run.out, HasSubstr(answer.shown)) << describe(run);
    if (answer.carriedOut) {
        // ElementsAre wants exactly this one row, so a command sent twice would fail too.
        EXPECT_THAT(audit(), ElementsAre(succeeded("ORDERS", "db01:VQ", "DB", "RESTART")));
    } else {
        // ZEL007I announces that a command is being sent. Its absence checks the client's side;
        // the audit and the node rows check the server's.
        EXPECT_THAT(run.out, Not(HasSubstr("ZEL007I"))) << describe(run);
        EXPECT_THAT(audit(), IsEmpty());
        EXPECT_EQ(nodeRows(), rowsBefore);
    }
}

// In NotAnAnswerThenNo the input "ok" draws two messages, one for 'o' and one for 'k', so answers
// are judged by the character and not by the line; the "n" that follows ends the run with 0.
// EndOfInput gives no character at all and expects 72. The last argument turns each case's name
// into part of the test's name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Question, Answers,
    ::testing::Values(
        AnswerCase{"Yes", "y\n", true,
                   "ZEL008I The command for agent DB on node db01:VQ was carried out."},
        AnswerCase{"No", "n\n", false, kQuestion},
        AnswerCase{"NotAnAnswerThenNo", "ok\nn\n", false,
                   "ZEL020I 'o' is not an answer to this question. Type y or n: \nZEL020I 'k' is "
                   "not an answer to this question. Type y or n: "},
        AnswerCase{"EndOfInput", "", false,
                   "ZEL027W No answer was given to the question about DB; nothing was done.\n",
                   72}),
    [](const auto &info) { return std::string(info.param.name); });

struct OsAgentCase {
    const char *name;
    std::vector<std::string> args;
};

// The case's name, in test listings.
void PrintTo(const OsAgentCase &c, std::ostream *out) {
    *out << c.name;
}

class OperatingSystemAgent : public E2eTest, public ::testing::WithParamInterface<OsAgentCase> {};

// The check covers every target before any command is sent, so the agent named
// before the operating-system agent is not restarted either.
TEST_P(OperatingSystemAgent, IsRefusedBeforeAnyCommand) {
    ASSERT_TRUE(startServer(demoSite()));

    const RunOutcome run = remote(GetParam().args);

    EXPECT_EQ(run.exitCode, 9) << describe(run);
    // Both streams are joined, so the test holds whichever of them carries the message.
    EXPECT_THAT(run.out + run.err,
                HasSubstr("ZEL019E Nothing was done: web01:VQ is served by an operating-system "
                          "agent (VQ), and operating-system agents cannot be started, stopped or "
                          "restarted remotely."))
        << describe(run);
    EXPECT_THAT(run.out, Not(HasSubstr("ZEL007I"))) << describe(run);
    // An empty audit also covers ORDERS in AfterAnotherTarget: it is a valid target and comes
    // first, yet no command for it reached the server.
    EXPECT_THAT(audit(), IsEmpty());
}

// AfterAnotherTarget would catch a check made target by target, and Stop shows that the refusal is
// not limited to restarts.
INSTANTIATE_TEST_SUITE_P(
    Refusal, OperatingSystemAgent,
    ::testing::Values(OsAgentCase{"Alone", {"restartagent", "-m", "web01:VQ", "-f"}},
                      OsAgentCase{"AfterAnotherTarget",
                                  {"restartagent", "-m", "ORDERS", "web01:VQ", "-f"}},
                      OsAgentCase{"Stop", {"stopagent", "-m", "web01:VQ", "-f"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Unlike the refusal of an operating-system agent as a target, which leaves the audit empty, this
// one comes after the command was sent: the server records it with 19 and ZCT019E. Both end with
// exit status 9.
TEST_F(E2eTest, OfflineOperatingSystemAgentOfTheHostStopsTheCommand) {
    ASSERT_TRUE(startServer(demoSite()));
    const auto statesBefore = onlineStates();

    const RunOutcome run = remote({"restartagent", "-m", "app02:AP", "-f"});

    EXPECT_EQ(run.exitCode, 9) << describe(run);
    EXPECT_THAT(run.out + run.err,
                HasSubstr("ZEL021E The command cannot be carried out: the operating-system agent "
                          "app02:WQ is not running"))
        << describe(run);
    // Only the success message ZEL008I is ruled out.
    EXPECT_THAT(run.out, Not(HasSubstr("ZEL008I"))) << describe(run);
    // The server records the refused command; nothing changed state.
    EXPECT_THAT(audit(), ElementsAre(AuditRow{kOperatorUser, "app02:AP", "app02:WQ", "AP",
                                              "RESTART", 19, "ZCT019E"}));
    EXPECT_EQ(onlineStates(), statesBefore);
}

struct FailureCase {
    const char *name;
    std::vector<std::string> msns;  // in command-line order; web01:HW fails restarts
    std::vector<AuditRow> expected;
};

// The case's name, in test listings.
void PrintTo(const FailureCase &c, std::ostream *out) {
    *out << c.name;
}

class MarkedFailure : public E2eTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MarkedFailure, StopsTheRunAtTheFailingAgent) {
    const FailureCase &failure = GetParam();
    ASSERT_TRUE(startServer(demoSite()));
    // ORDERS is stopped first so that its state can tell: if the run went on past the failure and
    // restarted it, it would show "Y" at the end. With ORDERS online from the start, the last
    // check would prove nothing.
    ASSERT_TRUE(remote({"stopagent", "-m", "ORDERS", "-f"}).exitCode == 0);
    // The stop above has left its own audit entry, so what is there now is kept as the start of
    // the expected list.
    const std::vector<AuditRow> earlier = audit();
    std::vector<std::string> args = {"restartagent", "-m"};
    args.insert(args.end(), failure.msns.begin(), failure.msns.end());
    args.push_back("-f");

    const RunOutcome run = remote(args);

    EXPECT_EQ(run.exitCode, 7) << describe(run);
    EXPECT_THAT(run.out + run.err,
                HasSubstr("ZEL009E The command for agent HW failed. The server's reason follows."))
        << describe(run);
    EXPECT_THAT(run.out + run.err, HasSubstr("ZCT010E The RESTART command for agent web01:HW on "
                                             "host web01 failed"))
        << describe(run);
    // The lists are compared whole and in order. For InTheMiddle that means the earlier stop, then
    // BILLING restarted, then web01:HW failed, and nothing for ORDERS.
    std::vector<AuditRow> expected = earlier;
    expected.insert(expected.end(), failure.expected.begin(), failure.expected.end());
    EXPECT_EQ(audit(), expected);
    // ORDERS comes after the failure: it stays stopped.
    EXPECT_EQ(onlineStates().at("ORDERS"), "N");
}

// A failed command is recorded as well; its row ends with 10 and ZCT010E, the code that the test
// also looks for in the output.
const AuditRow kHwFailed{kOperatorUser, "web01:HW", "web01:VQ", "HW", "RESTART", 10, "ZCT010E"};

// Every list must end with ORDERS, after web01:HW, because the test checks that ORDERS was not
// reached. The expected rows are one success for each agent before web01:HW, then the failure:
// none in First, one in InTheMiddle, two in AfterTwo.
INSTANTIATE_TEST_SUITE_P(
    Order, MarkedFailure,
    ::testing::Values(FailureCase{"InTheMiddle",
                                  {"BILLING", "web01:HW", "ORDERS"},
                                  {succeeded("BILLING", "db01:VQ", "DB", "RESTART"), kHwFailed}},
                      FailureCase{"First", {"web01:HW", "BILLING", "ORDERS"}, {kHwFailed}},
                      FailureCase{"AfterTwo",
                                  {"QMPAY01", "BILLING", "web01:HW", "ORDERS"},
                                  {succeeded("QMPAY01", "mq01:JQ", "QM", "RESTART"),
                                   succeeded("BILLING", "db01:VQ", "DB", "RESTART"), kHwFailed}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zel_e2e
