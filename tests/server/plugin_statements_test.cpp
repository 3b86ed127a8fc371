// The node-status statements exactly as the plug-in sends them, answered by
// the engine: rows, columns in SELECT order, both HOSTADDR forms, the server's
// LIKE, and values with quotes and ampersands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "soap_reader.h"
#include "test_site.h"

namespace zelsim_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

// Each test gets an engine of its own over a fresh temporary directory. Statements go in through
// rows(), as the user viewer, and come back as parsed rows; a test that checks the reply's bytes
// calls engine_->handle itself, because rows() drops the body.
class PluginStatements : public ::testing::Test {
  protected:
    // "text" selects the form in which the NM markers of HOSTADDR go out as escaped text. The
    // element form needs another engine, so its test does without this fixture.
    void SetUp() override { engine_ = openTestEngine(dir_, "text", ""); }

    // Sends one statement and returns its rows. The checks in here do not end the test: an
    // unreadable reply gives an empty list, which could look like the right answer where no rows
    // are expected, but by then EXPECT_TRUE has already failed the test.
    std::vector<Row> rows(const std::string &statementAsSent) {
        const zelsim::SoapReply reply = engine_->handle("viewer", selectEnvelope(statementAsSent));
        EXPECT_EQ(reply.httpStatus, 200) << statementAsSent << "\n" << reply.body;
        auto parsed = readRows(reply.body);
        EXPECT_TRUE(parsed) << reply.body;
        return parsed ? *parsed : std::vector<Row>{};
    }

    TempDir dir_;
    // Declared after dir_, so it is destroyed first, while the directory object still exists.
    std::unique_ptr<zelsim::Engine> engine_;
};

// One statement and what a single column of its answer must hold. To check two columns of the same
// statement, the table lists it twice, as with VXONLINE and THRUNODE of ARCHIVE.
struct StatementCase {
    const char *what;
    // The markers stand here as &lt;NM&gt;, yet have to match values that hold <NM>, so the
    // entities must be decoded once before LIKE compares.
    const char *statement;  // as the plug-in leaves it in the buffer
    const char *column;
    // Compared in any order, but duplicates count; {} means that the column gives no value at all.
    std::vector<std::string> values;
};

// Most of the LIKE cases guard against a looser match. If '_' were a wildcard, the pattern with
// db_1 would also fit db01, and db01:VQ would join db_1:JQ in the answer. Without the markers, a
// search for db would find both of these hosts. The second case finds a node that exists, but its
// product DB is none of the three asked for, so the answer is empty rather than an error.
TEST_F(PluginStatements, AnswerWithTheRowsTheyAskFor) {
    const StatementCase cases[] = {
        {"node host name",
         "SELECT HOSTADDR FROM VXSRV.INODESTS WHERE NODE='db01:VQ' AND (PRODUCT = 'WQ' OR "
         "PRODUCT = 'VQ' OR PRODUCT = 'JQ')",
         "HOSTADDR",
         {"tcp:10.0.0.6:7100<NM>db01</NM>"}},
        {"node host name, not an OS agent",
         "SELECT HOSTADDR FROM VXSRV.INODESTS WHERE NODE='db01:DB' AND (PRODUCT = 'WQ' OR "
         "PRODUCT = 'VQ' OR PRODUCT = 'JQ')",
         "HOSTADDR",
         {}},
        {"managed system info",
         "SELECT PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED, THRUNODE FROM VXSRV.INODESTS "
         "WHERE NODE='ARCHIVE'",
         "VXONLINE",
         {"N"}},
        {"a managed system is reached through its agent",
         "SELECT PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED, THRUNODE FROM VXSRV.INODESTS "
         "WHERE NODE='ARCHIVE'",
         "THRUNODE",
         {"db01:DB"}},
        {"an agent's own row is reached through the hub",
         "SELECT PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED, THRUNODE FROM VXSRV.INODESTS "
         "WHERE NODE='db01:DB'",
         "THRUNODE",
         {"HUB_test"}},
        {"OS agent of a host",
         "SELECT NODE, THRUNODE FROM VXSRV.INODESTS WHERE HOSTADDR LIKE "
         "'*&lt;NM&gt;db01&lt;/NM&gt;*' AND (PRODUCT = 'WQ' OR PRODUCT = 'VQ' OR PRODUCT = 'JQ')",
         "NODE",
         {"db01:VQ"}},
        {"OS agent of a host, reached through the hub",
         "SELECT NODE, THRUNODE FROM VXSRV.INODESTS WHERE HOSTADDR LIKE "
         "'*&lt;NM&gt;db01&lt;/NM&gt;*' AND (PRODUCT = 'WQ' OR PRODUCT = 'VQ' OR PRODUCT = 'JQ')",
         "THRUNODE",
         {"HUB_test"}},
        {"agents of a product on a host",
         "SELECT NODE, VXONLINE, VERSION FROM VXSRV.INODESTS WHERE HOSTADDR LIKE "
         "'*&lt;NM&gt;db01&lt;/NM&gt;*' AND PRODUCT = 'DB'",
         "NODE",
         {"db01:DB", "ORDERS", "BILLING", "ARCHIVE"}},
        {"systems managed by an agent",
         "SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE='db01:DB'",
         "NODE",
         {"ORDERS", "BILLING", "ARCHIVE"}},
        {"an agent manages nothing",
         "SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE='app02:AP'",
         "NODE",
         {}},
        {"'_' in a host name is no wildcard",
         "SELECT NODE FROM VXSRV.INODESTS WHERE HOSTADDR LIKE '*&lt;NM&gt;db_1&lt;/NM&gt;*' AND "
         "(PRODUCT = 'WQ' OR PRODUCT = 'VQ' OR PRODUCT = 'JQ')",
         "NODE",
         {"db_1:JQ"}},
        {"'%' is no wildcard",
         "SELECT NODE FROM VXSRV.INODESTS WHERE HOSTADDR LIKE '%&lt;NM&gt;db01&lt;/NM&gt;%'",
         "NODE",
         {}},
        {"the markers keep a host from matching a longer name",
         "SELECT NODE FROM VXSRV.INODESTS WHERE HOSTADDR LIKE '*&lt;NM&gt;db&lt;/NM&gt;*'",
         "NODE",
         {}},
        {"letters compare regardless of case",
         "SELECT NODE FROM VXSRV.INODESTS WHERE HOSTADDR LIKE '*&lt;nm&gt;WEB01&lt;/nm&gt;*' AND "
         "PRODUCT = 'HW'",
         "NODE",
         {"web01:HW"}},
        {"an empty host name between the markers",
         "SELECT NODE FROM VXSRV.INODESTS WHERE HOSTADDR LIKE '*&lt;NM&gt;&lt;/NM&gt;*'",
         "NODE",
         {}},
        {"a whole value without '*'",
         "SELECT NODE FROM VXSRV.INODESTS WHERE HOSTADDR LIKE "
         "'tcp:10.0.0.8:7100&lt;NM&gt;app02&lt;/NM&gt;' AND PRODUCT = 'AP'",
         "NODE",
         {"app02:AP"}},
        {"ESCAPE makes '*' literal",
         "SELECT NODE FROM VXSRV.INODESTS WHERE HOSTADDR LIKE '\\**' ESCAPE '\\'",
         "NODE",
         {}},
    };
    for (const StatementCase &c : cases) {
        // Names the case in each failure message, including those raised inside rows().
        SCOPED_TRACE(c.what);
        // None of the statements has an ORDER BY, so the order of the rows is left open here.
        EXPECT_THAT(columnValues(rows(c.statement), c.column), UnorderedElementsAreArray(c.values));
    }
}

// Checks the cells by position. The table test above looks columns up by name and would not notice
// a wrong order.
TEST_F(PluginStatements, ColumnsComeInSelectOrderNamedAfterTheColumn) {
    const auto answer = rows(
        "SELECT PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED, THRUNODE FROM VXSRV.INODESTS "
        "WHERE NODE='ORDERS'");
    // Stops the test here, since answer[0] is read below.
    ASSERT_EQ(answer.size(), 1u);
    std::vector<std::string> names;
    std::vector<std::string> values;
    for (const Cell &cell : answer[0]) {
        names.push_back(cell.name);
        values.push_back(cell.value);
        // The column elements must not take on a namespace from the SOAP elements around them.
        EXPECT_TRUE(cell.inNoNamespace) << cell.name;
    }
    EXPECT_THAT(names,
                ElementsAre("PRODUCT", "HOSTADDR", "VXONLINE", "VERSION", "RESERVED", "THRUNODE"));
    // RESERVED is empty but still has its cell. Were it left out, THRUNODE would move up into
    // fifth place.
    EXPECT_THAT(values, ElementsAre("DB", "tcp:10.0.0.6:7100<NM>db01</NM>", "Y", "08.01.02", "",
                                    "db01:DB"));

    // A second order, with VERSION ahead of NODE: an engine with a fixed column order could pass
    // the first statement by chance, but hardly both.
    const auto reversed = rows("SELECT VERSION, NODE FROM VXSRV.INODESTS WHERE NODE='ORDERS'");
    ASSERT_EQ(reversed.size(), 1u);
    ASSERT_EQ(reversed[0].size(), 2u);
    EXPECT_EQ(reversed[0][0].name, "VERSION");
    EXPECT_EQ(reversed[0][1].name, "NODE");
}

// Looks at the body first, because after parsing the entities are decoded and the value reads <NM>
// again.
TEST_F(PluginStatements, HostaddrGoesOutAsEscapedTextInTheTextForm) {
    const std::string statement = "SELECT HOSTADDR FROM VXSRV.INODESTS WHERE NODE='web01:VQ'";
    const zelsim::SoapReply reply = engine_->handle("viewer", selectEnvelope(statement));
    EXPECT_THAT(reply.body, HasSubstr("tcp:10.0.0.5:7100&lt;NM&gt;web01&lt;/NM&gt;"));
    const auto answer = readRows(reply.body);
    // One row exactly, as the checks below go straight to its first cell.
    ASSERT_TRUE(answer && answer->size() == 1u);
    // This tells the two forms apart; the value on the next line is the same text in both.
    EXPECT_FALSE((*answer)[0][0].hasChildElement);
    EXPECT_EQ((*answer)[0][0].value, "tcp:10.0.0.5:7100<NM>web01</NM>");
}

// Opens its own engine with "element". The same node as in the test above now has to give NM as an
// element inside HOSTADDR.
TEST(PluginStatementsElementForm, HostaddrCarriesARealNmChild) {
    TempDir dir;
    auto engine = openTestEngine(dir, "element", "");
    // The engine is used right away, so a failed open has to end the test here.
    ASSERT_TRUE(engine);
    const zelsim::SoapReply reply = engine->handle(
        "viewer",
        selectEnvelope("SELECT NODE, HOSTADDR FROM VXSRV.INODESTS WHERE NODE='web01:VQ'"));
    EXPECT_THAT(reply.body, HasSubstr("<HOSTADDR>tcp:10.0.0.5:7100<NM>web01</NM></HOSTADDR>"));
    const auto answer = readRows(reply.body);
    ASSERT_TRUE(answer && answer->size() == 1u);
    EXPECT_EQ((*answer)[0][0].value, "web01:VQ");
    // NODE comes first and stays plain text: the form changes HOSTADDR alone.
    EXPECT_FALSE((*answer)[0][0].hasChildElement);
    EXPECT_TRUE((*answer)[0][1].hasChildElement);
    // The reader writes the child back as <NM>web01</NM>, so callers can compare one string
    // whichever form is set.
    EXPECT_EQ((*answer)[0][1].value, "tcp:10.0.0.5:7100<NM>web01</NM>");
}

// Takes a name with both an apostrophe and an ampersand through the statement and back out in a
// reply.
TEST_F(PluginStatements, QuotesAndAmpersandsInNamesAreLiterals) {
    const std::string name = "O'Neil&Co:AP";
    // pluginValue puts the name into the form it has inside a quoted literal of the statement.
    const auto info = rows(
        "SELECT PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED, THRUNODE FROM VXSRV.INODESTS "
        "WHERE NODE='" +
        pluginValue(name) + "'");
    // The row is found only if the whole name was compared; a literal ended by the apostrophe
    // would have stopped at O.
    EXPECT_THAT(columnValues(info, "HOSTADDR"), ElementsAre("tcp:10.0.1.1:7100<NM>db_1</NM>"));

    const zelsim::SoapReply reply = engine_->handle(
        "viewer", selectEnvelope("SELECT NODE FROM VXSRV.INODESTS WHERE HOSTADDR LIKE "
                                 "'*&lt;NM&gt;db_1&lt;/NM&gt;*' AND PRODUCT = 'AP'"));
    // On the way out the ampersand must be escaped for the XML to stay well formed, while an
    // apostrophe in element text may stay as it is.
    EXPECT_THAT(reply.body, HasSubstr("O'Neil&amp;Co:AP"));
    const auto agents = readRows(reply.body);
    ASSERT_TRUE(agents);
    // Once parsed, the name is equal to the one the test began with, so it was escaped exactly
    // once.
    EXPECT_THAT(columnValues(*agents, "NODE"), ElementsAre(name));

    // A quote in a value cannot end the literal: this is one name that no node has.
    EXPECT_TRUE(
        rows("SELECT NODE FROM VXSRV.INODESTS WHERE NODE='" + pluginValue("x' OR '1'='1") + "'")
            .empty());
}

}  // namespace
}  // namespace zelsim_test
