// The statements on the node-status table, byte for byte, with the values of
// the current record escaped for the XML they travel in, the product-type
// clause and the authorisation check.
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_probe.h"
#include "run_assertions.h"
#include "scripted_host.h"
#include "zelagent.h"

namespace {

using zeltest::freshRecord;
using zeltest::kOsClause;
using zeltest::Probe;
using zeltest::Script;
using zeltest::Transcript;

using CheckedBuilder = int (*)(char **, char *, char *);
using AgentBuilder = void (*)(char **, char *);
using SystemsBuilder = void (*)(char **, char *, const char *);
using ClauseBuilder = void (*)(const char *, char **);

// Copies a value into a fixed-width record field together with its terminator, so the longest
// value that fits is one shorter than the field: 32 characters need at least 33 bytes. A longer
// one throws instead of being cut, since a shortened value would make the expected statement wrong
// for a reason that has nothing to do with the builder.
void put(char *field, size_t width, const std::string &value) {
    if (value.size() >= width) {
        throw std::length_error("test value wider than its record field: " + value);
    }
    std::memcpy(field, value.c_str(), value.size() + 1);
}
// The width comes from sizeof, so the field must be a true array member; for a pointer this would
// give the size of the pointer.
#define PUT(field, value) put(field, sizeof(field), value)

// Picks the plug-in function that runBuilder calls. A new value needs its own case in that switch;
// without one no builder runs and only the starting values are noted.
enum class Builder { NodeHostname, ManagedSystemInfo, AgentManagedSystemInfo, SystemsByAgent };

// The cases fill this by position, so the order of the members matters: {"M1", "N1", "h1", "XY",
// "T1"} sets msn to M1 and thruNode to T1. The first four go into the record, while thruNode is
// passed to its builder as an argument.
struct Values {
    std::string msn, node, hostname, agentCode, thruNode;
};

// Runs one builder on a fresh record holding the values and notes what it left.
void runBuilder(Probe &p, Builder builder, const Values &v) {
    agent_info *record = freshRecord(p);
    PUT(record->msn, v.msn);
    PUT(record->node, v.node);
    PUT(record->hostname, v.hostname);
    PUT(record->agentCode, v.agentCode);
    // The starting values differ from what a builder should write, so a 'Y' proves that it was
    // set. The two builders that return nothing and take no processed flag leave result at 0 and
    // processed at 'N', which lets one set of expectations serve all four.
    char send = 'N', processed = 'N';
    int result = 0;
    // Each symbol is looked up by name and called through the alias given as template argument, so
    // the alias has to match the function's real parameters and return type.
    switch (builder) {
        case Builder::NodeHostname:
            result =
                p.sym<CheckedBuilder>("setupGetNodeHostnameQuery")(p.request(), &send, &processed);
            break;
        case Builder::ManagedSystemInfo:
            result = p.sym<CheckedBuilder>("setupGetManagedSystemInfoQuery")(p.request(), &send,
                                                                             &processed);
            break;
        case Builder::AgentManagedSystemInfo:
            p.sym<AgentBuilder>("setupGetAgentManagedSystemInfoQuery")(p.request(), &send);
            break;
        case Builder::SystemsByAgent:
            p.sym<SystemsBuilder>("setupGetSystemsManagedByAgent")(p.request(), &send,
                                                                   v.thruNode.c_str());
            break;
    }
    // The outcome leaves the probe as text notes; the expectations are checked on the transcript
    // after the run, not in here.
    p.note("buffer", *p.request());
    p.note("result", std::to_string(result));
    p.note("send", std::string(1, send));
    p.note("processed", std::string(1, processed));
    p.note("query", std::to_string(*p.sym<int *>("m_currentQueryType")));
    // Read back from the record after the call, so that a builder which upper-cases the code in
    // place instead of in a copy is noticed.
    p.note("agentCode", record->agentCode);
}

// One builder call and the exact text expected of it. A null traceLabel only means that the trace
// is not checked for this case, not that nothing was traced.
struct StatementCase {
    const char *name;
    Builder builder;
    Values values;
    std::string statement;
    int query;
    const char *traceLabel;  // detail line "<label> = [statement]", or null
};

// Cases print as their names in test output.
void PrintTo(const StatementCase &c, std::ostream *out) {
    *out << c.name;
}

class Statement : public ::testing::TestWithParam<StatementCase> {};

TEST_P(Statement, IsWrittenWholeOverTheBuffer) {
    const StatementCase &c = GetParam();
    Script s;
    // Old text in the buffer makes the comparison below fail if a builder appends to it instead of
    // starting at the front.
    s.initialBuffer = "SELECT something the host sent before";
    Transcript t = zeltest::runProbe(s, [&](Probe &p) { runBuilder(p, c.builder, c.values); });
    ASSERT_RUN_CLEAN(t);
    EXPECT_EQ(t.notes["buffer"], c.statement);
    EXPECT_EQ(t.notes["result"], "0");
    EXPECT_EQ(t.notes["send"], "Y");
    // A builder that has a statement to send leaves processed at 'N'; 'Y' belongs to the refusals
    // tested further down.
    EXPECT_EQ(t.notes["processed"], "N");
    EXPECT_EQ(t.notes["query"], std::to_string(c.query));
    // The record keeps the code as it was given (only the statement is upper-cased).
    EXPECT_EQ(t.notes["agentCode"], c.values.agentCode);
    if (c.traceLabel != nullptr) {
        EXPECT_TRUE(t.traced(std::string(c.traceLabel) + " = [" + c.statement + "]"))
            << t.describe();
    }
}

// The managed-system cases compare the NODE column with msn, not with node: M1 appears in the
// statement and N1 does not. In escaped_msn the value it's' becomes it''s'', and the closing quote
// of the literal makes three quotes at the end.
INSTANTIATE_TEST_SUITE_P(
    Builders, Statement,
    ::testing::Values(
        StatementCase{"node_hostname",
                      Builder::NodeHostname,
                      {"M1", "N1", "h1", "XY", ""},
                      "SELECT HOSTADDR FROM VXSRV.INODESTS WHERE NODE='N1'" + kOsClause,
                      GET_NODE_HOSTNAME,
                      "GET_NODE_HOSTNAME QUERY"},
        StatementCase{
            "managed_system_info",
            Builder::ManagedSystemInfo,
            {"M1", "N1", "h1", "XY", ""},
            "SELECT PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED, THRUNODE FROM VXSRV.INODESTS "
            "WHERE NODE='M1'",
            GET_MANAGED_SYSTEM_INFO,
            nullptr},
        StatementCase{"agent_managed_system_info_lower_code",
                      Builder::AgentManagedSystemInfo,
                      {"M1", "N1", "h1", "vq", ""},
                      "SELECT NODE, VXONLINE, VERSION FROM VXSRV.INODESTS WHERE HOSTADDR LIKE "
                      "'*&lt;NM&gt;h1&lt;/NM&gt;*' AND PRODUCT = 'VQ'",
                      GET_AGENT_MANAGED_SYSTEM_INFO,
                      "GET_AGENT_MANAGED_SYSTEM_INFO QUERY"},
        StatementCase{"agent_managed_system_info_empty_hostname",
                      Builder::AgentManagedSystemInfo,
                      {"M1", "N1", "", "XY", ""},
                      "SELECT NODE, VXONLINE, VERSION FROM VXSRV.INODESTS WHERE HOSTADDR LIKE "
                      "'*&lt;NM&gt;&lt;/NM&gt;*' AND PRODUCT = 'XY'",
                      GET_AGENT_MANAGED_SYSTEM_INFO,
                      nullptr},
        StatementCase{"systems_managed_by_agent",
                      Builder::SystemsByAgent,
                      {"M1", "N1", "h1", "XY", "T1"},
                      "SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE='T1'",
                      GET_SYSTEMS_MANAGED_BY_AGENT,
                      nullptr},
        StatementCase{"empty_node",
                      Builder::NodeHostname,
                      {"M1", "", "h1", "XY", ""},
                      "SELECT HOSTADDR FROM VXSRV.INODESTS WHERE NODE=''" + kOsClause,
                      GET_NODE_HOSTNAME,
                      nullptr},
        // Values are written with quotes doubled and & < > as entities.
        StatementCase{
            "escaped_node",
            Builder::NodeHostname,
            {"M1", "O'Brien & <x>", "h1", "XY", ""},
            "SELECT HOSTADDR FROM VXSRV.INODESTS WHERE NODE='O''Brien &amp; &lt;x&gt;'" + kOsClause,
            GET_NODE_HOSTNAME,
            nullptr},
        StatementCase{
            "escaped_msn",
            Builder::ManagedSystemInfo,
            {"it's'", "N1", "h1", "XY", ""},
            "SELECT PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED, THRUNODE FROM VXSRV.INODESTS "
            "WHERE NODE='it''s'''",
            GET_MANAGED_SYSTEM_INFO,
            nullptr},
        StatementCase{"escaped_hostname_and_code",
                      Builder::AgentManagedSystemInfo,
                      {"M1", "N1", "a&b", "x'y", ""},
                      "SELECT NODE, VXONLINE, VERSION FROM VXSRV.INODESTS WHERE HOSTADDR LIKE "
                      "'*&lt;NM&gt;a&amp;b&lt;/NM&gt;*' AND PRODUCT = 'X''Y'",
                      GET_AGENT_MANAGED_SYSTEM_INFO,
                      nullptr},
        StatementCase{"escaped_thrunode",
                      Builder::SystemsByAgent,
                      {"M1", "N1", "h1", "XY", "t'<1>&"},
                      "SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE='t''&lt;1&gt;&amp;'",
                      GET_SYSTEMS_MANAGED_BY_AGENT,
                      nullptr}),
    [](const ::testing::TestParamInfo<StatementCase> &info) {
        // The case name becomes part of the test name, so it must be unique in the suite and
        // consist of letters, digits and underscores only.
        return std::string(info.param.name);
    });

// The two builders that ask for authorisation differ in what a refusal leaves in the send flag:
// the managed-system one ends with 'Y', the node-hostname one with the 'N' that runBuilder started
// from.
struct AuthorisationCase {
    const char *name;
    Builder builder;
    int authorization;
    char sendAfterRefusal;  // what sendSoapReq holds after a refusal
};

// Cases print as their names in test output.
void PrintTo(const AuthorisationCase &c, std::ostream *out) {
    *out << c.name;
}

class Refusal : public ::testing::TestWithParam<AuthorisationCase> {};

// Only the low 8 bits of the answer count. A refusal leaves "001E@S" as the
// whole buffer, processed 'Y', result 2 and the outstanding query as it was.
TEST_P(Refusal, Leaves001EAndKeepsTheQuery) {
    const AuthorisationCase &c = GetParam();
    Script s;
    // 0x100 and 0x200 are non-zero as a whole but have zero in their low 8 bits, so they must be
    // refused just like 0.
    s.authorization = c.authorization;
    s.initialBuffer = "SELECT something the host sent before";
    // The outstanding query is first set to a type that neither of the tested builders writes;
    // otherwise an overwritten value could look like a kept one.
    Transcript t = zeltest::runProbe(s, [&](Probe &p) {
        *p.sym<int *>("m_currentQueryType") = GET_SYSTEMS_MANAGED_BY_AGENT;
        runBuilder(p, c.builder, Values{"M1", "N1", "h1", "XY", ""});
    });
    ASSERT_RUN_CLEAN(t);
    EXPECT_EQ(t.authorizationCalls, 1);
    EXPECT_EQ(t.notes["buffer"], "001E@S");
    EXPECT_EQ(t.notes["result"], "2");
    EXPECT_EQ(t.notes["processed"], "Y");
    EXPECT_EQ(t.notes["send"], std::string(1, c.sendAfterRefusal));
    EXPECT_EQ(t.notes["query"], std::to_string(GET_SYSTEMS_MANAGED_BY_AGENT));
    // The node-hostname trace shows the buffer as the builder left it, so after a refusal the key
    // stands where the statement would be.
    if (c.builder == Builder::NodeHostname) {
        EXPECT_TRUE(t.traced("GET_NODE_HOSTNAME QUERY = [001E@S]")) << t.describe();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Builders, Refusal,
    ::testing::Values(
        AuthorisationCase{"managed_system_zero", Builder::ManagedSystemInfo, 0, 'Y'},
        AuthorisationCase{"managed_system_high_bits", Builder::ManagedSystemInfo, 0x100, 'Y'},
        AuthorisationCase{"node_hostname_zero", Builder::NodeHostname, 0, 'N'},
        AuthorisationCase{"node_hostname_high_bits", Builder::NodeHostname, 0x200, 'N'}),
    [](const ::testing::TestParamInfo<AuthorisationCase> &info) {
        return std::string(info.param.name);
    });

// The counterpart of the refusals: 0x101 has 1 in its low 8 bits, so the higher bit must not turn
// the answer into a refusal.
TEST(Authorisation, LowBitsAllow) {
    Script s;
    s.authorization = 0x101;
    Transcript t = zeltest::runProbe(s, [](Probe &p) {
        runBuilder(p, Builder::ManagedSystemInfo, Values{"M1", "N1", "h1", "XY", ""});
    });
    ASSERT_RUN_CLEAN(t);
    EXPECT_EQ(t.notes["result"], "0");
    EXPECT_EQ(t.notes["query"], std::to_string(GET_MANAGED_SYSTEM_INFO));
}

struct ClauseCase {
    const char *list;
    std::string appended;  // what the buffer "BASE" gets behind it
};

// The list is split at commas and empty entries are dropped, so ",WQ,,VQ," gives two products.
// Blanks are kept, as in ' VQ', each entry is escaped on its own, and a list without entries adds
// nothing, not even empty brackets.
TEST(ProductTypeClause, TableOfLists) {
    const std::vector<ClauseCase> cases = {
        {"WQ", " AND (PRODUCT = 'WQ')"},
        {"WQ,VQ,JQ", kOsClause},
        {",WQ,,VQ,", " AND (PRODUCT = 'WQ' OR PRODUCT = 'VQ')"},
        {"WQ, VQ", " AND (PRODUCT = 'WQ' OR PRODUCT = ' VQ')"},
        {"", ""},
        {",,,", ""},
        {"A'B,<C>", " AND (PRODUCT = 'A''B' OR PRODUCT = '&lt;C&gt;')"},
    };
    // All lists run in a single probe, so the notes carry the index k to keep the cases apart.
    Transcript t = zeltest::runProbe(Script{}, [&](Probe &p) {
        for (size_t k = 0; k < cases.size(); ++k) {
            // The buffer is reset for each list because the function appends; without this the
            // second result would still hold the first clause.
            std::strcpy(*p.request(), "BASE");
            // A writable copy including the terminator, hence the + 1. The function gets no string
            // literal, and a change it makes to the list can be seen afterwards.
            std::vector<char> list(cases[k].list, cases[k].list + std::strlen(cases[k].list) + 1);
            p.sym<ClauseBuilder>("appendProductTypesQuery")(list.data(), p.request());
            p.note("buffer" + std::to_string(k), *p.request());
            // Splitting in place by writing terminators over the commas would leave "WQ" here for
            // the list "WQ,VQ,JQ".
            p.note("list" + std::to_string(k), list.data());
        }
    });
    ASSERT_RUN_CLEAN(t);
    for (size_t k = 0; k < cases.size(); ++k) {
        EXPECT_EQ(t.notes["buffer" + std::to_string(k)], "BASE" + cases[k].appended)
            << "list [" << cases[k].list << "]";
        EXPECT_EQ(t.notes["list" + std::to_string(k)], cases[k].list) << "the list was changed";
    }
}

// Builds the expected text apart from the plug-in's own escaping. It works character by character
// in one pass, so the & of an entity it has just written is not escaped again: '<' gives "&lt;",
// not "&amp;lt;". It does not upper-case, so an agent code passed through it must have no
// lower-case letters.
std::string escaped(const std::string &value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\'':
                out += "''";
                break;
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Every field at its full width, every character one that needs escaping: each
// statement still comes out whole inside the host's buffer.
TEST(Statements, FullWidthEscapedValuesFitTheBuffer) {
    // Between them the fields cover all four special characters. 64 '&' grow to 320 characters and
    // 64 quotes to 128, while 32 '<' or '>' grow to 128 each. The agent code has no letters, so
    // upper-casing leaves it as it is.
    const Values v{std::string(64, '&'), std::string(64, '\''), std::string(32, '<'),
                   std::string(32, '>'), std::string(64, '&')};
    const std::vector<std::pair<Builder, std::string>> expected = {
        {Builder::NodeHostname,
         "SELECT HOSTADDR FROM VXSRV.INODESTS WHERE NODE='" + escaped(v.node) + "'" + kOsClause},
        {Builder::ManagedSystemInfo,
         "SELECT PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED, THRUNODE FROM VXSRV.INODESTS "
         "WHERE NODE='" +
             escaped(v.msn) + "'"},
        {Builder::AgentManagedSystemInfo,
         "SELECT NODE, VXONLINE, VERSION FROM VXSRV.INODESTS WHERE HOSTADDR LIKE '*&lt;NM&gt;" +
             escaped(v.hostname) + "&lt;/NM&gt;*' AND PRODUCT = '" + escaped(v.agentCode) + "'"},
        {Builder::SystemsByAgent,
         "SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE='" + escaped(v.thruNode) + "'"},
    };
    // Each builder runs in a new probe with the same values; those its statement does not use have
    // no effect on the expected text.
    for (const auto &e : expected) {
        Transcript t = zeltest::runProbe(Script{}, [&](Probe &p) { runBuilder(p, e.first, v); });
        ASSERT_RUN_CLEAN(t);
        // Comparing the whole text also catches a statement cut short at the end or in the middle
        // of an entity.
        EXPECT_EQ(t.notes["buffer"], e.second);
    }
}

}  // namespace
