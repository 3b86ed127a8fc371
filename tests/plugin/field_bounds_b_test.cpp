// Names from the server that do not fit their record field: refused with a key
// naming the column and its width, or cut where a shorter text still serves;
// and a server-supplied key parameter cut at the host's buffer capacity.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "plugin_probe.h"
#include "scripted_host.h"
#include "zelcli.h"

namespace {

using zeltest::ChildAnswer;
using zeltest::freshRecord;
using zeltest::note;
using zeltest::ParseAnswer;
using zeltest::Probe;
using zeltest::Reply;
using zeltest::Rows;
using zeltest::rows;
using zeltest::Script;
using zeltest::Transcript;

// The pairs sit on either side of a limit: 33 and 65 characters are one too many for fields that
// take 32 and 64, and the shorter ones must pass whole.
const std::string kHost33(33, 'h');
const std::string kHost32(32, 'h');
const std::string kName65(65, 'n');
const std::string kName64(64, 'n');
const std::string kCode33(33, 'C');
const std::string kCode32(32, 'C');

// The answers carry the host name between literal NM tags, but in the statement the angle brackets
// are written as entities, so the expected text has to use the escaped form.
std::string osQuery(const std::string &host) {
    return "SELECT NODE, THRUNODE FROM VXSRV.INODESTS WHERE HOSTADDR LIKE '*&lt;NM&gt;" + host +
           "&lt;/NM&gt;*' AND (PRODUCT = 'WQ' OR PRODUCT = 'VQ' OR PRODUCT = 'JQ')";
}

// One table row for both outcomes. An empty nextStatement marks a refusal, judged by buffer and
// result; otherwise those two are not looked at and the statement decides.
struct BoundCase {
    std::string name;
    std::vector<std::string> words;
    std::vector<std::string> replies;
    std::map<std::string, ParseAnswer> parse;
    std::map<std::string, ChildAnswer> child;
    std::string buffer;         // when refused
    int result;                 // when refused
    std::string nextStatement;  // when accepted: the statement that follows
};

// Makes a failing case print as its name instead of a dump of its fields.
std::ostream &operator<<(std::ostream &os, const BoundCase &c) {
    return os << c.name;
}

std::vector<BoundCase> boundCases() {
    // The two ways into a lookup: by managed system, where the host name comes with the first
    // answer, and by node and type, where the host name is a separate first request.
    const std::vector<std::string> msn = {"-m", "A"};
    const std::vector<std::string> node = {"-n", "N", "-t", "XA"};
    // One row in the column order of the system lookup: product, address, online, version,
    // reserved. The host name is the part between the NM tags, so only that part counts against
    // the width, not the address before it.
    auto msi = [](const std::string &product, const std::string &host) {
        return rows({{product, "tcp:10.0.0.1:7100<NM>" + host + "</NM>", "Y", "1", ""}});
    };
    // A usable host name for the node road, needed to get past the first request and reach the
    // agent rows.
    const std::map<std::string, ChildAnswer> nodeHost = {{"h", ChildAnswer{0, true, "hostN"}}};
    // A refusal key names the column and the width it allows, as in NODE and 64. AgentNodeTooLong
    // puts a good row ahead of the overlong one, so the check has to cover later rows too, not
    // just the first.
    return {
        {"SystemHostNameTooLong",
         msn,
         {"msi"},
         {{"msi", msi("XA", kHost33)}},
         {},
         "026E@S@2@HOSTADDR@32",
         8,
         ""},
        {"SystemHostNameFits",
         msn,
         {"msi"},
         {{"msi", msi("XA", kHost32)}},
         {},
         "",
         0,
         osQuery(kHost32)},
        {"NodeHostNameTooLong",
         node,
         {"h"},
         {{"h", rows({{"<NM>" + kHost33 + "</NM>"}})}},
         {},
         "026E@S@2@HOSTADDR@32",
         8,
         ""},
        {"NodeChildHostNameTooLong",
         node,
         {"h"},
         {},
         {{"h", ChildAnswer{0, true, kHost33}}},
         "026E@S@2@HOSTADDR@32",
         8,
         ""},
        {"ProductTooLong",
         msn,
         {"msi"},
         {{"msi", msi(kCode33, "hostA")}},
         {},
         "026E@S@2@PRODUCT@32",
         8,
         ""},
        {"ProductFits",
         msn,
         {"msi"},
         {{"msi", msi(kCode32, "hostA")}},
         {},
         "",
         0,
         osQuery("hostA")},
        {"OsNodeTooLong",
         msn,
         {"msi", "os"},
         {{"msi", msi("XA", "hostA")}, {"os", rows({{kName65}})}},
         {},
         "026E@S@2@NODE@64",
         8,
         ""},
        {"OsNodeFits",
         msn,
         {"msi", "os"},
         {{"msi", msi("XA", "hostA")}, {"os", rows({{kName64}})}},
         {},
         "",
         0,
         "SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE='A'"},
        {"AgentNodeTooLong",
         node,
         {"h", "a"},
         {{"a", rows({{"m1", "Y", "1"}, {kName65, "Y", "1"}})}},
         nodeHost,
         "026E@S@2@NODE@64",
         8,
         ""},
        {"AgentNodeFits",
         node,
         {"h", "a"},
         {{"a", rows({{kName64, "Y", "1"}})}},
         nodeHost,
         "",
         0,
         "SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE='" + kName64 + "'"},
    };
}

class FieldBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(FieldBounds, OverlongNameIsRefused) {
    const BoundCase &c = GetParam();
    Script s;
    for (const auto &r : c.replies)
        s.replies.push_back(Reply{r, 0});
    // An accepted value lets the run go on past the replies the case names, so it needs something
    // more to answer the following requests.
    if (!c.nextStatement.empty()) {
        // Unusable answers from here on, so that the run ends soon after.
        for (int k = 0; k < 3; ++k)
            s.replies.push_back(Reply{"end", 0});
    }
    s.parse = c.parse;
    s.child = c.child;
    Transcript t = zeltest::runCommand(c.words, s);
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    if (c.nextStatement.empty()) {
        EXPECT_EQ(t.finalBuffer(), c.buffer) << t.describe();
        EXPECT_EQ(t.result(), c.result);
        ASSERT_FALSE(t.calls.empty());
        EXPECT_EQ(t.calls.back().processed, 'Y');
        // Each reply answers one statement, so equal counts mean the overlong value stopped the
        // run before another request was sent.
        EXPECT_EQ(t.statements.size(), c.replies.size()) << t.describe();
    } else {
        // The value fitted if the next statement was sent.
        ASSERT_GT(t.statements.size(), c.replies.size()) << t.describe();
        // Statements count from 0, so the one after the named replies has their number as its
        // index: with the single reply "msi" it is statement 1. The ASSERT before it keeps the
        // index in range.
        EXPECT_EQ(t.statements[c.replies.size()], c.nextStatement);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, FieldBounds, ::testing::ValuesIn(boundCases()),
                         [](const ::testing::TestParamInfo<BoundCase> &i) { return i.param.name; });

TEST(FieldBoundsCut, LongVersionIsCutToTwelve) {
    Script s;
    // Sixteen characters of version for a field that keeps twelve: 1234567890ABCDEF must come out
    // as 1234567890AB. A version is cut rather than refused, so the result is 0.
    s.parse["resp"] = rows({{"XA", "<NM>hostA</NM>", "Y", "1234567890ABCDEF", ""}});
    Transcript t = zeltest::runProbe(s, [](Probe &p) {
        agent_info *r = freshRecord(p);
        // The handler is called directly, without the first call that would have put the system
        // name into the record, so the test fills it in.
        std::snprintf(r->msn, sizeof r->msn, "A");
        char processed = 'N', send = 'N';
        int rc =
            PLUGIN_FN(p, processGetManagedSystemInfoQuery)("resp", p.request(), &send, &processed);
        p.note("rc", std::to_string(rc));
        p.note("version", r->version);
    });
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    EXPECT_EQ(note(t, "rc"), "0");
    EXPECT_EQ(note(t, "version"), "1234567890AB");
}

TEST(FieldBoundsCut, LongManagedSystemsListIsCut) {
    Rows many;
    // Built just as the handler should build it: the record's own name first, then a comma, a
    // space and the next name.
    std::string full = "msn";
    for (int k = 0; k < 1000; ++k) {
        // Adding 1000 gives every name ten characters, system1000 to system1999. With the
        // separator that is twelve per entry, 12003 in total, nearly twice what the field takes.
        std::string name = "system" + std::to_string(1000 + k);
        many.push_back({name});
        full += ", " + name;
    }
    Script s;
    s.parse["resp"] = rows(many);
    Transcript t = zeltest::runProbe(s, [](Probe &p) {
        agent_info *r = freshRecord(p);
        std::snprintf(r->msn, sizeof r->msn, "msn");
        char processed = 'N', send = 'N';
        int rc =
            PLUGIN_FN(p, processGetSystemsManagedByAgent)("resp", p.request(), &send, &processed);
        p.note("rc", std::to_string(rc));
        p.note("list", r->managedSystems);
        p.note("processed", std::string(1, processed));
    });
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    EXPECT_EQ(note(t, "rc"), "0");
    EXPECT_EQ(note(t, "processed"), "N");
    const std::string list = note(t, "list");
    EXPECT_LE(list.size(), 6400u);
    // The slack is one entry, so cutting inside a name or at the last whole one both pass. Whole
    // entries give 3 + 533 * 12 = 6399; one entry fewer gives 6387 and fails.
    EXPECT_GE(list.size(), 6400u - 12u) << "cut well before the field is full";
    // Compares only as many characters as the list has, so a shorter list passes if it matches
    // from the start, but one with names lost or reordered does not.
    EXPECT_EQ(full.compare(0, list.size(), list), 0) << "not a prefix of the whole list";
}

TEST(FieldBoundsCut, LongDeploymentParameterIsCutAtTheBuffer) {
    // Three times the capacity, so the parameter alone overflows the buffer whatever stands before
    // it.
    const std::string parm(3 * ZEL_REQUEST_CAPACITY, 'p');
    Script s;
    s.parse["resp"] = rows({{"19", "KZD0019E", parm}});
    Transcript t = zeltest::runProbe(s, [](Probe &p) {
        agent_info *r = freshRecord(p);
        std::snprintf(r->node, sizeof r->node, "osA");
        char **req = p.request();
        (*req)[0] = '\0';
        char processed = 'N', send = 'N';
        int rc = PLUGIN_FN(p, processRunAgentCommandQuery)("resp", req, &send, &processed);
        p.note("rc", std::to_string(rc));
        // strnlen stops at the capacity, so a missing terminator would read as the full capacity
        // instead of running on. One less means that the text fills the buffer and the last byte
        // ends it.
        p.note("length", std::to_string(strnlen(*req, ZEL_REQUEST_CAPACITY)));
        // Nine characters of key and count, then the first three of the parameter: the cut takes
        // the tail and leaves the key readable.
        p.note("head", std::string(*req, 12));
    });
    ASSERT_TRUE(t.failure.empty()) << "a write past the buffer? " << t.describe();
    EXPECT_EQ(note(t, "rc"), "9");
    EXPECT_EQ(note(t, "length"), std::to_string(ZEL_REQUEST_CAPACITY - 1));
    EXPECT_EQ(note(t, "head"), "021E@S@2@ppp");
}

}  // namespace
