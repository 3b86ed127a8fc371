// The user's confirmation of a remote run, answer by answer, the lists the
// question shows, and the general yes/no reader for callers' own questions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_probe.h"
#include "scripted_host.h"
#include "zelcli.h"

namespace {

using zeltest::Message;
using zeltest::ParseAnswer;
using zeltest::Probe;
using zeltest::Reply;
using zeltest::Rows;
using zeltest::rows;
using zeltest::Script;
using zeltest::Transcript;

// Feeds typed answers to the plug-in through a scripted host and checks what the answers lead to.
// msnRoad turns a list of agents into host replies and msnWords turns the same list into the
// command line, so both have to be given the same agents in the same order. The first two suites
// run the whole command and read the recorded messages and statements: one varies the input for a
// single agent, the other varies the agents and declines. The last suite calls
// confirmCommandExection directly, and its rules for a wrong line differ from those of the
// command's own question.
struct Agent {
    std::string msn;
    std::string code;
};

// Replies are queued in the order the command asks for them: msi and os agent by agent, then smba
// for all agents, then dep for all. For s1 and s2 that is msi:s1, os:s1, msi:s2, os:s2, smba:s1,
// smba:s2, dep:s1, dep:s2. Each reply text is also the key under which its parsed rows are stored,
// so the two strings must stay equal.
Script msnRoad(const std::vector<Agent> &agents, const std::string &stdinText) {
    Script s;
    s.stdinText = stdinText;
    for (const Agent &a : agents) {
        s.parse["msi:" + a.msn] = rows({{a.code, "<NM>h" + a.msn + "</NM>", "Y", "1", ""}});
        // This value comes back as NODEID in the deployment statement, 'osA' for agent A, so it
        // must differ from the host name in the msi row.
        s.parse["os:" + a.msn] = rows({{"os" + a.msn}});
        s.replies.push_back(Reply{"msi:" + a.msn, 0});
        s.replies.push_back(Reply{"os:" + a.msn, 0});
    }
    for (const Agent &a : agents) {
        // No further managed systems are reported, so the question's system list holds just the
        // names given with -m.
        s.parse["smba:" + a.msn] = rows({});
        s.replies.push_back(Reply{"smba:" + a.msn, 0});
    }
    for (const Agent &a : agents) {
        // A first column of "0" is success and leads to 008I. These replies are queued even for
        // declined runs, which end before asking for them.
        s.parse["dep:" + a.msn] = rows({{"0", "", ""}});
        s.replies.push_back(Reply{"dep:" + a.msn, 0});
    }
    return s;
}

// All names follow a single -m, as in -m s1 s2 s3. There is no -f, because that would skip the
// question under test.
std::vector<std::string> msnWords(const std::vector<Agent> &agents) {
    std::vector<std::string> w = {"-m"};
    for (const Agent &a : agents)
        w.push_back(a.msn);
    return w;
}

// What one typed input does to a run over the single agent A (code XA).
struct AnswerCase {
    std::string name;
    std::string input;
    // Tells whether the deployment request goes out. When it is true, endOfInput plays no part in
    // the checks.
    bool proceeds;
    std::vector<std::string> wrongAnswers;  // the 020I parameters, in order
    bool endOfInput;                        // declined because the input ran out
};

std::ostream &operator<<(std::ostream &os, const AnswerCase &c) {
    return os << c.name;
}

class ConfirmationAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ConfirmationAnswer, DecidesTheRun) {
    const AnswerCase &c = GetParam();
    const std::vector<Agent> agents = {{"A", "XA"}};
    Script s = msnRoad(agents, c.input);
    s.timeoutSeconds = 5;  // an answer loop that never ends shows as a timeout
    Transcript t = zeltest::runCommand(msnWords(agents), s);
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    // Declining is a normal end: result 0 and an empty buffer are expected whether or not the run
    // proceeds.
    EXPECT_EQ(t.result(), 0);
    EXPECT_EQ(t.finalBuffer(), "");
    ASSERT_FALSE(t.calls.empty());
    EXPECT_EQ(t.calls.back().processed, 'Y');

    std::vector<Message> shown = t.messagesOf("displayMsg");
    ASSERT_FALSE(shown.empty()) << t.describe();
    EXPECT_EQ(shown[0].key, "006I");
    EXPECT_EQ(shown[0].params, (std::vector<std::string>{"XA", "A"}));
    // The middle number is the parameter count, here the code list and the system list. The final
    // 0 marks a prompt, where a complete message passes 1.
    EXPECT_EQ(shown[0].ints, (std::vector<int>{1, 2, 0}));
    // Index 0 was the question itself. k moves on over one 020I per wrong character, and whatever
    // is left after that goes into rest, so an extra 020I would show up there and fail the check.
    size_t k = 1;
    for (const std::string &wrong : c.wrongAnswers) {
        // Stops the test before shown[k] could read past the end when fewer 020I messages came
        // than expected.
        ASSERT_LT(k, shown.size()) << t.describe();
        EXPECT_EQ(shown[k].key, "020I");
        EXPECT_EQ(shown[k].params, std::vector<std::string>{wrong});
        EXPECT_EQ(shown[k].ints, (std::vector<int>{1, 1, 0}));
        EXPECT_EQ(shown[k].file, "tevrestartagentErr.xml");
        ++k;
    }
    std::vector<std::string> rest;
    for (; k < shown.size(); ++k)
        rest.push_back(shown[k].key);
    if (c.proceeds) {
        // Three lookups (msi, os, smba) and then the request. This has to be an ASSERT because
        // statements[3] is read next.
        ASSERT_EQ(t.statements.size(), 4u) << t.describe();
        EXPECT_EQ(t.statements[3],
                  "SELECT RETVAL, RETMSGID, RETMSGPARM FROM ZEL.ZELDPLY WHERE TARGETMSN = 'A' AND "
                  "NODEID = 'osA' AND PRODUCT = 'XA' AND COMMAND = 'RESTART'");
        EXPECT_EQ(rest, (std::vector<std::string>{"007I", "008I"}));
    } else {
        // A declined run makes one call more than it sends statements: the fourth call takes the
        // smba reply, asks the question and ends without a new statement.
        EXPECT_EQ(t.statements.size(), 3u) << "no deployment request: " << t.describe();
        EXPECT_EQ(t.calls.size(), 4u);
        if (c.endOfInput) {
            // Input that runs out counts as a no but is reported with 027W, whereas a typed no
            // ends the run without a further message.
            ASSERT_EQ(rest, std::vector<std::string>{"027W"}) << t.describe();
            EXPECT_EQ(shown.back().params, std::vector<std::string>{"XA"});
        } else {
            EXPECT_TRUE(rest.empty()) << t.describe();
        }
    }
}

// Only the first character of a line can answer, and line ends alone are passed over without a
// 020I. "xy\ny\n" gives 020I for x, 020I for y, and then the y of the second line proceeds.
// "maybe\n" gives five 020I, its y included, and then the input is used up, so 027W follows.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ConfirmationAnswer,
    ::testing::Values(AnswerCase{"LowerYes", "y\n", true, {}, false},
                      AnswerCase{"WordYes", "Yes, go\n", true, {}, false},
                      AnswerCase{"UpperYesNoLineEnd", "Y", true, {}, false},
                      AnswerCase{"WordNo", "No\n", false, {}, false},
                      AnswerCase{"LowerNo", "n\n", false, {}, false},
                      AnswerCase{"WrongThenYes", "x\ny\n", true, {"x"}, false},
                      AnswerCase{"TwoWrongThenYes", "xz\ny\n", true, {"x", "z"}, false},
                      // Once a character of a line is wrong, the rest of that
                      // line is wrong too: each earns its own 020I, none answers.
                      AnswerCase{"WrongThenYesOnOneLine", "xy\n", false, {"x", "y"}, true},
                      AnswerCase{"WrongLineThenYes", "xy\ny\n", true, {"x", "y"}, false},
                      AnswerCase{"Maybe", "maybe\n", false, {"m", "a", "y", "b", "e"}, true},
                      AnswerCase{"WrongWordThenNo", "xyz\nNope\n", false, {"x", "y", "z"}, false},
                      AnswerCase{"WrongWordAlone", "xyz", false, {"x", "y", "z"}, true},
                      AnswerCase{"BlankBeforeYes", " y\n", false, {" ", "y"}, true},
                      AnswerCase{"UpperNoWord", "Nope", false, {}, false},
                      AnswerCase{"EnterAloneThenYes", "\ny\n", true, {}, false},
                      AnswerCase{"CarriageReturnThenNo", "\r\nn\n", false, {}, false},
                      AnswerCase{"NoInput", "", false, {}, true},
                      AnswerCase{"WrongThenNoInput", "x", false, {"x"}, true}),
    [](const ::testing::TestParamInfo<AnswerCase> &i) { return i.param.name; });

// The question's two lists for several agents.
struct ListCase {
    std::string name;
    std::vector<Agent> agents;
    std::string codes;
    std::string systems;
};

std::ostream &operator<<(std::ostream &os, const ListCase &c) {
    return os << c.name;
}

class ConfirmationLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(ConfirmationLists, NameEachCodeOnceAndEverySystem) {
    const ListCase &c = GetParam();
    // Answering n stops the run at the question, which is why exactly one message, the 006I under
    // test, is expected below.
    Transcript t = zeltest::runCommand(msnWords(c.agents), msnRoad(c.agents, "n\n"));
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    std::vector<Message> shown = t.messagesOf("displayMsg");
    ASSERT_EQ(shown.size(), 1u) << t.describe();
    EXPECT_EQ(shown[0].key, "006I");
    EXPECT_EQ(shown[0].params, (std::vector<std::string>{c.codes, c.systems}));
    EXPECT_EQ(t.result(), 0);
}

// Systems are listed in command-line order. A code is left out when its text already occurs in the
// list built so far: XY, QR, XY gives "XY, QR", and X after XY adds nothing, while XY after X is
// added and gives "X, XY".
INSTANTIATE_TEST_SUITE_P(
    Agents, ConfirmationLists,
    ::testing::Values(
        ListCase{
            "RepeatedCode", {{"s1", "XY"}, {"s2", "QR"}, {"s3", "XY"}}, "XY, QR", "s1, s2, s3"},
        ListCase{"CodeInsideLongerCode", {{"s1", "XY"}, {"s2", "X"}}, "XY", "s1, s2"},
        ListCase{"LongerCodeAfterShorter", {{"s1", "X"}, {"s2", "XY"}}, "X, XY", "s1, s2"}),
    [](const ::testing::TestParamInfo<ListCase> &i) { return i.param.name; });

// confirmCommandExection: the caller's own question, repeated once per wrong line.
struct ReaderCase {
    std::string name;
    std::string input;
    bool answer;
    // Holds the first character of each wrong line. It stays empty when the first line answers,
    // since the function does not show the question itself before reading.
    std::vector<std::string> repeats;  // the parameter of each repeated question
};

std::ostream &operator<<(std::ostream &os, const ReaderCase &c) {
    return os << c.name;
}

class CommandConfirmation : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(CommandConfirmation, ReadsOneAnswer) {
    const ReaderCase &c = GetParam();
    Script s;
    s.stdinText = c.input;
    Transcript t = zeltest::runProbe(s, [](Probe &p) {
        // The key and file name passed here are those the repeated question must carry, which the
        // checks on 031I and caller.xml below confirm.
        bool yes = PLUGIN_FN(p, confirmCommandExection)("031I", "caller.xml");
        p.note("answer", yes ? "true" : "false");
    });
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    EXPECT_EQ(t.notes["answer"], c.answer ? "true" : "false");
    std::vector<Message> repeated;
    for (const Message &m : t.messagesOf("displayMsg")) {
        // Counts just the caller's question, so another message shown along the way does not upset
        // the comparison with repeats.
        if (m.key == "031I")
            repeated.push_back(m);
    }
    ASSERT_EQ(repeated.size(), c.repeats.size()) << t.describe();
    for (size_t k = 0; k < repeated.size(); ++k) {
        EXPECT_EQ(repeated[k].params, std::vector<std::string>{c.repeats[k]});
        EXPECT_EQ(repeated[k].file, "caller.xml");
        EXPECT_EQ(repeated[k].ints, (std::vector<int>{1, 1, 0}));
    }
}

// A wrong line costs one repeat however long it is: "xy\ny\n" repeats the question with x, drops
// the y behind it, and takes the second line as yes. Input that ends without an answer gives
// false, with or without a wrong character before it.
INSTANTIATE_TEST_SUITE_P(
    Inputs, CommandConfirmation,
    ::testing::Values(ReaderCase{"Yes", "Y\n", true, {}}, ReaderCase{"No", "n\n", false, {}},
                      ReaderCase{"WrongLineThenNo", "xy\nn\n", false, {"x"}},
                      ReaderCase{"RestOfWrongLineIsDiscarded", "xy\ny\n", true, {"x"}},
                      ReaderCase{"NoInput", "", false, {}},
                      ReaderCase{"WrongThenNoInput", "x", false, {"x"}}),
    [](const ::testing::TestParamInfo<ReaderCase> &i) { return i.param.name; });

}  // namespace
