// The first call of a command run: reading the command line, refusing what
// cannot be run, and issuing the first lookup.
#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_probe.h"
#include "run_assertions.h"
#include "scripted_host.h"
#include "zelagent.h"

namespace {

using zeltest::kOsClause;
using zeltest::localScript;
using zeltest::Probe;
using zeltest::Rows;
using zeltest::Script;
using zeltest::Transcript;
using Words = std::vector<std::string>;

// The name goes in exactly as given, without change of case, so a test can see whether the plug-in
// altered what was typed.
std::string msiStatement(const std::string &msn) {
    return "SELECT PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED, THRUNODE FROM VXSRV.INODESTS "
           "WHERE "
           "NODE='" +
           msn + "'";
}

std::string nodeHostnameStatement(const std::string &node) {
    return "SELECT HOSTADDR FROM VXSRV.INODESTS WHERE NODE='" + node + "'" + kOsClause;
}

// True when the run did anything on the local machine.
bool actedLocally(const Transcript &t) {
    // Local operations are recorded under these service names. They appear only when the script
    // stands in for them, so a false result means little unless the run used localScript() or the
    // like.
    for (const char *service :
         {"Initialize_Tolven_Home", "startAgent", "stopAgent", "restartAgent"}) {
        if (!t.messagesOf(service).empty()) {
            return true;
        }
    }
    return false;
}

// One refused command line: the words after the program and command names, then the key and result
// expected.
struct RefusedCase {
    const char *name;
    Words words;
    std::string buffer;
    int result;
};

// Cases print as their names in test output.
void PrintTo(const RefusedCase &c, std::ostream *out) {
    *out << c.name;
}

class Refused : public ::testing::TestWithParam<RefusedCase> {};

// Command lines refused on the first call: the key in the buffer, processed
// 'Y', the result, and neither a statement nor any local action.
TEST_P(Refused, LeavesKeyAndDoesNothing) {
    const RefusedCase &c = GetParam();
    // Local operations are scripted here so that one started by mistake would be recorded and seen
    // by actedLocally().
    Transcript t = zeltest::runCommand(c.words, localScript());
    ASSERT_RUN_CLEAN(t);
    // Also guards calls[0] below: a refusal must end the run at once, with no continuation call.
    ASSERT_EQ(t.calls.size(), 1u) << t.describe();
    EXPECT_EQ(t.finalBuffer(), c.buffer);
    EXPECT_EQ(t.result(), c.result);
    EXPECT_EQ(t.calls[0].processed, 'Y');
    EXPECT_TRUE(t.statements.empty());
    EXPECT_FALSE(actedLocally(t)) << t.describe();
}

// One character over the widths for node and system names (64) and for types (32).
const std::string k65(65, 'n');
const std::string k33(33, 'T');

// Conflicts are refused in whichever order the options stand. A missing value echoes the option as
// typed, -n or --NODE, while an overlong value names the long form, even for -n. Two of the
// overlong cases put the bad word second, so it is not enough to check the first name or type.
INSTANTIATE_TEST_SUITE_P(
    FirstCall, Refused,
    ::testing::Values(
        RefusedCase{"systems_and_types", {"-m", "A", "-t", "XY"}, "010E@S", 1},
        RefusedCase{"systems_and_node", {"-m", "A", "-n", "N"}, "010E@S", 1},
        RefusedCase{"systems_types_and_node", {"-n", "N", "-t", "XY", "-m", "A"}, "010E@S", 1},
        RefusedCase{"node_alone", {"-n", "N"}, "002E@S", 1},
        RefusedCase{"nothing", {}, "002E@S", 1}, RefusedCase{"force_alone", {"-f"}, "002E@S", 1},
        // A node option with no word after it.
        RefusedCase{"node_last_short", {"-t", "XY", "-n"}, "024E@S@1@-n", 1},
        RefusedCase{"node_last_long_upper", {"-t", "XY", "--NODE"}, "024E@S@1@--NODE", 1},
        RefusedCase{"node_last_after_system", {"-m", "A", "--node"}, "024E@S@1@--node", 1},
        // Values longer than their record fields hold.
        RefusedCase{"node_too_long", {"-n", k65, "-t", "XY"}, "025E@S@2@--node@64", 1},
        RefusedCase{"system_too_long", {"-m", "A", k65}, "025E@S@2@--system@64", 1},
        RefusedCase{
            "type_too_long_node_road", {"-n", "N", "-t", "XY", k33}, "025E@S@2@--type@32", 1},
        RefusedCase{"type_too_long_local", {"-t", k33}, "025E@S@2@--type@32", 1}),
    [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

// A node without types cannot be looked up, so beside the refusal the host must not be told to
// send anything.
TEST(FirstCall, NoTargetLeavesSendSoapReqUntouched) {
    Transcript t = zeltest::runCommand({"-n", "N"}, Script{});
    ASSERT_RUN_CLEAN(t);
    ASSERT_EQ(t.calls.size(), 1u);
    EXPECT_EQ(t.calls[0].sendSoapReq, 'N');
}

// One accepted command line and the first statement it must lead to.
struct LookupCase {
    const char *name;
    Words words;
    std::string statement;
};

// Cases print as their names in test output.
void PrintTo(const LookupCase &c, std::ostream *out) {
    *out << c.name;
}

class FirstLookup : public ::testing::TestWithParam<LookupCase> {};

// The first lookup goes out with sendSoapReq 'Y', result 0, after one
// authorisation check; option words match ignoring case.
TEST_P(FirstLookup, IsLeftForTheHost) {
    const LookupCase &c = GetParam();
    Transcript t = zeltest::runCommand(c.words, localScript());
    ASSERT_RUN_CLEAN(t);
    ASSERT_EQ(t.calls.size(), 1u) << t.describe();
    EXPECT_EQ(t.result(), 0);
    EXPECT_EQ(t.calls[0].sendSoapReq, 'Y');
    // Anything but 'Y' will do here: what matters is that the run is not reported as finished
    // while its lookup is outstanding.
    EXPECT_NE(t.calls[0].processed, 'Y');
    ASSERT_EQ(t.statements.size(), 1u);
    EXPECT_EQ(t.statements[0], c.statement);
    // With no reply to hand back, the run stops after its first statement, which leaves one call
    // to examine.
    EXPECT_TRUE(t.repliesExhausted);
    EXPECT_EQ(t.authorizationCalls, 1);
    EXPECT_FALSE(actedLocally(t));
}

// The longest values still accepted, the counterparts of k65 and k33.
const std::string k64(64, 'n');
const std::string k32(32, 'T');

// Option words may be in any case, but system names keep theirs, as aB shows. Several systems give
// a statement for the first alone, and of two -N options the later one counts. The node statement
// does not mention the type, so an altered type would not show here.
INSTANTIATE_TEST_SUITE_P(
    FirstCall, FirstLookup,
    ::testing::Values(
        LookupCase{"system", {"-m", "A"}, msiStatement("A")},
        LookupCase{"system_upper", {"-M", "A"}, msiStatement("A")},
        LookupCase{"system_long_upper", {"--SYSTEM", "A", "B"}, msiStatement("A")},
        LookupCase{"system_kept_as_typed", {"--system", "aB"}, msiStatement("aB")},
        LookupCase{"system_with_force", {"-m", "A", "--FORCE"}, msiStatement("A")},
        LookupCase{"node_and_type", {"-n", "N", "-t", "XY"}, nodeHostnameStatement("N")},
        LookupCase{"node_upper", {"--NODE", "N", "--TYPE", "xy"}, nodeHostnameStatement("N")},
        LookupCase{
            "later_node_wins", {"-n", "N1", "-t", "XY", "-N", "N2"}, nodeHostnameStatement("N2")},
        LookupCase{"system_of_64", {"-m", k64}, msiStatement(k64)},
        LookupCase{"node_of_64", {"-n", k64, "-t", "XY"}, nodeHostnameStatement(k64)},
        LookupCase{"type_of_32", {"-n", "N", "-t", k32}, nodeHostnameStatement("N")}),
    [](const ::testing::TestParamInfo<LookupCase> &info) { return std::string(info.param.name); });

TEST(FirstCall, TypeOf32IsLookedUpWhole) {
    // The node's host name comes back; the agent lookup then names the whole type.
    Script s;
    // The lookup of N is answered with host h1, which must turn up in the second statement; that
    // one is also the first to carry the type.
    s.child["hostaddr of N"] = {0, true, "h1"};
    s.replies = {{"hostaddr of N", 0}};
    Transcript t = zeltest::runCommand({"-n", "N", "-t", std::string(32, 't')}, s);
    ASSERT_RUN_CLEAN(t);
    ASSERT_EQ(t.statements.size(), 2u) << t.describe();
    // Typed as 32 small letters, sent as 32 capitals: the type is upper-cased and nothing is cut
    // off at the widest length.
    EXPECT_EQ(t.statements[1],
              "SELECT NODE, VXONLINE, VERSION FROM VXSRV.INODESTS WHERE HOSTADDR LIKE "
              "'*&lt;NM&gt;h1&lt;/NM&gt;*' AND PRODUCT = '" +
                  std::string(32, 'T') + "'");
}

TEST(FirstCall, UnauthorisedUserOnEitherRoad) {
    Script s;
    // The user check answers 0, which refuses. Both roads must then stop on the first call with
    // result 2, before a lookup is sent.
    s.authorization = 0;
    Transcript bySystem = zeltest::runCommand({"-m", "A"}, s);
    ASSERT_RUN_CLEAN(bySystem);
    ASSERT_EQ(bySystem.calls.size(), 1u);
    EXPECT_EQ(bySystem.result(), 2);
    EXPECT_EQ(bySystem.finalBuffer(), "001E@S");
    EXPECT_EQ(bySystem.calls[0].processed, 'Y');

    Transcript byNode = zeltest::runCommand({"-n", "N", "-t", "XY"}, s);
    ASSERT_RUN_CLEAN(byNode);
    ASSERT_EQ(byNode.calls.size(), 1u);
    EXPECT_EQ(byNode.result(), 2);
    EXPECT_EQ(byNode.finalBuffer(), "001E@S");
    EXPECT_EQ(byNode.calls[0].processed, 'Y');
    EXPECT_EQ(byNode.calls[0].sendSoapReq, 'N');
}

TEST(FirstCall, TypesAloneRunLocallyWithoutTheServer) {
    Script s = localScript();
    // Without a force option the local road asks first, so the script has to supply the yes.
    s.stdinText = "y\n";
    Transcript t = zeltest::runCommand({"-t", "XY"}, s);
    ASSERT_RUN_CLEAN(t);
    ASSERT_EQ(t.calls.size(), 1u);
    EXPECT_EQ(t.calls[0].processed, 'Y');
    EXPECT_TRUE(t.statements.empty());
    EXPECT_EQ(t.messagesOf("restartAgent").size(), 1u) << t.describe();
}

TEST(FirstCall, TypesAloneUseTheRealAgentControlWhenNotScripted) {
    // Without an installation home the real library cannot act: "017E" for the
    // type, no local operation, result 9 (the target cannot be acted on).
    Script s;
    s.env["TOLVENHOME"] = "";
    Transcript t = zeltest::runCommand({"-t", "XY", "-f"}, s);
    // The script is a plain one, so the calls reach the real library and are not recorded. With -f
    // there is no question, and the messages are just the announcement and the failure.
    ASSERT_RUN_CLEAN(t);
    EXPECT_EQ(t.result(), 9);
    EXPECT_FALSE(actedLocally(t)) << "calls were recorded although not scripted";
    auto shown = t.messagesOf("displayMsg");
    ASSERT_EQ(shown.size(), 2u) << t.describe();
    EXPECT_EQ(shown[0].key, "007I");
    EXPECT_EQ(shown[1].key, "017E");
    EXPECT_EQ(shown[1].params, (Words{"XY", "TOLVENHOME"}));
}

TEST(FirstCall, ForceMatchesIgnoringCase) {
    // No prompt, nothing read: the type is acted on at once.
    for (const char *force : {"-f", "-F", "--force", "--FORCE"}) {
        Transcript t = zeltest::runCommand({"-t", "XY", force}, localScript());
        ASSERT_RUN_CLEAN(t);
        auto keys = t.keys();
        // 018I is the question on the local road. With it absent, the single restart shows that
        // the run went straight on.
        EXPECT_EQ(std::count(keys.begin(), keys.end(), "018I"), 0) << force;
        EXPECT_EQ(t.messagesOf("restartAgent").size(), 1u) << force << "\n" << t.describe();
    }
}

TEST(FirstCall, TracesTheWordsFromThirdOn) {
    Transcript t = zeltest::runCommand({"-m", "A", "--force"}, Script{});
    ASSERT_RUN_CLEAN(t);
    // The words must follow this heading directly and in order, so they are read by their distance
    // from it. The bounds check comes first because head + 3 indexes the trace.
    int head = t.traceIndex("cmd line parms:");
    ASSERT_GE(head, 0) << t.describe();
    ASSERT_LT(static_cast<size_t>(head + 3), t.trace.size());
    EXPECT_EQ(t.trace[head + 1], "   arg = [-m]");
    EXPECT_EQ(t.trace[head + 2], "   arg = [A]");
    EXPECT_EQ(t.trace[head + 3], "   arg = [--force]");
    // The first two words, program and command name, are not parameters and must not be listed.
    EXPECT_FALSE(t.traced("   arg = [zelcli]"));
    EXPECT_FALSE(t.traced("   arg = [restartagent]"));
}

using Driver = int (*)(int, char *[], char **, const char *, int, int *, char *, char *, int,
                       const char *);

// Calls the driver once, as the host's first call, from inside a probe.
int firstCall(Probe &p, Words words, char *processed, char *sendSoapReq) {
    static std::vector<std::string> line;  // the plug-in may keep pointers into argv
    line = {"zelcli", "restartagent"};
    line.insert(line.end(), words.begin(), words.end());
    // The pointers lead into the strings of line, so they are collected only after line is
    // complete; adding words later could move the strings. Clearing first drops pointers left from
    // an earlier use.
    static std::vector<char *> argv;
    argv.clear();
    for (auto &w : line) {
        argv.push_back(&w[0]);
    }
    // Ends the array with null, as for main. The count passed comes from line and leaves this
    // entry out: -m a1 B2 gives 5 words and 6 pointers.
    argv.push_back(nullptr);
    int continuation = 0;
    // The function is found by name and cast to Driver, so the compiler cannot check the
    // signature; Driver has to be kept in step with it by hand. The null and 0 after the buffer
    // mean that there is no reply yet.
    return p.sym<Driver>("runAgentCommand")(static_cast<int>(line.size()), argv.data(), p.request(),
                                            nullptr, 0, &continuation, processed, sendSoapReq,
                                            RESTART, "tevrestartagentErr.xml");
}

// Puts a bar between values, so a1 and B2 give "a1|B2", and one comparison covers number, order
// and spelling. An empty array gives an empty string.
std::string joined(ZEL::Array<ZEL::String> &values) {
    std::string out;
    for (unsigned k = 0; k < values.getSize(); ++k) {
        ZEL::CharStar text = values[k].c_str();
        out += (k ? "|" : "") + std::string(static_cast<char *>(text));
    }
    return out;
}

// Reads the plug-in's own variables after one call, by symbol name. The type given to sym must
// match the real variable, since a lookup by name checks nothing.
TEST(FirstCallState, SystemsRoadTakesTheFirstName) {
    Transcript t = zeltest::runProbe(Script{}, [](Probe &p) {
        char processed = 'N', send = 'N';
        p.note("result", std::to_string(firstCall(p, {"-m", "a1", "B2"}, &processed, &send)));
        p.note("msnArray", joined(*p.sym<ZEL::Array<ZEL::String> *>("m_msnArray")));
        // Expected to be 1: a1 at index 0 has been taken and B2 is next.
        p.note("msnIdx", std::to_string(*p.sym<uint32_t *>("m_msnArrayIdx")));
        p.note("query", std::to_string(*p.sym<int *>("m_currentQueryType")));
        agent_info *record = *p.sym<agent_info **>("m_currentAgentInfo");
        // A missing record becomes a visible note instead of a null access that would end the
        // probe.
        p.note("msn", record ? record->msn : "(no record)");
        p.note("node", record ? record->node : "(no record)");
        p.note("online", record ? std::string(1, record->online) : "");
        // Still 0 after the first call: the record is current but not yet in the list, as its
        // lookup has not been answered.
        p.note("vector",
               std::to_string(p.sym<std::vector<agent_info *> *>("m_AgentInfoVector")->size()));
    });
    ASSERT_RUN_CLEAN(t);
    EXPECT_EQ(t.notes["result"], "0");
    EXPECT_EQ(t.notes["msnArray"], "a1|B2");
    EXPECT_EQ(t.notes["msnIdx"], "1");
    EXPECT_EQ(t.notes["query"], std::to_string(GET_MANAGED_SYSTEM_INFO));
    EXPECT_EQ(t.notes["msn"], "a1");
    EXPECT_EQ(t.notes["node"], "");
    EXPECT_EQ(t.notes["online"], "N");
    EXPECT_EQ(t.notes["vector"], "0");
}

// The node road fills the record from the command line: node N1 and the first type. Both types are
// stored in capitals, ab as AB and Cd as CD, and the index 1 leaves CD for later.
TEST(FirstCallState, NodeRoadTakesTheFirstTypeUpperCased) {
    Transcript t = zeltest::runProbe(Script{}, [](Probe &p) {
        char processed = 'N', send = 'N';
        // The types stand ahead of -n here, so the list has to end at the next option and not
        // swallow N1.
        p.note("result", std::to_string(firstCall(p, {"-t", "ab", "Cd", "-n", "N1", "-f"},
                                                  &processed, &send)));
        p.note("types", joined(*p.sym<ZEL::Array<ZEL::String> *>("m_agentTypeArray")));
        p.note("typeIdx", std::to_string(*p.sym<uint32_t *>("m_agentTypeArrayIdx")));
        p.note("force", std::to_string(*p.sym<int *>("m_forceFlag")));
        p.note("query", std::to_string(*p.sym<int *>("m_currentQueryType")));
        agent_info *record = *p.sym<agent_info **>("m_currentAgentInfo");
        p.note("agentCode", record ? record->agentCode : "(no record)");
        p.note("node", record ? record->node : "(no record)");
    });
    ASSERT_RUN_CLEAN(t);
    EXPECT_EQ(t.notes["result"], "0");
    EXPECT_EQ(t.notes["types"], "AB|CD");
    EXPECT_EQ(t.notes["typeIdx"], "1");
    EXPECT_EQ(t.notes["force"], "1");
    EXPECT_EQ(t.notes["query"], std::to_string(GET_NODE_HOSTNAME));
    EXPECT_EQ(t.notes["agentCode"], "AB");
    EXPECT_EQ(t.notes["node"], "N1");
}

}  // namespace
