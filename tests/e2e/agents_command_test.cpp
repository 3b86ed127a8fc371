// zelcli agents against the real zelsim over HTTP: every row of the site with
// its fields, each filter giving exactly its rows, hostile patterns giving
// rows or nothing, a viewer listing, a fleet read in pages, and the listing
// piped into restartagent -m @- -f acting on exactly the names it gave.
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

#include "e2e_fixture.h"
#include "json_schema_check.h"

namespace zel_e2e {
namespace {

using ::testing::HasSubstr;

// One row of VXSRV.INODESTS as the site file describes it.
struct Row {
    // The order of the fields matters: the brace initialisers below fill them by position.
    // thruNode is the hub for a host's own agent and the managing agent's node for a system it
    // manages.
    std::string node, product, host, version, thruNode;
    bool online;
    // This is the order in which the listing is expected to come. It looks at two fields only,
    // whereas equality compares all six, so a row in the right place with a wrong version still
    // fails.
    bool operator<(const Row &o) const {
        return std::tie(node, thruNode) < std::tie(o.node, o.thruNode);
    }
    bool operator==(const Row &o) const {
        return node == o.node && product == o.product && host == o.host && version == o.version &&
               thruNode == o.thruNode && online == o.online;
    }
};

// With this operator gtest prints rows as readable text when a comparison of listings fails.
std::ostream &operator<<(std::ostream &out, const Row &row) {
    return out << row.node << " " << row.product << " " << row.host << " "
               << (row.online ? "online" : "offline") << " " << row.version << " " << row.thruNode;
}

// Works out the expected listing from the site's JSON alone, without asking the server: one row
// for each agent, then one for each system it manages.
std::vector<Row> rowsOfSite(const nlohmann::json &site) {
    std::vector<Row> rows;
    for (const auto &host : site.at("hosts")) {
        for (const auto &agent : host.at("agents")) {
            const Row own{agent.at("node"),    agent.at("product"), host.at("name"),
                          agent.at("version"), site.at("hub"),      agent.at("online")};
            rows.push_back(own);
            // An agent without "manages" gets an empty array here, and so adds no rows beyond its
            // own.
            for (const auto &managed : agent.value("manages", nlohmann::json::array())) {
                // A managed system starts as a copy of its agent's row and so takes over host,
                // product, version and state unless its entry says otherwise.
                Row row = own;
                row.thruNode = own.node;
                if (managed.is_string()) {
                    row.node = managed;
                } else {
                    // In the object form only the node is required, and at() throws if it is
                    // absent. The other values fall back to the agent's: ARCHIVE can be offline
                    // under db01:DB, which is online.
                    row.node = managed.at("node");
                    row.product = managed.value("product", own.product);
                    row.online = managed.value("online", own.online);
                    row.version = managed.value("version", own.version);
                }
                rows.push_back(row);
            }
        }
    }
    // The comparison is by byte, so capitals come before small letters: ORDERS stands before
    // db01:DB.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// copy_if keeps the order of its input, so rows filtered from the sorted list need no sorting
// again before they are compared.
std::vector<Row> where(const std::vector<Row> &rows, const std::function<bool(const Row &)> &keep) {
    std::vector<Row> kept;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(kept), keep);
    return kept;
}

// The agent records of a JSON listing, in the order given.
std::vector<Row> listed(const RunOutcome &run) {
    std::vector<Row> rows;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        // A line that is not JSON makes parse throw, which fails the test.
        const nlohmann::json record = nlohmann::json::parse(line);
        // Lines without a "record" member, or with another kind of record, are passed over, so
        // only agents are compared.
        if (record.value("record", "") == "agent") {
            rows.push_back({record.at("node"), record.at("product"), record.at("host"),
                            record.at("version"), record.at("thruNode"), record.at("online")});
        }
    }
    return rows;
}

// A final newline does not add an empty line, and empty text gives no lines at all, so the size is
// the number of names or rows printed.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    return out;
}

class AgentsCommand : public E2eTest {
  protected:
    RunOutcome agents(std::vector<std::string> words, const Login &login = operatorLogin()) {
        // The words are taken by value, so the command word can be put in front without changing
        // the caller's list.
        words.insert(words.begin(), "agents");
        return remote(words, "", login);
    }
};

TEST_F(AgentsCommand, ListsEveryRowOfTheSiteAndExactlyTheRowsOfEachFilter) {
    const nlohmann::json site = demoSite();
    ASSERT_TRUE(startServer(site));
    const std::vector<Row> all = rowsOfSite(site);
    // Fixes the size of the demonstration site, on which the counts in the tests below rest: 12
    // rows here, 12 names for "*", and 4,212 in the large fleet.
    ASSERT_EQ(all.size(), 12u);

    const RunOutcome json = agents({"--output", "json"});
    ASSERT_EQ(json.exitCode, 0) << describe(json);
    EXPECT_EQ(jsonOutputViolation(json.out), "");
    // Vectors are compared, so the order of the listing counts as well as its rows.
    EXPECT_EQ(listed(json), all);

    // Each case states a filter twice: as zelcli's words and as a C++ predicate over the expected
    // rows, which does not depend on how the server matches. The cases "db,qm" and "WEB0?" also
    // show that capitals and small letters match each other.
    struct Case {
        std::vector<std::string> words;
        std::function<bool(const Row &)> keep;
    };
    const std::vector<Case> cases = {
        {{"--product", "DB"}, [](const Row &r) { return r.product == "DB"; }},
        {{"--product", "db,qm"},
         [](const Row &r) { return r.product == "DB" || r.product == "QM"; }},
        {{"--host", "db*"}, [](const Row &r) { return r.host.rfind("db", 0) == 0; }},
        {{"--host", "WEB0?"}, [](const Row &r) { return r.host == "web01"; }},
        {{"--offline"}, [](const Row &r) { return !r.online; }},
        {{"--online", "--product", "VQ"},
         [](const Row &r) { return r.online && r.product == "VQ"; }},
        {{"--node", "*:?Q"},
         [](const Row &r) {
             // The pattern asks for a colon, any one character and a final Q. In web01:VQ, of 8
             // characters, index 5 is the colon and index 7 the Q. The length test comes first so
             // that n - 3 cannot wrap below zero.
             const size_t n = r.node.size();
             return n >= 3 && r.node[n - 3] == ':' && r.node[n - 1] == 'Q';
         }},
        {{"--managed-by", "db01:DB"}, [](const Row &r) { return r.thruNode == "db01:DB"; }},
    };
    for (const Case &c : cases) {
        std::vector<std::string> words = c.words;
        words.insert(words.end(), {"--output", "json"});
        const RunOutcome run = agents(words);
        EXPECT_EQ(run.exitCode, 0) << c.words[0] << describe(run);
        const std::vector<Row> expected = where(all, c.keep);
        // Guards against a case that passes because nothing matches on either side.
        EXPECT_FALSE(expected.empty()) << c.words[0];
        EXPECT_EQ(listed(run), expected) << c.words[0] << " " << c.words[1];
    }

    // On a terminal or not, the text form is a table under a header.
    const RunOutcome table = agents({"--product", "DB"});
    ASSERT_EQ(table.exitCode, 0) << describe(table);
    // The whole text is compared, spacing included. A column is as wide as its longest entry plus
    // two spaces: NODE is padded to 9 for the 7 characters of db01:DB.
    EXPECT_EQ(lines(table.out),
              (std::vector<std::string>{"NODE     PRODUCT  HOST  STATE    VERSION   THROUGH",
                                        "ARCHIVE  DB       db01  offline  08.01.02  db01:DB",
                                        "BILLING  DB       db01  online   08.01.02  db01:DB",
                                        "ORDERS   DB       db01  online   08.01.02  db01:DB",
                                        "db01:DB  DB       db01  online   08.01.02  HUB_zelsim"}));
    EXPECT_EQ(table.err, "");
}

TEST_F(AgentsCommand, HostilePatternsGiveRowsOrNothingNeverAServerError) {
    ASSERT_TRUE(startServer(demoSite()));
    for (const std::string pattern : {"'", "%", "_", "\\", "*'--", "' OR ''='", "*\\*", "<NM>*",
                                      "*&amp;*", "%' OR NODE LIKE '*"}) {
        // Each pattern goes through all three options that take one. % and _ are wildcards in
        // SQL's LIKE but plain characters here, so a % passed through unescaped would list rows
        // where none are expected.
        for (const char *option : {"--node", "--host", "--managed-by"}) {
            const RunOutcome run = agents({option, pattern, "--output", "names"});
            EXPECT_EQ(run.exitCode, 0) << option << " " << pattern << describe(run);
            EXPECT_EQ(run.out, "") << option << " " << pattern;
            EXPECT_EQ(run.err, "") << option << " " << pattern;
        }
    }
    // A pattern that means "anything" is all rows, whatever the quotes around.
    const RunOutcome star = agents({"--node", "*", "--output", "names"});
    EXPECT_EQ(lines(star.out).size(), 12u) << describe(star);
    // Listing leaves no trace in the audit, and neither did any of the patterns.
    EXPECT_EQ(audit().size(), 0u);
}

TEST_F(AgentsCommand, AViewerMayListThoughNotControlAgents) {
    ASSERT_TRUE(startServer(demoSite()));
    const RunOutcome run = agents({"--managed-by", "db01:DB", "--output", "names"}, viewerLogin());
    EXPECT_EQ(run.exitCode, 0) << describe(run);
    // The three systems managed by db01:DB, without db01:DB itself, whose own row goes through the
    // hub.
    EXPECT_EQ(run.out, "ARCHIVE\nBILLING\nORDERS\n");

    // The same user with a wrong password is refused with 68 and gets no rows, so the listing
    // above did depend on the login.
    Login wrong = viewerLogin();
    wrong.password = "not-the-password";
    const RunOutcome refused = agents({}, wrong);
    EXPECT_EQ(refused.exitCode, 68) << describe(refused);
    EXPECT_EQ(refused.out, "");
}

TEST_F(AgentsCommand, TheNamesPipedIntoRestartagentAreExactlyTheAgentsRestarted) {
    nlohmann::json site = demoSite();
    // Two more hosts, each with an offline database agent that manages nothing.
    addOfflineDatabaseHost(site, "db02", "tcp:10.0.1.2:7100");
    addOfflineDatabaseHost(site, "db03", "tcp:10.0.1.3:7100");
    ASSERT_TRUE(startServer(site));

    const RunOutcome names = agents({"--product", "DB", "--offline", "--output", "names"});
    ASSERT_EQ(names.exitCode, 0) << describe(names);
    // Two of the names come from the hosts just added and one from the demonstration site, so the
    // pipeline below has targets of both kinds.
    EXPECT_EQ(names.out, "ARCHIVE\ndb02:DB\ndb03:DB\n");

    // The pipeline itself, in a shell.
    Environment env = baseEnvironment();
    // Login and server go in through the environment, so both zelcli processes of the pipeline get
    // them without options on either command line.
    env["ZEL_USER"] = kOperatorUser;
    env["ZEL_PASSWORD"] = kOperatorPassword;
    env["ZEL_SERVER"] = server_.url();
    const std::string zelcli = ZEL_E2E_ZELCLI;
    // The program's path is passed as $0, so the script need not quote it itself. Without pipefail
    // the status would be that of restartagent alone, and a failed listing would go unnoticed. The
    // second command takes its targets from standard input.
    const RunOutcome pipeline =
        runChild("/bin/bash",
                 {"-c",
                  "set -o pipefail; \"$0\" agents --product DB --offline --output names | "
                  "\"$0\" restartagent -m @- -f",
                  zelcli},
                 env, "", 30);
    ASSERT_EQ(pipeline.exitCode, 0) << describe(pipeline);
    std::set<std::string> restarted;
    for (const AuditRow &row : audit()) {
        EXPECT_EQ(row.command, "RESTART");
        EXPECT_EQ(row.retval, 0);
        restarted.insert(row.target);
    }
    EXPECT_EQ(restarted, (std::set<std::string>{"ARCHIVE", "db02:DB", "db03:DB"}));
    // The set above would hide an agent restarted twice; the number of audit rows shows that each
    // was restarted once.
    EXPECT_EQ(audit().size(), 3u);
}

TEST_F(AgentsCommand, AFleetOfManyPagesIsListedWhole) {
    nlohmann::json site = demoSite();
    // Enough rows for three pages of 2,000.
    for (int i = 0; i < 4200; ++i) {
        // Starting from 100000 keeps every number at six digits, from INST100000 to INST104199, so
        // the names are distinct and their byte order is also their numeric order.
        addManagedSystem(site, "db01:DB", "INST" + std::to_string(100000 + i));
    }
    ASSERT_TRUE(startServer(site));
    const RunOutcome run = agents({"--output", "names"});
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    const std::vector<std::string> names = lines(run.out);
    // The 4,200 added systems and the 12 of the demonstration site make two full pages and a third
    // of 212 rows.
    EXPECT_EQ(names.size(), 4212u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // A row read again at the edge of a page would make the set smaller than the list. Together
    // with the count above, this rules out both lost and repeated names.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    EXPECT_EQ(names.front(), "ARCHIVE");
    EXPECT_EQ(names.back(), "web01:VQ");
}

}  // namespace
}  // namespace zel_e2e
