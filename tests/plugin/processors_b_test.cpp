// The response processors called directly on a prepared record: host names from
// HOSTADDR values, the child-value path, the records made by the agent lookup,
// the managed-systems list and the release of parsed rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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
using zeltest::Rows;
using zeltest::rows;
using zeltest::Script;
using zeltest::Transcript;

// Looks for the text within single trace lines, so a part that spans two lines is not found.
bool tracedContaining(const Transcript &t, const std::string &part) {
    for (const auto &line : t.trace) {
        if (line.find(part) != std::string::npos)
            return true;
    }
    return false;
}

// Does the steps of freshRecord by hand, because the fill has to come between the allocation and
// the initialisation.
TEST(Processors, FreshRecordIsEmptyAndOffline) {
    Transcript t = zeltest::runProbe(Script{}, [](Probe &p) {
        agent_info **current = p.sym<agent_info **>("m_currentAgentInfo");
        *current = new agent_info;
        // Fills the record with a visible character first, so memory that happened to be zero
        // cannot pass for initialised fields.
        std::memset(*current, 'z', sizeof(agent_info));
        PLUGIN_FN(p, initAgentInfoStruct)();
        agent_info *r = *current;
        // Seven fields joined by six bars, so "||||||" means that every one of them is empty.
        p.note("texts", std::string(r->msn) + "|" + r->node + "|" + r->hostname + "|" +
                            r->hostaddr + "|" + r->version + "|" + r->managedSystems + "|" +
                            r->agentCode);
        p.note("online", std::string(1, r->online));
    });
    ASSERT_TRUE(t.failure.empty()) << t.failure;
    EXPECT_EQ(note(t, "texts"), "||||||");
    EXPECT_EQ(note(t, "online"), "N");
}

// When found is false the name column is not compared. An empty name with found true is a separate
// result: the markers are there with nothing between them.
struct HostaddrCase {
    const char *input;
    bool found;
    const char *name;
};

// The return code is 0 in every case, so the caller can tell a missing name only by the pointer
// staying null. The last case expects no name although a complete pair follows, because a closing
// marker stands before the first opening one.
TEST(Processors, HostNameIsTakenFromBetweenTheMarkers) {
    const std::vector<HostaddrCase> cases = {
        {"tcp:10.0.0.5:7100<NM>web01</NM>tail", true, "web01"},
        {"tcp:10.0.0.5:7100<NM></NM>", true, ""},
        {"tcp:10.0.0.5:7100", false, ""},
        {"tcp:10.0.0.5:7100<NM>web01", false, ""},
        {"</NM>tcp<NM>web01</NM>", false, ""},
    };
    Transcript t = zeltest::runProbe(Script{}, [&](Probe &p) {
        agent_info *r = freshRecord(p);
        auto fn = PLUGIN_FN(p, getHostnameFromHostaddrResponse);
        for (size_t i = 0; i < cases.size(); ++i) {
            const std::string n = std::to_string(i);
            // The function also writes the name into the current record. Resetting the field for
            // each case shows whether this call wrote it: a missing name leaves "keep", while an
            // empty pair of markers replaces it with "".
            SET(r->hostname, "keep");
            char *name = nullptr;
            p.note("rc" + n, std::to_string(fn(cases[i].input, &name)));
            p.note("found" + n, name ? "yes" : "no");
            if (name) {
                p.note("name" + n, name);
                // The returned name belongs to the caller and is released with free, so the
                // function has to allocate it with the malloc family.
                std::free(name);
            }
            p.note("record" + n, r->hostname);
        }
    });
    ASSERT_TRUE(t.failure.empty()) << t.failure;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string n = std::to_string(i);
        SCOPED_TRACE(cases[i].input);
        EXPECT_EQ(note(t, "rc" + n), "0");
        EXPECT_EQ(note(t, "found" + n), cases[i].found ? "yes" : "no");
        if (cases[i].found) {
            EXPECT_EQ(note(t, "name" + n), cases[i].name);
            EXPECT_EQ(note(t, "record" + n), cases[i].name);
        } else {
            EXPECT_EQ(note(t, "record" + n), "keep");
        }
    }
}

// When the child value NM of HOSTADDR can be read directly, it becomes the record's host name and
// the row parse is skipped. Neither flag changes, so no further request is asked for.
TEST(Processors, NodeHostNameFromChildValueNeedsNoRows) {
    Script s;
    s.child["resp"] = ChildAnswer{0, true, "hostC"};
    // Rows that would fail the lookup if they were read.
    s.parse["resp"] = rows({{"tcp:10.0.0.5:7100"}});
    Transcript t = zeltest::runProbe(s, [](Probe &p) {
        agent_info *r = freshRecord(p);
        SET(r->node, "N");
        char **req = p.request();
        std::strcpy(*req, "stale");
        char processed = 'N', send = 'N';
        int rc = PLUGIN_FN(p, processGetNodeHostnameQuery)("resp", req, &send, &processed, "004E");
        p.note("rc", std::to_string(rc));
        p.note("hostname", r->hostname);
        p.note("processed", std::string(1, processed));
        p.note("send", std::string(1, send));
    });
    ASSERT_TRUE(t.failure.empty()) << t.failure;
    EXPECT_EQ(note(t, "rc"), "0");
    EXPECT_EQ(note(t, "hostname"), "hostC");
    EXPECT_EQ(note(t, "processed"), "N");
    EXPECT_EQ(note(t, "send"), "N");
    // The trace line belongs to the row path, so its absence and the single parse call checked
    // next both show that the rows were not used.
    EXPECT_FALSE(tracedContaining(t, "hostaddr string = [")) << "rows were parsed";
    // Stops the test here if the count is wrong, since the lines below index the first call.
    ASSERT_EQ(t.parseCalls.size(), 1u) << t.describe();
    EXPECT_EQ(t.parseCalls[0].service, "parseChildValueFromSoapResponse");
    EXPECT_EQ(t.parseCalls[0].element, "HOSTADDR");
    EXPECT_EQ(t.parseCalls[0].child, "NM");
    EXPECT_EQ(t.parseCalls[0].response, "resp");
}

// Covers the fallback: the child parse fails, so the host name is cut from the markers inside the
// row's HOSTADDR value. Only the first row may fill the record; taking the second would leave "ZZ"
// and "other". The processor then prepares the next statement in the request buffer.
TEST(Processors, ManagedSystemRowFillsRecordWhenChildParseFails) {
    Script s;
    s.child["resp"] = ChildAnswer{3, false, ""};
    s.parse["resp"] = rows({{"XY", "tcp:10.0.0.5:7100<NM>o'k&x</NM>", "", "06.30.01", "rsv"},
                            {"ZZ", "<NM>other</NM>", "Y", "9", ""}});
    Transcript t = zeltest::runProbe(s, [](Probe &p) {
        agent_info *r = freshRecord(p);
        SET(r->msn, "A");
        int *query = p.sym<int *>("m_currentQueryType");
        *query = 1;
        char **req = p.request();
        char processed = 'N', send = 'N';
        int rc = PLUGIN_FN(p, processGetManagedSystemInfoQuery)("resp", req, &send, &processed);
        p.note("rc", std::to_string(rc));
        p.note("hostname", r->hostname);
        p.note("agentCode", r->agentCode);
        p.note("version", r->version);
        // Noted as a number because the expected value is the NUL character, which would not be
        // visible as text.
        p.note("online", std::to_string(static_cast<int>(r->online)));
        p.note("buffer", *req);
        p.note("query", std::to_string(*query));
        p.note("processed", std::string(1, processed));
        p.note("send", std::string(1, send));
    });
    ASSERT_TRUE(t.failure.empty()) << t.failure;
    EXPECT_EQ(note(t, "rc"), "0");
    EXPECT_EQ(note(t, "hostname"), "o'k&x");
    EXPECT_EQ(note(t, "agentCode"), "XY");
    EXPECT_EQ(note(t, "version"), "06.30.01");
    EXPECT_EQ(note(t, "online"), "0") << "an empty VXONLINE leaves the NUL character";
    // The name o'k&x is escaped twice over: the quote is doubled for SQL, and the ampersand and
    // the marker brackets become XML entities. The ampersands have to be replaced before the
    // brackets, or "&lt;" would turn into "&amp;lt;". The asterisks stand outside the markers, so
    // the pattern matches the name at any place in an address.
    EXPECT_EQ(note(t, "buffer"),
              "SELECT NODE, THRUNODE FROM VXSRV.INODESTS WHERE HOSTADDR LIKE "
              "'*&lt;NM&gt;o''k&amp;x&lt;/NM&gt;*' AND (PRODUCT = 'WQ' OR PRODUCT = 'VQ' OR "
              "PRODUCT = 'JQ')");
    // The query type moves from 1 to 2 together with the new statement, and send becomes "Y" while
    // processed stays "N".
    EXPECT_EQ(note(t, "query"), "2");
    EXPECT_EQ(note(t, "send"), "Y");
    EXPECT_EQ(note(t, "processed"), "N");
    bool sixColumns = false, childAsked = false;
    for (const auto &call : t.parseCalls) {
        // Each matching call overwrites its flag, so the last call of each service decides the
        // result.
        if (call.service == "parseSoapResponseIntoArray")
            sixColumns = call.columnCount == 6;
        if (call.service == "parseChildValueFromSoapResponse") {
            childAsked = call.element == "HOSTADDR" && call.child == "NM";
        }
    }
    EXPECT_TRUE(sixColumns) << t.describe();
    EXPECT_TRUE(childAsked) << t.describe();
}

// Parse code 5 with rows still fills the node from the first row, but the 5 is passed on to the
// caller. The same code without rows becomes 6, puts a message in the buffer and sets processed to
// "Y".
TEST(Processors, OsLookupTakesPartialAnswerLikeSuccess) {
    Script s;
    s.parse["partialNoRows"] = ParseAnswer{5, {}};
    s.parse["partialRows"] = ParseAnswer{5, {{"osA"}, {"osB"}}};
    s.parse["rows"] = rows({{"osC"}, {"osD"}});
    Transcript t = zeltest::runProbe(s, [](Probe &p) {
        agent_info *r = freshRecord(p);
        SET(r->msn, "A");
        auto fn = PLUGIN_FN(p, processGetManagedOSInfoQuery);
        char **req = p.request();
        for (const char *response : {"partialNoRows", "partialRows", "rows"}) {
            const std::string k = response;
            // Node, buffer and flags are reset for each response, since the record and the request
            // buffer are shared by the three calls and an old value could pass for a new one.
            SET(r->node, "none");
            (*req)[0] = '\0';
            char processed = 'N', send = 'N';
            p.note(k + ".rc", std::to_string(fn(response, req, &send, &processed, "022E")));
            p.note(k + ".node", r->node);
            p.note(k + ".buffer", *req);
            p.note(k + ".processed", std::string(1, processed));
        }
    });
    ASSERT_TRUE(t.failure.empty()) << t.describe();
    EXPECT_EQ(note(t, "partialNoRows.rc"), "6");
    // The code passed as the last argument comes back at the head of the buffer, followed by "@S".
    EXPECT_EQ(note(t, "partialNoRows.buffer"), "022E@S");
    EXPECT_EQ(note(t, "partialNoRows.processed"), "Y");
    EXPECT_EQ(note(t, "partialRows.rc"), "5");
    EXPECT_EQ(note(t, "partialRows.node"), "osA");
    EXPECT_EQ(note(t, "rows.rc"), "0");
    EXPECT_EQ(note(t, "rows.node"), "osC");
    EXPECT_EQ(note(t, "rows.buffer"), "");
    EXPECT_EQ(note(t, "rows.processed"), "N");
}

// The first row goes into the record that was current on entry, and each further row gets a record
// of its own. The vector holds pointers to them in row order, and the current pointer ends on the
// last one.
TEST(Processors, AgentLookupWithThreeRowsMakesThreeRecords) {
    Script s;
    s.parse["resp"] = rows({{"m1", "Y", "1"}, {"m2", "N", "2"}, {"m3", "Y", "3"}});
    Transcript t = zeltest::runProbe(s, [](Probe &p) {
        agent_info *first = freshRecord(p);
        SET(first->node, "N");
        SET(first->agentCode, "XY");
        // Set only on the entry record, to tell apart what later records inherit: node and agent
        // code are carried over, the host name is not.
        SET(first->hostname, "hostN");
        auto *vec = p.sym<std::vector<agent_info *> *>("m_AgentInfoVector");
        char **req = p.request();
        char processed = 'N', send = 'N';
        int rc = PLUGIN_FN(p, processGetAgentManagedSystemInfoQueryResponse)("resp", req, &send,
                                                                             &processed);
        p.note("rc", std::to_string(rc));
        p.note("size", std::to_string(vec->size()));
        // The size is noted before this return, so a wrong count is reported by the assertion
        // below and the indexing that follows is not reached.
        if (vec->size() != 3)
            return;
        // Addresses are compared inside the probe and only the answer is noted, because the
        // records exist there.
        p.note("firstIsEntryRecord", (*vec)[0] == first ? "yes" : "no");
        p.note("currentIsLast",
               *p.sym<agent_info **>("m_currentAgentInfo") == (*vec)[2] ? "yes" : "no");
        for (int i = 0; i < 3; ++i) {
            agent_info *r = (*vec)[i];
            p.note("r" + std::to_string(i), std::string(r->msn) + "|" + r->node + "|" +
                                                r->agentCode + "|" + r->hostname + "|" + r->online +
                                                "|" + r->version);
        }
        // Compares neighbours only; the different names m1 and m3 expected below show that the
        // first and third records differ too.
        p.note("distinct", (*vec)[1] != (*vec)[0] && (*vec)[2] != (*vec)[1] ? "yes" : "no");
        p.note("processed", std::string(1, processed));
    });
    ASSERT_TRUE(t.failure.empty()) << t.failure;
    EXPECT_EQ(note(t, "rc"), "0");
    ASSERT_EQ(note(t, "size"), "3");
    EXPECT_EQ(note(t, "firstIsEntryRecord"), "yes");
    EXPECT_EQ(note(t, "currentIsLast"), "yes");
    EXPECT_EQ(note(t, "distinct"), "yes");
    EXPECT_EQ(note(t, "r0"), "m1|N|XY|hostN|Y|1");
    EXPECT_EQ(note(t, "r1"), "m2|N|XY||N|2");
    EXPECT_EQ(note(t, "r2"), "m3|N|XY||Y|3");
    EXPECT_EQ(note(t, "processed"), "N");
}

// The list is built anew on each call, starting with the record's own msn and adding each row
// after a comma and a space, so rows a and b give "msn, a, b".
TEST(Processors, ManagedSystemsListIsRebuiltFromTheRows) {
    struct Case {
        const char *response;
        const char *list;
    };
    const std::vector<Case> cases = {
        {"two", "msn, a, b"},
        {"none", "msn"},
        {"broken", "msn"},
    };
    Script s;
    s.parse["two"] = rows({{"a"}, {"b"}});
    s.parse["none"] = rows({});
    // "broken" gets no entry in the script, whereas "none" has one with no rows; both must return
    // 0 and leave just the msn.
    Transcript t = zeltest::runProbe(s, [&](Probe &p) {
        agent_info *r = freshRecord(p);
        SET(r->msn, "msn");
        auto fn = PLUGIN_FN(p, processGetSystemsManagedByAgent);
        char **req = p.request();
        for (const Case &c : cases) {
            // Old text in the field shows that the list is replaced and not extended.
            SET(r->managedSystems, "stale, old");
            std::strcpy(*req, "kept");
            char processed = 'N', send = 'N';
            int rc = fn(c.response, req, &send, &processed);
            p.note(std::string(c.response) + ".rc", std::to_string(rc));
            p.note(std::string(c.response) + ".list", r->managedSystems);
            // Folds three checks into one answer: this processor must leave the request text and
            // both flags as they were.
            p.note(std::string(c.response) + ".untouched",
                   std::string(*req) == "kept" && processed == 'N' && send == 'N' ? "yes" : "no");
        }
    });
    ASSERT_TRUE(t.failure.empty()) << t.failure;
    for (const Case &c : cases) {
        const std::string k = c.response;
        EXPECT_EQ(note(t, k + ".rc"), "0") << k;
        EXPECT_EQ(note(t, k + ".list"), c.list) << k;
        EXPECT_EQ(note(t, k + ".untouched"), "yes") << k;
    }
}

// Checks the return code and that the calls come back at all. The probe does not free the arrays
// itself, since the function under test takes them over; that is why they and their texts come
// from malloc and strdup.
TEST(Processors, DeleteValuesArrayAcceptsNullEmptyAndHoles) {
    Transcript t = zeltest::runProbe(Script{}, [](Probe &p) {
        auto fn = PLUGIN_FN(p, deleteValuesArray);
        p.note("null", std::to_string(fn(nullptr, 0)));
        // With a null array the count must not be trusted: looping over four entries would read
        // through the null pointer.
        p.note("nullCounted", std::to_string(fn(nullptr, 4)));
        // The single entry is left unset on purpose of the count: with a count of 0 the function
        // must not read it.
        char **empty = static_cast<char **>(std::malloc(sizeof(char *)));
        p.note("zero", std::to_string(fn(empty, 0)));
        char **three = static_cast<char **>(std::malloc(3 * sizeof(char *)));
        three[0] = strdup("a");
        // A null entry between two texts must not end or break the loop over the three entries.
        three[1] = nullptr;
        three[2] = strdup("c");
        p.note("holes", std::to_string(fn(three, 3)));
    });
    ASSERT_TRUE(t.failure.empty()) << t.failure;
    EXPECT_EQ(note(t, "null"), "0");
    EXPECT_EQ(note(t, "nullCounted"), "0");
    EXPECT_EQ(note(t, "zero"), "0");
    EXPECT_EQ(note(t, "holes"), "0");
}

}  // namespace
