// zelcli agents: its words, its patterns, the statements of its pages and the
// paging through the table, against a scripted server and against the
// simulator's engine itself, whose guard and LIKE every statement must pass
// whatever the user typed.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "agents_listing.h"
#include "agents_output.h"
#include "agents_statement.h"
#include "agents_words.h"
#include "embedded_transport.h"
#include "host_test_support.h"
#include "statement_check.h"
#include "zelhost_exit.h"

namespace {

using zelcli::AgentsRequest;
using zelcli::NamePattern;

AgentsRequest requestOf(const std::vector<std::string> &words) {
    AgentsRequest request;
    zelcli::OptionError error;
    EXPECT_TRUE(zelcli::readAgentsWords(words, &request, &error)) << error.message;
    return request;
}

TEST(AgentsPattern, MatchesAsTheShellDoesAndAsksTheServerForAWiderSet) {
    struct Case {
        const char *pattern;
        const char *like;
        std::vector<std::string> match;
        std::vector<std::string> noMatch;
    };
    const std::vector<Case> cases = {
        {"db*", "db*", {"db01", "db", "dbx:DB"}, {"DB01", "adb01"}},
        {"db0?", "db0*", {"db01", "db0x"}, {"db0", "db012"}},
        {"*:??", "*:*", {"db01:DB", ":VQ"}, {"db01:D", "db01:DBX"}},
        {"100%", "100%", {"100%"}, {"1000", "100"}},
        {"a_b", "a_b", {"a_b"}, {"axb"}},
        {"it's", "it's", {"it's"}, {"its"}},
        {"*'--", "*'--", {"x'--", "'--"}, {"x'-"}},
        {"\\*x", "*x", {"*x"}, {"ax", "x"}},     // \* is a literal star
        {"a\\?", "a?", {"a?"}, {"ab"}},          // \? a literal question mark
        {"a\\\\b", "a\\b", {"a\\b"}, {"ab"}},    // \\ one backslash
        {"a\\", "a\\", {"a\\"}, {"a"}},          // a lone \ at the end is itself
        {"[ab]", "[ab]", {"[ab]"}, {"a", "b"}},  // brackets are plain characters
        // ? is one character, however many bytes it takes.
        {"\xc3\xa9?",
         "\xc3\xa9*",
         {"\xc3\xa9t", "\xc3\xa9\xc3\xa9"},
         {"\xc3\xa9", "\xc3\xa9t\xc3\xa9"}},
        {"*\xc3\xa9", "*\xc3\xa9", {"caf\xc3\xa9"}, {"cafe"}},
    };
    for (const Case &c : cases) {
        NamePattern pattern;
        std::string why;
        ASSERT_TRUE(NamePattern::read(c.pattern, &pattern, &why)) << c.pattern << ": " << why;
        EXPECT_EQ(pattern.likePattern(), c.like) << c.pattern;
        for (const std::string &name : c.match) {
            EXPECT_TRUE(pattern.matches(name, false)) << c.pattern << " ~ " << name;
        }
        for (const std::string &name : c.noMatch) {
            EXPECT_FALSE(pattern.matches(name, false)) << c.pattern << " !~ " << name;
        }
    }
    NamePattern host;
    std::string why;
    ASSERT_TRUE(NamePattern::read("DB0?", &host, &why));
    EXPECT_TRUE(host.matches("db01", true));
    EXPECT_FALSE(host.matches("db01", false));
    // Only ASCII letters fold, as in the server's LIKE.
    ASSERT_TRUE(NamePattern::read("\xc3\x89*", &host, &why));
    EXPECT_FALSE(host.matches("\xc3\xa9t\xc3\xa9", true));
    EXPECT_TRUE(host.matches("\xc3\x89t\xc3\xa9", true));

    for (const std::string &bad : {std::string(), std::string("a\tb"), std::string("a\nb"),
                                   std::string("\xff"), std::string(257, 'a')}) {
        EXPECT_FALSE(NamePattern::read(bad, &host, &why)) << bad;
    }
}

TEST(AgentsWords, ReadsTheFiltersAndRefusesWhatIsNoFilter) {
    const AgentsRequest all = requestOf({"--PRODUCT", "db,Qm,DB", "--host=db*", "--offline",
                                         "--managed-by", "db01:DB", "--output", "names"});
    EXPECT_EQ(all.products, (std::vector<std::string>{"DB", "QM"}));
    EXPECT_TRUE(all.byHost);
    EXPECT_EQ(all.host.text(), "db*");
    EXPECT_FALSE(all.byNode);
    EXPECT_EQ(all.online, 0);
    EXPECT_EQ(all.managedBy, "db01:DB");
    EXPECT_EQ(all.output, zelcli::AgentsOutput::Names);
    EXPECT_TRUE(requestOf({"--node", "x", "-h"}).help);

    struct Case {
        std::vector<std::string> words;
        const char *message;
    };
    const std::vector<Case> refused = {
        {{"db01:DB"}, "agents takes no names (db01:DB): give a pattern with --node or --host"},
        {{"--prodcut", "DB"}, "agents has no option --prodcut (did you mean --product?)"},
        {{"--online", "--offline"}, "--online and --offline cannot be given together"},
        {{"--host", "a", "--host", "b"}, "--host is given twice"},
        {{"--node"}, "--node needs a value"},
        {{"--node="}, "--node needs a value"},
        {{"--online=yes"}, "--online takes no value"},
        {{"--product", "D'B"}, "--product takes product codes"},
        {{"--product", "DB,"}, "--product takes product codes"},
        {{"--output", "yaml"}, "agents --output takes text, json or names, not yaml"},
        {{"--node", "a\x1b[2Jb"}, "the pattern of --node holds a control character"},
        {{"--managed-by", "a\nb"}, "--managed-by takes a node name"},
    };
    for (const Case &c : refused) {
        AgentsRequest request;
        zelcli::OptionError error;
        EXPECT_FALSE(zelcli::readAgentsWords(c.words, &request, &error)) << c.words[0];
        EXPECT_EQ(error.exitStatus, ZELCLI_EXIT_USAGE);
        EXPECT_EQ(error.message.find(c.message), 0u) << error.message;
    }
}

TEST(AgentsStatement, PutsEveryValueInAsALiteralAndPagesByNodeAndThruNode) {
    const AgentsRequest request = requestOf({"--product", "db", "--node", "it's <&>*", "--host",
                                             "d?", "--online", "--managed-by", "a'b"});
    zelcli::PageStart start;
    EXPECT_EQ(zelcli::agentsPageStatement(request, start, 2000),
              "SELECT NODE, THRUNODE, PRODUCT, HOSTADDR, VXONLINE, VERSION FROM VXSRV.INODESTS "
              "WHERE upper(PRODUCT) IN ('DB') AND NODE LIKE 'it''s &lt;&amp;&gt;*' AND "
              "HOSTADDR LIKE '*&lt;NM&gt;d*&lt;/NM&gt;*' AND VXONLINE = 'Y' AND "
              "THRUNODE = 'a''b' ORDER BY NODE, THRUNODE LIMIT 2000");
    start.first = false;
    start.node = "x'y";
    start.thruNode = "<hub>";
    EXPECT_EQ(zelcli::agentsPageStatement(requestOf({"--offline"}), start, 5),
              "SELECT NODE, THRUNODE, PRODUCT, HOSTADDR, VXONLINE, VERSION FROM VXSRV.INODESTS "
              "WHERE (NODE &gt; 'x''y' OR (NODE = 'x''y' AND THRUNODE &gt; '&lt;hub&gt;')) AND "
              "VXONLINE &lt;&gt; 'Y' ORDER BY NODE, THRUNODE LIMIT 5");
    EXPECT_EQ(zelcli::agentsPageStatement(AgentsRequest(), zelcli::PageStart(), 7),
              "SELECT NODE, THRUNODE, PRODUCT, HOSTADDR, VXONLINE, VERSION FROM VXSRV.INODESTS "
              "ORDER BY NODE, THRUNODE LIMIT 7");
}

// A page of rows as the server answers them (text HOSTADDR, markers escaped).
std::string page(const std::vector<std::vector<std::string>> &rows) {
    std::string xml;
    for (const auto &row : rows) {
        xml += "<zel:Row><NODE>" + row[0] + "</NODE><THRUNODE>" + row[1] + "</THRUNODE><PRODUCT>" +
               row[2] + "</PRODUCT><HOSTADDR>tcp:10.0.0.1:7100&lt;NM&gt;" + row[3] +
               "&lt;/NM&gt;</HOSTADDR><VXONLINE>" + row[4] +
               "</VXONLINE><VERSION>06.30.04</VERSION></zel:Row>";
    }
    return hosttest::selectAnswer(xml);
}

struct Listed {
    int status;
    std::vector<std::string> nodes;
    std::vector<size_t> pages;
};

Listed list(const AgentsRequest &request, size_t pageRows) {
    Listed listed;
    listed.status = zelcli::listAgents(request, pageRows, [&](const zelcli::AgentPage &rows) {
        listed.pages.push_back(rows.size());
        for (const zelcli::AgentRow &row : rows) {
            listed.nodes.push_back(row.node);
        }
    });
    return listed;
}

TEST(AgentsListing, PagesThroughTheTableAfterTheLastRowOfEachPage) {
    hosttest::CapturedOutput output;
    auto server = std::make_shared<hosttest::ScriptedTransport>();
    server->replies = {
        hosttest::ScriptedTransport::ok(
            page({{"a:DB", "HUB", "DB", "a", "Y"}, {"b:DB", "HUB", "DB", "B", "N"}})),
        hosttest::ScriptedTransport::ok(
            page({{"b:DB", "z:DB", "DB", "b", "Y"}, {"c:QM", "HUB", "QM", "c", "Y"}})),
        hosttest::ScriptedTransport::ok(page({{"d'x", "HUB", "DB", "d", "N"}})),
    };
    zelhost::setTransport(server);
    // The host keeps what matches its pattern; the server's LIKE found more.
    const Listed listed = list(requestOf({"--host", "?"}), 2);
    zelhost::setTransport(nullptr);
    EXPECT_EQ(listed.status, 0) << output.err();
    EXPECT_EQ(listed.nodes, (std::vector<std::string>{"a:DB", "b:DB", "b:DB", "c:QM", "d'x"}));
    EXPECT_EQ(listed.pages, (std::vector<size_t>{2, 2, 1}));
    ASSERT_EQ(server->envelopes.size(), 3u);
    EXPECT_NE(server->envelopes[1].find("WHERE (NODE &gt; 'b:DB' OR (NODE = 'b:DB' AND "
                                        "THRUNODE &gt; 'HUB')) AND HOSTADDR LIKE"),
              std::string::npos)
        << server->envelopes[1];
    EXPECT_NE(server->envelopes[2].find("(NODE &gt; 'c:QM' OR (NODE = 'c:QM' AND THRUNODE "
                                        "&gt; 'HUB'))"),
              std::string::npos)
        << server->envelopes[2];
    EXPECT_EQ(server->envelopes[0].find("Authorize"), std::string::npos);  // no permission asked
    EXPECT_EQ(output.err(), "");
}

TEST(AgentsListing, EndsWithTheStatusOfAFailedPageOrOfAnAnswerItCannotUse) {
    struct Case {
        const char *name;
        zelhost::TransportReply reply;
        int status;
        const char *line;
    };
    zelhost::TransportReply unreachable;
    unreachable.status = ZELHOST_SEND_NO_CONNECTION;
    unreachable.reason = "connection refused";
    const std::vector<Case> cases = {
        {"login", hosttest::ScriptedTransport::ok("", 401), ZELCLI_EXIT_LOGIN_REFUSED,
         "zelcli: the server scripted://server refused the login of user tester"},
        {"unreachable", unreachable, ZELCLI_EXIT_UNREACHABLE,
         "zelcli: cannot reach the server scripted://server: connection refused"},
        {"busy", hosttest::ScriptedTransport::ok("", 503), ZELCLI_EXIT_SERVER_BUSY,
         "zelcli: the server scripted://server is busy"},
        {"fault", hosttest::ScriptedTransport::ok(hosttest::faultAnswer("no such table"), 500), 8,
         "zelcli: cannot list the agents at scripted://server: HTTP status 500: no such table"},
        {"columns",
         hosttest::ScriptedTransport::ok(
             hosttest::selectAnswer("<zel:Row><NODE>a</NODE></zel:Row>")),
         8, "zelcli: the server's answer cannot be used: row 1 has 1 column"},
        {"too many",
         hosttest::ScriptedTransport::ok(page(
             {{"a", "H", "DB", "a", "Y"}, {"b", "H", "DB", "b", "Y"}, {"c", "H", "DB", "c", "Y"}})),
         8, "zelcli: the server's answer cannot be used: it holds 3 rows where at most 2"},
    };
    for (const Case &c : cases) {
        hosttest::CapturedOutput output;
        auto server = std::make_shared<hosttest::ScriptedTransport>();
        server->replies = {c.reply};
        zelhost::setTransport(server);
        const Listed listed = list(AgentsRequest(), 2);
        zelhost::setTransport(nullptr);
        EXPECT_EQ(listed.status, c.status) << c.name << ": " << output.err();
        EXPECT_EQ(output.err().find(c.line), 0u) << c.name << ": " << output.err();
        EXPECT_TRUE(listed.nodes.empty()) << c.name;
    }

    // A page that does not move on would have the listing go round in circles.
    hosttest::CapturedOutput output;
    auto server = std::make_shared<hosttest::ScriptedTransport>();
    const std::string same = page({{"a", "H", "DB", "a", "Y"}, {"b", "H", "DB", "b", "Y"}});
    server->replies = {hosttest::ScriptedTransport::ok(same),
                       hosttest::ScriptedTransport::ok(same)};
    zelhost::setTransport(server);
    const Listed circling = list(AgentsRequest(), 2);
    zelhost::setTransport(nullptr);
    EXPECT_EQ(circling.status, 8);
    EXPECT_EQ(circling.nodes.size(), 2u);
    EXPECT_NE(output.err().find("its rows are not in the order asked for"), std::string::npos);
}

// Against the simulator's engine, with the demo site: whatever the pattern,
// a listing or nothing, never a refusal of the server's.
TEST(AgentsListing, HostilePatternsAreLiteralsTheServersGuardAndLikeTake) {
    if (!zelcli::embeddedServerAvailable()) {
        GTEST_SKIP() << "built without the simulator engine";
    }
    std::string why;
    auto engine = zelcli::makeEmbeddedTransport(
        std::string(ZEL_SOURCE_DIR) + "/examples/demo-site.json", &why);
    ASSERT_TRUE(engine) << why;
    zelhost::setTransport(engine);
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> nodes;
    };
    const std::vector<Case> cases = {
        {{"--node", "'"}, {}},
        {{"--node", "%"}, {}},
        {{"--node", "_"}, {}},
        {{"--node", "\\"}, {}},
        {{"--node", "*'--"}, {}},
        {{"--node", "*' OR '1'='1"}, {}},
        {{"--node", "'); SELECT * FROM AUDIT; --"}, {}},
        {{"--host", "*</NM>*"}, {}},
        {{"--node", "*]]>*"}, {}},
        {{"--managed-by", "' OR 1=1 --"}, {}},
        {{"--node", "%", "--host", "_", "--product", "DB"}, {}},
        {{"--node", "\\*"}, {}},
        {{"--node", "db01:??"}, {"db01:DB", "db01:VQ"}},
        {{"--host", "DB*"}, {"ARCHIVE", "BILLING", "ORDERS", "db01:DB", "db01:VQ"}},
        {{"--node", std::string(256, '*')},
         {"ARCHIVE", "BILLING", "ORDERS", "QMPAY01", "app02:AP", "app02:WQ", "db01:DB", "db01:VQ",
          "mq01:JQ", "mq01:QM", "web01:HW", "web01:VQ"}},
    };
    for (const Case &c : cases) {
        hosttest::CapturedOutput output;
        const Listed listed = list(requestOf(c.words), 3);
        EXPECT_EQ(listed.status, 0) << c.words[1] << ": " << output.err();
        EXPECT_EQ(output.err(), "") << c.words[1];
        EXPECT_EQ(listed.nodes, c.nodes) << c.words[1];
    }
    zelhost::setTransport(nullptr);
}

TEST(AgentsOutput, NamesThatATargetsFileWouldReadOtherwiseAreLeftOutWithAWarning) {
    hosttest::CapturedOutput output;
    auto writer = zelcli::makeAgentsWriter(zelcli::AgentsOutput::Names);
    zelcli::AgentPage rows(5);
    rows[0].node = "db01:DB";
    rows[1].node = "#ORDERS";
    rows[2].node = "two words";
    rows[3].node = "x\nweb01:HW";
    rows[4].node = "@ARCHIVE";
    writer->page(rows);
    EXPECT_EQ(output.out(), "db01:DB\n@ARCHIVE\n");
    EXPECT_NE(output.err().find("warning: the name #ORDERS cannot be read back"),
              std::string::npos);
    EXPECT_NE(output.err().find("warning: the name x?web01:HW cannot be read back"),
              std::string::npos)
        << output.err();
}

}  // namespace
