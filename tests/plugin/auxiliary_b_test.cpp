// The exported status checks that other callers use: the online test, the
// single-record agent lookup and the existence test.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plugin_probe.h"
#include "scripted_host.h"
#include "zelcli.h"

namespace {

using zeltest::freshRecord;
using zeltest::note;
using zeltest::ParseAnswer;
using zeltest::Probe;
using zeltest::Rows;
using zeltest::rows;
using zeltest::Script;
using zeltest::Transcript;

// One call of the online test: the response text, which also selects the scripted rows, then the
// expected return code and the expected online value.
struct OnlineCase {
    const char *response;
    int rc;
    int online;
};

// Only a value starting with a capital Y counts as online: "Yes" does, "y" and an empty value do
// not. A row that says offline still returns 0. Code 8 is kept for responses that yield no row at
// all.
TEST(AuxiliaryChecks, OnlineTestReadsTheFirstRowsColumn) {
    Script s;
    s.parse["Y"] = rows({{"sys", "Y", "1"}});
    s.parse["Yes"] = rows({{"sys", "Yes", "1"}});
    s.parse["N"] = rows({{"sys", "N", "1"}});
    s.parse["empty"] = rows({{"sys", "", "1"}});
    s.parse["lower"] = rows({{"sys", "y", "1"}});
    // The second row is online but must not matter, so the expected answer is 0.
    s.parse["secondRowOnline"] = rows({{"sys", "N", "1"}, {"sys2", "Y", "1"}});
    s.parse["noRows"] = rows({});
    // "unparsable" has no entry in the script on purpose: it stands for a response that cannot be
    // read, and must give the same result as one without rows.
    const std::vector<OnlineCase> cases = {
        {"Y", 0, 1},     {"Yes", 0, 1},    {"N", 0, 0},          {"empty", 0, 0},
        {"lower", 0, 0}, {"noRows", 8, 0}, {"unparsable", 8, 0}, {"secondRowOnline", 0, 0},
    };
    Transcript t = zeltest::runProbe(s, [&](Probe &p) {
        auto fn = PLUGIN_FN(p, isManagedSystemOnline);
        for (const OnlineCase &c : cases) {
            // Starts at 7, which is neither expected value, so a 0 in the cases with code 8 proves
            // that the function wrote it.
            int online = 7;
            // 3 is the number of columns per row and 1 the column to test, counted from 0: in
            // {"sys", "Y", "1"} that is "Y".
            int rc = fn(c.response, &online, 3, 1);
            p.note(std::string(c.response) + ".rc", std::to_string(rc));
            p.note(std::string(c.response) + ".online", std::to_string(online));
        }
    });
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    for (const OnlineCase &c : cases) {
        const std::string k = c.response;
        EXPECT_EQ(note(t, k + ".rc"), std::to_string(c.rc)) << k;
        EXPECT_EQ(note(t, k + ".online"), std::to_string(c.online)) << k;
    }
    // The column count given by the caller must reach the parser unchanged.
    for (const auto &call : t.parseCalls) {
        if (call.service == "parseSoapResponseIntoArray") {
            EXPECT_EQ(call.columnCount, 3);
        }
    }
}

// The first row sets msn, online and version in the current record. The second row is ignored, and
// the node and agent code set beforehand survive.
TEST(AuxiliaryChecks, SingleRecordLookupFillsFromTheFirstRow) {
    Script s;
    s.parse["rows"] = rows({{"m1", "Y", "06.30"}, {"m2", "N", "07.00"}});
    Transcript t = zeltest::runProbe(s, [](Probe &p) {
        agent_info *r = freshRecord(p);
        std::snprintf(r->agentCode, sizeof r->agentCode, "XY");
        std::snprintf(r->node, sizeof r->node, "N");
        auto *vec = p.sym<std::vector<agent_info *> *>("m_AgentInfoVector");
        // The record is already in the list before the lookup, so a size of 1 afterwards shows
        // that the lookup did not add it again.
        vec->push_back(r);
        char **req = p.request();
        // A marker in the request buffer: a successful lookup must leave it, and both flags, as
        // they were.
        std::snprintf(*req, 16, "kept");
        char processed = 'N', send = 'N';
        int rc =
            PLUGIN_FN(p, processGetAgentManagedSystemInfoQuery)("rows", req, &send, &processed);
        p.note("rc", std::to_string(rc));
        p.note("record", std::string(r->msn) + "|" + r->online + "|" + r->version + "|" + r->node +
                             "|" + r->agentCode);
        p.note("size", std::to_string(vec->size()));
        p.note("sameRecord", *p.sym<agent_info **>("m_currentAgentInfo") == r ? "yes" : "no");
        p.note("untouched",
               std::string(*req) == "kept" && processed == 'N' && send == 'N' ? "yes" : "no");
    });
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    EXPECT_EQ(note(t, "rc"), "0");
    // The fourth part, "N", is the node name set above and not an online flag. The flag is the "Y"
    // in second place.
    EXPECT_EQ(note(t, "record"), "m1|Y|06.30|N|XY");
    EXPECT_EQ(note(t, "size"), "1");
    EXPECT_EQ(note(t, "sameRecord"), "yes");
    EXPECT_EQ(note(t, "untouched"), "yes");
}

// No rows and an unreadable response are treated alike: result 9, a message key in the request
// buffer and processed set to 'Y'.
TEST(AuxiliaryChecks, SingleRecordLookupWithoutAgentLeavesItsKey) {
    Script s;
    s.parse["none"] = rows({});
    Transcript t = zeltest::runProbe(s, [](Probe &p) {
        agent_info *r = freshRecord(p);
        std::snprintf(r->agentCode, sizeof r->agentCode, "XY");
        auto fn = PLUGIN_FN(p, processGetAgentManagedSystemInfoQuery);
        char **req = p.request();
        for (const char *response : {"none", "unparsable"}) {
            // Written again for each response, so the key left by the first pass cannot make the
            // second one pass.
            std::snprintf(*req, 16, "stale");
            char processed = 'N', send = 'N';
            int rc = fn(response, req, &send, &processed);
            const std::string k = response;
            p.note(k + ".rc", std::to_string(rc));
            p.note(k + ".buffer", *req);
            p.note(k + ".processed", std::string(1, processed));
        }
    });
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    for (const char *k : {"none", "unparsable"}) {
        EXPECT_EQ(note(t, std::string(k) + ".rc"), "9") << k;
        // The key carries the record's agent code: "XY" set above reappears as its fourth part
        // between the @ signs.
        EXPECT_EQ(note(t, std::string(k) + ".buffer"), "013E@S@2@XY@HP") << k;
        EXPECT_EQ(note(t, std::string(k) + ".processed"), "Y") << k;
    }
}

// The answer is a yes or no and not a count: two rows still give 1. A response that cannot be
// parsed counts as not existing.
TEST(AuxiliaryChecks, ExistenceNeedsAtLeastOneRow) {
    Script s;
    s.parse["one"] = rows({{"x"}});
    s.parse["two"] = rows({{"x"}, {"y"}});
    s.parse["none"] = rows({});
    Transcript t = zeltest::runProbe(s, [](Probe &p) {
        auto fn = PLUGIN_FN(p, doesEntityExist);
        for (const char *r : {"one", "two", "none", "unparsable"}) {
            p.note(r, std::to_string(fn(r)));
        }
    });
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    EXPECT_EQ(note(t, "one"), "1");
    EXPECT_EQ(note(t, "two"), "1");
    EXPECT_EQ(note(t, "none"), "0");
    EXPECT_EQ(note(t, "unparsable"), "0");
}

}  // namespace
