// One action per agent and run against the real server: naming an agent's
// node and product, the agent together with a system it manages, one system
// twice, or systems of one agent, acts on the agent once and asks about it
// once; distinct agents of one product stay distinct; the node road asks no
// system's own look-up once its agent's answer named it.
#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "e2e_fixture.h"

namespace zel_e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Restarts agents through the real client, naming them in different ways, and compares the
// server's audit rows with an exact, ordered list, so that a second command to the same agent
// fails the test. A table of OnceCase rows feeds two parameterized tests, one forced with -f and
// one answering the question; both put the row's words straight after the command word. The other
// tests name several systems, read targets from a file, or add a second agent to the site before
// the server starts. The last one reads the client's trace to see which requests were sent, not
// only what was done.
struct OnceCase {
    const char *name;
    std::vector<std::string> words;  // after the command word
};

// GoogleTest finds this overload through the type's namespace and prints the case by its name when
// a test fails.
void PrintTo(const OnceCase &c, std::ostream *out) {
    *out << c.name;
}

// Each row comes down to the agent DB on node db01:VQ, so both tests can expect the same audit row
// and the same list of systems. The first row gives the type in lower case, while the audit is
// expected to say DB.
const OnceCase kOnce[] = {
    {"NodeAndType", {"-n", "db01:VQ", "-t", "db"}},
    {"SystemTwice", {"-m", "db01:DB", "db01:DB"}},
    {"AgentAndItsSystem", {"-m", "db01:DB", "ORDERS"}},
    {"SystemAndItsAgent", {"-m", "ORDERS", "db01:DB"}},
};

// The full stop and newline after ARCHIVE fix the end of the list, so a system named again after
// it would break the match.
const char *const kServed =
    "ZEL008I The command for agent DB on node db01:VQ was carried out. Managed systems served: "
    "db01:DB, ORDERS, BILLING, ARCHIVE.\n";

class OneActionPerAgent : public E2eTest, public ::testing::WithParamInterface<OnceCase> {};

TEST_P(OneActionPerAgent, ForcedRunRestartsTheAgentOnce) {
    ASSERT_TRUE(startServer(demoSite()));
    std::vector<std::string> args = {"restartagent"};
    args.insert(args.end(), GetParam().words.begin(), GetParam().words.end());
    args.push_back("-f");

    const RunOutcome run = remote(args);

    ASSERT_EQ(run.exitCode, 0) << describe(run);
    // The audited target is db01:DB in all four cases, even where ORDERS was typed first: once the
    // agent itself is named, the command goes out under its name.
    EXPECT_THAT(audit(), ElementsAre(succeeded("db01:DB", "db01:VQ", "DB", "RESTART")));
    EXPECT_THAT(run.out, HasSubstr(kServed)) << describe(run);
}

TEST_P(OneActionPerAgent, QuestionNamesTheAgentOnce) {
    ASSERT_TRUE(startServer(demoSite()));
    std::vector<std::string> args = {"restartagent"};
    args.insert(args.end(), GetParam().words.begin(), GetParam().words.end());

    // Without -f the client asks first, and "y\n" on its input is the answer.
    const RunOutcome run = remote(args, "y\n");

    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_THAT(run.out, HasSubstr("Restart the agents DB serving the managed systems db01:DB, "
                                   "ORDERS, BILLING, ARCHIVE? (y/n)"))
        << describe(run);
    // ARCHIVE closes the list, so a comma after it would mean that the agent's systems were listed
    // again.
    EXPECT_THAT(run.out, Not(HasSubstr("ARCHIVE, "))) << describe(run);
    EXPECT_THAT(audit(), ElementsAre(succeeded("db01:DB", "db01:VQ", "DB", "RESTART")));
}

INSTANTIATE_TEST_SUITE_P(Runs, OneActionPerAgent, ::testing::ValuesIn(kOnce),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(E2eTest, TwoSystemsOfOneAgentGetOneCommand) {
    ASSERT_TRUE(startServer(demoSite()));
    const RunOutcome run = remote({"restartagent", "-m", "ORDERS", "BILLING", "-f"});
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    // The agent was not named here, so the command carries the first system given, ORDERS, and
    // BILLING is only reported as served.
    EXPECT_THAT(audit(), ElementsAre(succeeded("ORDERS", "db01:VQ", "DB", "RESTART")));
    EXPECT_THAT(run.out, HasSubstr("Managed systems served: ORDERS, BILLING.\n")) << describe(run);
    EXPECT_THAT(run.out, HasSubstr("1 target: 1 done")) << describe(run);
}

TEST_F(E2eTest, ATargetsFileOfEveryDatabaseRestartsEachAgentOnce) {
    ASSERT_TRUE(startServer(demoSite()));
    const std::string targets = path("databases.txt");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the client opens it. Its first line is a remark and must not count as a target.
    std::ofstream(targets) << "# every database of the fleet\nORDERS\nBILLING\nARCHIVE\nQMPAY01\n";
    const RunOutcome run = remote({"restartagent", "-m", "@" + targets, "-f"});
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    // Four names give two rows, in file order: ORDERS stands for the three databases of one agent,
    // and QMPAY01 belongs to another.
    EXPECT_THAT(audit(), ElementsAre(succeeded("ORDERS", "db01:VQ", "DB", "RESTART"),
                                     succeeded("QMPAY01", "mq01:JQ", "QM", "RESTART")));
    EXPECT_THAT(run.out, HasSubstr("Managed systems served: ORDERS, BILLING, ARCHIVE.\n"))
        << describe(run);
}

TEST_F(E2eTest, TwoAgentsOfOneProductOnOneHostStayTwo) {
    nlohmann::json site = demoSite();
    // The loop takes each host by reference, because the added agent has to end up in the site
    // that is passed to startServer.
    for (auto &host : site.at("hosts")) {
        if (host.at("name") == "db01") {
            host["agents"].push_back({{"product", "DB"},
                                      {"node", "db01:DB2"},
                                      {"online", true},
                                      {"version", "08.01.02"},
                                      {"manages", {"SALES"}}});
        }
    }
    ASSERT_TRUE(startServer(site));
    const RunOutcome agents = remote({"restartagent", "-m", "db01:DB", "db01:DB2", "-f"});
    ASSERT_EQ(agents.exitCode, 0) << describe(agents);
    const RunOutcome systems = remote({"restartagent", "-m", "ORDERS", "SALES", "-f"});
    ASSERT_EQ(systems.exitCode, 0) << describe(systems);
    // Both runs write to the same audit, so the rows of the first come before those of the second.
    // The two agents share product DB and node db01:VQ and differ only in the target, so merging
    // by node and product alone would lose two of these four rows.
    EXPECT_THAT(audit(), ElementsAre(succeeded("db01:DB", "db01:VQ", "DB", "RESTART"),
                                     succeeded("db01:DB2", "db01:VQ", "DB", "RESTART"),
                                     succeeded("ORDERS", "db01:VQ", "DB", "RESTART"),
                                     succeeded("SALES", "db01:VQ", "DB", "RESTART")));
}

// The agent of three systems by node and type: the node's look-up, its agents,
// the agent's systems and the command; with the permission check, five
// requests.
TEST_F(E2eTest, TheNodeRoadAsksNoSystemsOfASystemItsAgentNamed) {
    ASSERT_TRUE(startServer(demoSite()));
    const RunOutcome run = remote({"restartagent", "-n", "db01:VQ", "-t", "DB", "-f"}, "",
                                  operatorLogin(), traceSettings());
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    std::vector<std::string> sent;
    std::istringstream lines(traceText());
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("sending [");
        if (at != std::string::npos) {
            // The marker is 9 characters long, and the length leaves out one more for the last
            // character of the line, the closing bracket. For "sending [abc]" at position 0 the
            // size is 13, so 13 - 0 - 10 = 3 characters are kept: "abc".
            sent.push_back(line.substr(at + 9, line.size() - at - 10));
        }
    }
    // The list is exact and ordered, so a separate look-up of ORDERS, BILLING or ARCHIVE would
    // show up as an extra element. The host pattern is compared as the trace holds it, with its
    // angle brackets still escaped as in XML.
    EXPECT_THAT(sent,
                ElementsAre("SELECT HOSTADDR FROM VXSRV.INODESTS WHERE NODE='db01:VQ' AND "
                            "(PRODUCT = 'WQ' OR PRODUCT = 'VQ' OR PRODUCT = 'JQ')",
                            "SELECT NODE, VXONLINE, VERSION FROM VXSRV.INODESTS WHERE HOSTADDR "
                            "LIKE '*&lt;NM&gt;db01&lt;/NM&gt;*' AND PRODUCT = 'DB'",
                            "SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE='db01:DB'",
                            "SELECT RETVAL, RETMSGID, RETMSGPARM FROM ZEL.ZELDPLY WHERE TARGETMSN "
                            "= 'db01:DB' AND NODEID = 'db01:VQ' AND PRODUCT = 'DB' AND COMMAND = "
                            "'RESTART'"))
        << traceText();
    EXPECT_THAT(audit(), ElementsAre(succeeded("db01:DB", "db01:VQ", "DB", "RESTART")));
}

}  // namespace
}  // namespace zel_e2e
