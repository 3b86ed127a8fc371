// Whole command runs along both lookup roads, and every way the lookup chain and
// the deployment answer can end a run early, as the server and the user see it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "plugin_probe.h"
#include "scripted_host.h"

namespace {

using zeltest::ChildAnswer;
using zeltest::Entry;
using zeltest::Message;
using zeltest::ParseAnswer;
using zeltest::Reply;
using zeltest::Rows;
using zeltest::rows;
using zeltest::Script;
using zeltest::Transcript;

const char *const kUsage = "tevrestartagentErr.xml";

// The displayMsg calls of a run as (key, params, complete) triples.
struct Shown {
    std::string key;
    std::vector<std::string> params;
    // The third integer of the message, or -1 when it did not carry exactly three; no expected
    // triple uses -1.
    int complete;
    bool operator==(const Shown &o) const {
        return key == o.key && params == o.params && complete == o.complete;
    }
};

std::vector<Shown> shown(const Transcript &t) {
    std::vector<Shown> out;
    for (const Message &m : t.messages) {
        if (m.service != "displayMsg")
            continue;
        EXPECT_EQ(m.file, kUsage) << m.key;
        // The three integers are expected to be 1, the number of parameters and the complete flag.
        // The size is tested again before indexing, because EXPECT does not stop the function and
        // a shorter vector would be read out of range.
        EXPECT_EQ(m.ints.size(), 3u) << m.key;
        if (m.ints.size() == 3) {
            EXPECT_EQ(m.ints[0], 1) << m.key;
            EXPECT_EQ(m.ints[1], static_cast<int>(m.params.size())) << m.key;
        }
        out.push_back({m.key, m.params, m.ints.size() == 3 ? m.ints[2] : -1});
    }
    return out;
}

std::ostream &operator<<(std::ostream &os, const Shown &s) {
    // Each parameter gets its own brackets because it can hold commas itself: 006I([XA, XB][A, A1,
    // A2, B], complete 0) has two parameters, not six.
    os << s.key << "(";
    for (const auto &p : s.params)
        os << "[" << p << "]";
    return os << ", complete " << s.complete << ")";
}

// Every call but the last hands a statement to the host; the last ends the run.
void expectCallShape(const Transcript &t) {
    // Eight statements need nine calls. The ASSERT protects the indexing below and guarantees that
    // calls.back() exists; when it fails, only this helper is left and the test goes on.
    ASSERT_EQ(t.calls.size(), t.statements.size() + 1) << t.describe();
    for (size_t i = 0; i < t.statements.size(); ++i) {
        EXPECT_EQ(t.calls[i].buffer, t.statements[i]) << "call " << i;
        EXPECT_EQ(t.calls[i].sendSoapReq, 'Y') << "call " << i;
        EXPECT_NE(t.calls[i].processed, 'Y') << "call " << i;
        EXPECT_EQ(t.calls[i].result, 0) << "call " << i;
    }
    EXPECT_EQ(t.calls.back().processed, 'Y');
}

TEST(LookupChainRoads, TwoManagedSystemsAreResolvedThenRestartedInOrder) {
    Script s;
    s.stdinText = "y\n";
    // The five cells fill PRODUCT, HOSTADDR, VXONLINE, VERSION and RESERVED in the order of the
    // SELECT; THRUNODE has no cell. No child answer is scripted for r1, so the hostA in the second
    // statement comes from the NM part of the address.
    s.parse["r1"] = rows({{"XA", "tcp:10.0.0.1:7100<NM>hostA</NM>", "Y", "06.30", "rsv"}});
    s.parse["r2"] = rows({{"osA"}});
    s.parse["r3"] = rows({{"XB", "tcp:10.0.0.2:7100<NM>ignored</NM>", "N", "06.31", ""}});
    // The child answer wins over the row: hostB reaches the fourth statement, and the name written
    // in r3's address does not.
    s.child["r3"] = ChildAnswer{0, true, "hostB"};
    // The first row decides: osB becomes the NODEID of B's deployment request.
    s.parse["r4"] = rows({{"osB"}, {"osB-second-row-unread"}});
    // Systems found through A are listed behind it, giving A, A1, A2 in the messages; B's empty
    // answer in r6 leaves B alone.
    s.parse["r5"] = rows({{"A1"}, {"A2"}});
    s.parse["r6"] = rows({});
    s.parse["r7"] = rows({{"0", "", ""}});
    s.parse["r8"] = rows({{"0", "", ""}});
    // Replies are used in this order, one per statement, and each text is the key under which its
    // parse and child answers are found.
    for (const char *r : {"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8"}) {
        s.replies.push_back(Reply{r, 0});
    }

    Transcript t = zeltest::runCommand({"-m", "A", "B"}, s);
    ASSERT_TRUE(t.failure.empty()) << t.describe();

    // Each name is resolved in full, its system row and then its operating-system agent, before
    // the next name. The THRUNODE look-ups for both follow, and the deployment requests come last.
    // The NM tags are plain in the rows but escaped in the LIKE pattern.
    const std::vector<std::string> expected = {
        "SELECT PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED, THRUNODE FROM VXSRV.INODESTS WHERE "
        "NODE='A'",
        "SELECT NODE, THRUNODE FROM VXSRV.INODESTS WHERE HOSTADDR LIKE "
        "'*&lt;NM&gt;hostA&lt;/NM&gt;*' AND "
        "(PRODUCT = 'WQ' OR PRODUCT = 'VQ' OR PRODUCT = 'JQ')",
        "SELECT PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED, THRUNODE FROM VXSRV.INODESTS WHERE "
        "NODE='B'",
        "SELECT NODE, THRUNODE FROM VXSRV.INODESTS WHERE HOSTADDR LIKE "
        "'*&lt;NM&gt;hostB&lt;/NM&gt;*' AND "
        "(PRODUCT = 'WQ' OR PRODUCT = 'VQ' OR PRODUCT = 'JQ')",
        "SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE='A'",
        "SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE='B'",
        "SELECT RETVAL, RETMSGID, RETMSGPARM FROM ZEL.ZELDPLY WHERE TARGETMSN = 'A' AND NODEID = "
        "'osA' AND PRODUCT = 'XA' AND COMMAND = 'RESTART'",
        "SELECT RETVAL, RETMSGID, RETMSGPARM FROM ZEL.ZELDPLY WHERE TARGETMSN = 'B' AND NODEID = "
        "'osB' AND PRODUCT = 'XB' AND COMMAND = 'RESTART'",
    };
    EXPECT_EQ(t.statements, expected) << t.describe();
    EXPECT_FALSE(t.repliesExhausted);
    expectCallShape(t);
    EXPECT_EQ(t.result(), 0);
    EXPECT_EQ(t.finalBuffer(), "");

    // The question joins the products and the systems of both records and has complete 0. After
    // the answer each record gives a 007I and a 008I, in the order of the words. A1 and A2 are
    // shown with A but get no request of their own.
    const std::vector<Shown> want = {
        {"006I", {"XA, XB", "A, A1, A2, B"}, 0}, {"007I", {"XA"}, 1},
        {"008I", {"XA", "osA", "A, A1, A2"}, 1}, {"007I", {"XB"}, 1},
        {"008I", {"XB", "osB", "B"}, 1},
    };
    EXPECT_EQ(shown(t), want) << t.describe();
}

TEST(LookupChainRoads, NodeWithTwoTypesFindsEveryAgentAndWalksThemAll) {
    Script s;
    s.stdinText = "y\n";
    s.child["r1"] = ChildAnswer{0, true, "hostN"};
    // VXONLINE is Y, N and empty here, and all three agents stay in the run, so the value must not
    // act as a filter.
    s.parse["r2"] = rows({{"m1", "Y", "1"}, {"m2", "N", "2"}, {"m3", "", "3"}});
    // The second type resolves the node again, this time from the row itself.
    s.parse["r4"] = rows({{"tcp:10.0.0.7:7100<NM>hostQ</NM>"}});
    s.parse["r5"] = rows({{"y1", "Y", "7"}});
    // r7 to r10 answer the THRUNODE look-ups of m1, m2, m3 and y1, so only m1 and m3 gain systems.
    s.parse["r7"] = rows({{"s1a"}, {"s1b"}});
    s.parse["r8"] = rows({});
    s.parse["r9"] = rows({{"s3"}});
    s.parse["r10"] = rows({});
    // A deployment answer counts as success when it is a single row whose RETVAL is 0.
    for (const char *r : {"d1", "d2", "d3", "d4"})
        s.parse[r] = rows({{"0", "", ""}});
    // The order has to match that of the statements. r3 and r6 are simply names that are not used.
    for (const char *r :
         {"r1", "r2", "r4", "r5", "r7", "r8", "r9", "r10", "d1", "d2", "d3", "d4"}) {
        s.replies.push_back(Reply{r, 0});
    }

    Transcript t = zeltest::runCommand({"-n", "N", "-t", "X", "Y"}, s);
    ASSERT_TRUE(t.failure.empty()) << t.describe();

    // This statement is sent once per type although the node is the same, so it stands twice in
    // the expected list.
    const std::string nodeHost =
        "SELECT HOSTADDR FROM VXSRV.INODESTS WHERE NODE='N' AND (PRODUCT = 'WQ' OR PRODUCT = "
        "'VQ' OR PRODUCT = 'JQ')";
    auto thru = [](const std::string &m) {
        return "SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE='" + m + "'";
    };
    // On this road NODEID is the node given with -n; the -m road takes it from the
    // operating-system agent's row instead.
    auto deploy = [](const std::string &m, const std::string &code) {
        return "SELECT RETVAL, RETMSGID, RETMSGPARM FROM ZEL.ZELDPLY WHERE TARGETMSN = '" + m +
               "' AND NODEID = 'N' AND PRODUCT = '" + code + "' AND COMMAND = 'RESTART'";
    };
    // The look-ups of both types finish before the first THRUNODE statement, and all of those
    // before the first deployment request.
    const std::vector<std::string> expected = {
        nodeHost,
        "SELECT NODE, VXONLINE, VERSION FROM VXSRV.INODESTS WHERE HOSTADDR LIKE "
        "'*&lt;NM&gt;hostN&lt;/NM&gt;*' AND PRODUCT = 'X'",
        nodeHost,
        "SELECT NODE, VXONLINE, VERSION FROM VXSRV.INODESTS WHERE HOSTADDR LIKE "
        "'*&lt;NM&gt;hostQ&lt;/NM&gt;*' AND PRODUCT = 'Y'",
        thru("m1"),
        thru("m2"),
        thru("m3"),
        thru("y1"),
        deploy("m1", "X"),
        deploy("m2", "X"),
        deploy("m3", "X"),
        deploy("y1", "Y"),
    };
    EXPECT_EQ(t.statements, expected) << t.describe();
    EXPECT_FALSE(t.repliesExhausted);
    expectCallShape(t);
    EXPECT_EQ(t.result(), 0);
    EXPECT_EQ(t.finalBuffer(), "");

    // 007I comes once per agent, not once per type, so X is announced three times. In the question
    // each type appears once, and the systems of all four records form one list.
    const std::vector<Shown> want = {
        {"006I", {"X, Y", "m1, s1a, s1b, m2, m3, s3, y1"}, 0},
        {"007I", {"X"}, 1},
        {"008I", {"X", "N", "m1, s1a, s1b"}, 1},
        {"007I", {"X"}, 1},
        {"008I", {"X", "N", "m2"}, 1},
        {"007I", {"X"}, 1},
        {"008I", {"X", "N", "m3, s3"}, 1},
        {"007I", {"Y"}, 1},
        {"008I", {"Y", "N", "y1"}, 1},
    };
    EXPECT_EQ(shown(t), want) << t.describe();
}

// A run that ends early: what the host is left with, and after how many statements.
struct EarlyEnd {
    std::string name;
    std::vector<std::string> words;
    std::vector<Reply> replies;
    std::map<std::string, ParseAnswer> parse;
    std::map<std::string, ChildAnswer> child;
    // The key, then S, then the number of parameters and the parameters themselves, separated by
    // @: 004E@S@2@N@HP carries N and HP. A key without parameters leaves the count out, as in
    // 099E@S.
    std::string buffer;
    int result;
    // The statement whose answer ended the run is counted too, so in each row this equals the
    // number of replies.
    size_t statements;
};

std::ostream &operator<<(std::ostream &os, const EarlyEnd &c) {
    return os << c.name;
}

// Every reply gets status 0; the rows that test another status build their Reply values
// themselves.
std::vector<Reply> replies(std::initializer_list<const char *> texts) {
    std::vector<Reply> out;
    for (const char *t : texts)
        out.push_back(Reply{t, 0});
    return out;
}

// The answers of a complete, successful -m A lookup.
std::map<std::string, ParseAnswer> msnA(std::map<std::string, ParseAnswer> extra = {}) {
    // The deployment request has no answer here. A run that gets that far needs one from extra, or
    // its parse fails, which DeployParseFails relies on.
    std::map<std::string, ParseAnswer> p = {
        {"msi", rows({{"XA", "tcp:10.0.0.1:7100<NM>hostA</NM>", "Y", "1", ""}})},
        {"os", rows({{"osA"}})},
        {"smba", rows({})},
    };
    // Assignment replaces a default that has the same key, so passing os with no rows turns the
    // successful look-up into an empty one, while a new key such as d is added. An insert would
    // keep the default.
    for (auto &e : extra)
        p[e.first] = e.second;
    return p;
}

std::vector<EarlyEnd> earlyEnds() {
    const std::vector<std::string> node = {"-n", "N", "-t", "X"};
    const std::vector<std::string> msn = {"-m", "A"};
    // This answer takes a node run past its host look-up, so that a row can fail at a later
    // statement.
    const auto nodeHost = std::map<std::string, ChildAnswer>{{"h", ChildAnswer{0, true, "hostN"}}};
    // Neighbouring rows differ in one detail. A failed parse of the operating-system look-up gives
    // 099E and 8, an empty answer 022E and 6. A failing child parse on the node road gives 9, a
    // host name missing from the rows 8, both with 004E. The deployment answer needs exactly one
    // row: two successful ones still give 099E. A RETVAL of 19abc counts as 19, and its parameter
    // p1,p2 stays in one piece. The two Status rows pair a non-zero status with answers that would
    // parse, so only the status can end the run.
    return {
        {"NodeChildParseFails",
         node,
         replies({"h"}),
         {},
         {{"h", ChildAnswer{2, false, ""}}},
         "004E@S@2@N@HP",
         9,
         1},
        {"NodeRowsParseFails", node, replies({"h"}), {}, {}, "004E@S@2@N@HP", 8, 1},
        {"NodeNoRows", node, replies({"h"}), {{"h", rows({})}}, {}, "004E@S@2@N@HP", 8, 1},
        {"NodeNoNameInRow",
         node,
         replies({"h"}),
         {{"h", rows({{"tcp:10.0.0.9:7100"}})}},
         {},
         "004E@S@2@N@HP",
         8,
         1},
        {"SystemParseFails", msn, replies({"msi"}), {}, {}, "005E@S@2@A@HP", 9, 1},
        {"SystemNoRows", msn, replies({"msi"}), {{"msi", rows({})}}, {}, "005E@S@2@A@HP", 9, 1},
        {"SystemNoHostName",
         msn,
         replies({"msi"}),
         {{"msi", rows({{"XA", "tcp:10.0.0.1:7100", "Y", "1", ""}})}},
         {},
         "099E@S",
         8,
         1},
        {"NoOsAgent",
         msn,
         replies({"msi", "os"}),
         msnA({{"os", rows({})}}),
         {},
         "022E@S@1@A",
         6,
         2},
        {"OsLookupParseFails",
         msn,
         replies({"msi", "os"}),
         {{"msi", msnA().at("msi")}},
         {},
         "099E@S@1@A",
         8,
         2},
        {"AgentLookupParseFails", node, replies({"h", "a"}), {}, nodeHost, "013E@S@2@X@HP", 9, 2},
        {"AgentLookupNoRows",
         node,
         replies({"h", "a"}),
         {{"a", rows({})}},
         nodeHost,
         "013E@S@2@X@HP",
         9,
         2},
        {"OsAgentIsLastRecord",
         {"-m", "A", "B"},
         replies({"msi", "os", "msiB", "osB", "smba", "smba2"}),
         msnA({{"msiB", rows({{"VQ", "<NM>hostB</NM>", "Y", "1", ""}})},
               {"osB", rows({{"osB"}})},
               {"smba2", rows({})}}),
         {},
         "019E@S@2@B@VQ",
         9,
         6},
        {"OsAgentTypeOnNode",
         {"-n", "N", "-t", "WQ"},
         replies({"h", "a", "s1"}),
         {{"a", rows({{"osN", "Y", "1"}})}, {"s1", rows({})}},
         nodeHost,
         "019E@S@2@osN@WQ",
         9,
         3},
        {"DeployRetval19",
         msn,
         replies({"msi", "os", "smba", "d"}),
         msnA({{"d", rows({{"19", "KZD0019E", "osA is down"}})}}),
         {},
         "021E@S@2@osA is down@osA",
         9,
         4},
        {"DeployRetval19WithText",
         msn,
         replies({"msi", "os", "smba", "d"}),
         msnA({{"d", rows({{"19abc", "KZD0019E", "p1,p2"}})}}),
         {},
         "021E@S@2@p1,p2@osA",
         9,
         4},
        {"DeployParseFails", msn, replies({"msi", "os", "smba", "d"}), msnA(), {}, "099E@S", 8, 4},
        {"DeployNoRows",
         msn,
         replies({"msi", "os", "smba", "d"}),
         msnA({{"d", rows({})}}),
         {},
         "099E@S",
         8,
         4},
        {"DeployTwoRows",
         msn,
         replies({"msi", "os", "smba", "d"}),
         msnA({{"d", rows({{"0", "", ""}, {"0", "", ""}})}}),
         {},
         "099E@S",
         8,
         4},
        {"StatusOnFirstAnswer", msn, {Reply{"msi", 5}}, msnA(), {}, "099E@S", 8, 1},
        {"StatusOnDeployAnswer",
         msn,
         {Reply{"msi", 0}, Reply{"os", 0}, Reply{"smba", 0}, Reply{"d", 7}},
         msnA({{"d", rows({{"0", "", ""}})}}),
         {},
         "099E@S",
         8,
         4},
    };
}

class LookupChainEarlyEnd : public ::testing::TestWithParam<EarlyEnd> {};

TEST_P(LookupChainEarlyEnd, LeavesItsKeyAndResult) {
    const EarlyEnd &c = GetParam();
    Script s;
    // Runs that reach the question are confirmed, which lets the deployment rows get to their
    // fourth statement.
    s.stdinText = "y\n";
    s.replies = c.replies;
    s.parse = c.parse;
    s.child = c.child;
    Transcript t = zeltest::runCommand(c.words, s);
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    EXPECT_EQ(t.finalBuffer(), c.buffer) << t.describe();
    EXPECT_EQ(t.result(), c.result) << t.describe();
    ASSERT_FALSE(t.calls.empty());
    EXPECT_EQ(t.calls.back().processed, 'Y');
    EXPECT_EQ(t.statements.size(), c.statements) << t.describe();
    EXPECT_FALSE(t.repliesExhausted);
    // A run refused before any agent is acted on never asks for confirmation.
    if (c.statements < 4 || c.buffer.rfind("019E", 0) == 0) {
        // On the -m A road the fourth statement is the deployment request, which follows the
        // question, so those rows are exempt. OsAgentIsLastRecord sends six statements, all
        // look-ups, and must still not ask; the 019E prefix test brings it in.
        for (const auto &k : t.keys())
            EXPECT_NE(k, "006I");
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, LookupChainEarlyEnd, ::testing::ValuesIn(earlyEnds()),
                         [](const ::testing::TestParamInfo<EarlyEnd> &i) { return i.param.name; });

}  // namespace

namespace {

// Every change of the outstanding query is traced with the kinds' names.
TEST(LookupChainStates, ChangesAreTracedByName) {
    Script s;
    s.stdinText = "y\n";
    s.parse = msnA({{"dep", rows({{"0", "", ""}})}});
    s.replies = replies({"msi", "os", "smba", "dep"});
    Transcript t = zeltest::runCommand({"-m", "A"}, s);
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    ASSERT_EQ(t.result(), 0) << t.describe();
    std::vector<std::string> changes;
    // rfind with position 0 is a prefix test, so other trace lines do not enter the ordered
    // comparison.
    for (const std::string &line : t.trace) {
        if (line.rfind("query kind ", 0) == 0)
            changes.push_back(line);
    }
    // Four statements make eight changes. The kind returns to NO_QUERY after the operating-system
    // look-up and after the THRUNODE look-up, and setting the kind it already has is traced as
    // well, as the last two lines show. No return to NO_QUERY is expected after the deployment
    // answer.
    const std::vector<std::string> want = {
        "query kind NO_QUERY -> GET_MANAGED_SYSTEM_INFO",
        "query kind GET_MANAGED_SYSTEM_INFO -> GET_MANAGED_OS_INFO",
        "query kind GET_MANAGED_OS_INFO -> NO_QUERY",
        "query kind NO_QUERY -> GET_SYSTEMS_MANAGED_BY_AGENT",
        "query kind GET_SYSTEMS_MANAGED_BY_AGENT -> NO_QUERY",
        "query kind NO_QUERY -> GET_AGENT_INFO_FROM_ZELDPLY",
        "query kind GET_AGENT_INFO_FROM_ZELDPLY -> GET_AGENT_INFO_FROM_ZELDPLY",
        "query kind GET_AGENT_INFO_FROM_ZELDPLY -> GET_AGENT_INFO_FROM_ZELDPLY",
    };
    EXPECT_EQ(changes, want) << t.describe();
}

}  // namespace
