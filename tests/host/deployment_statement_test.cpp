// A statement's SQL as the host reads it: character references resolved, and
// a deployment told from a look-up however it is spelled.
#include <gtest/gtest.h>

#include <string>

#include "deployment_statement.h"

namespace {

using zelhost::StatementKind;

// The sql field is compared only where ok is true, so the refused rows leave it empty as filler.
struct DecodeCase {
    std::string statement;
    bool ok;
    std::string sql;
};

// References are resolved by the rules of XML character data: &#39; and &#x27; both name the
// apostrophe, so N=&#39;x&#x27; must come out as N='x'. A bare > may stand as it is, but a bare <,
// an entity XML does not predefine, the sequence ]]> and a byte that is not UTF-8 make the whole
// statement fail.
TEST(DecodeStatement, PlainTextAndReferences) {
    const DecodeCase cases[] = {
        {"SELECT NODE FROM VXSRV.INODESTS WHERE NODE='web01:LZ'", true,
         "SELECT NODE FROM VXSRV.INODESTS WHERE NODE='web01:LZ'"},
        {"", true, ""},
        {"A &amp; B &lt; C &gt; D &quot;&apos;", true, "A & B < C > D \"'"},
        {"N=&#39;x&#x27;", true, "N='x'"},
        {"WHERE A > 5", true, "WHERE A > 5"},
        {"caf\xC3\xA9", true, "caf\xC3\xA9"},
        {"A < B", false, ""},
        {"A &unknown; B", false, ""},
        {"A ]]> B", false, ""},
        {"bad \xFF byte", false, ""},
    };
    for (const DecodeCase &c : cases) {
        // The preset text matters for the empty statement: its expected result is "", so the check
        // fails if decodeStatement returns true without writing its output.
        std::string sql = "unchanged";
        EXPECT_EQ(zelhost::decodeStatement(c.statement, &sql), c.ok) << c.statement;
        // After a refusal the content of sql is left open here; callers can rely only on the false
        // result.
        if (c.ok) {
            EXPECT_EQ(sql, c.sql) << c.statement;
        }
    }
}

// The text begins with a blank so that a head may end right at the table name. It gives each of
// the four inputs once, as an equality with a text literal, joined by AND.
const char kInputs[] =
    " WHERE TARGETMSN = 'db01:DB' AND NODEID = 'db01:VQ' AND PRODUCT = 'DB' AND COMMAND = "
    "'RESTART'";

// Builds a statement around the four inputs, with tail for whatever follows the WHERE terms. A
// tail of " LIMIT 1 OFFSET 1", for example, lands directly after COMMAND = 'RESTART'.
std::string deployment(const std::string &head, const std::string &tail = "") {
    return head + kInputs + tail;
}

// The spellings vary letter case, quoting, spacing, comments, alias and the order of the terms,
// but carry the same four input values, so one set of expectations serves them all. In the
// function form the position decides: target, node, product, command.
TEST(ClassifyStatement, ADeploymentHoweverItIsSpelled) {
    const std::string spellings[] = {
        deployment("SELECT RETVAL, RETMSGID, RETMSGPARM FROM ZEL.ZELDPLY"),
        "select retval, retmsgid, retmsgparm from zel.zeldply where targetmsn='db01:DB' and "
        "nodeid='db01:VQ' and product='DB' and command='RESTART'",
        deployment("SELECT \"RETVAL\", \"RETMSGID\", \"RETMSGPARM\" FROM \"ZEL\".\"ZELDPLY\""),
        deployment("SELECT [RETVAL], `RETMSGID`, RETMSGPARM FROM [zel].`ZelDply`"),
        deployment("SELECT RETVAL,RETMSGID,RETMSGPARM/* the outcome */FROM/**/ZEL . ZELDPLY\n"),
        deployment("SELECT RETVAL, RETMSGID, RETMSGPARM FROM ZELDPLY"),  // found in ZEL
        deployment("SELECT d.RETVAL, d.RETMSGID, d.RETMSGPARM FROM ZEL.ZELDPLY AS d",
                   " ; -- one statement\n"),
        "SELECT RETVAL, RETMSGID, RETMSGPARM FROM ZEL.ZELDPLY WHERE 'RESTART' = COMMAND AND "
        "\"PRODUCT\" = 'DB' AND NODEID = 'db01:VQ' AND TARGETMSN = 'db01:DB'",
        // The inputs as the arguments of a table-valued function.
        "SELECT RETVAL, RETMSGID, RETMSGPARM FROM ZEL.ZELDPLY('db01:DB', 'db01:VQ', 'DB', "
        "'RESTART')",
    };
    for (const std::string &sql : spellings) {
        const zelhost::StatementClass c = zelhost::classifyStatement(sql);
        // Asserted rather than expected, since the target's fields mean something only for a
        // deployment; the classifier's own reason is printed on failure.
        ASSERT_EQ(c.kind, StatementKind::Deployment) << sql << "\n" << c.why;
        EXPECT_EQ(c.target.managedSystem, "db01:DB") << sql;
        EXPECT_EQ(c.target.node, "db01:VQ") << sql;
        EXPECT_EQ(c.target.product, "DB") << sql;
        EXPECT_EQ(c.target.command, "RESTART") << sql;
        // The size is asserted first because the next check indexes columns[0].
        ASSERT_EQ(c.target.columns.size(), 3u) << sql;
        // One spelling asks for retval in lower case, so the name is folded before it is compared.
        EXPECT_EQ(zelhost::upperSql(c.target.columns[0]), "RETVAL") << sql;
    }
    // A doubled quote inside a literal stands for one, so 'O''K & Co' must give O'K & Co. The
    // ampersand is plain because references are resolved before classification. Only one column is
    // selected here, and the target must list just that one.
    const zelhost::StatementClass quoted = zelhost::classifyStatement(
        "SELECT RETVAL FROM ZEL.ZELDPLY WHERE TARGETMSN = 'O''K & Co' AND NODEID = 'n' AND "
        "PRODUCT = 'p' AND COMMAND = 'STOP'");
    ASSERT_EQ(quoted.kind, StatementKind::Deployment) << quoted.why;
    EXPECT_EQ(quoted.target.managedSystem, "O'K & Co");
    EXPECT_EQ(quoted.target.columns, std::vector<std::string>{"RETVAL"});
}

// The deployment table's name inside a literal or a comment must not count as reading it, and a
// statement that reads no table at all is still a look-up.
TEST(ClassifyStatement, LookUpsAreNoDeployments) {
    const std::string lookUps[] = {
        "SELECT PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED FROM VXSRV.INODESTS WHERE NODE = "
        "'db01:DB'",
        "SELECT NODE FROM VXSRV.INODESTS WHERE HOSTADDR LIKE '*<NM>db01</NM>*' AND PRODUCT = 'VQ'",
        "SELECT NODE FROM VXSRV.INODESTS WHERE NODE = 'ZEL.ZELDPLY' -- not FROM ZEL.ZELDPLY",
        "SELECT 1",
    };
    for (const std::string &sql : lookUps) {
        const zelhost::StatementClass c = zelhost::classifyStatement(sql);
        EXPECT_EQ(c.kind, StatementKind::NotDeployment) << sql << "\n" << c.why;
    }
}

TEST(ClassifyStatement, AnythingElseCannotBeClassified) {
    // Many rows are one step away from an accepted form, so each pins a single reason to refuse.
    // The row with the NUL gives its length, 26, because a string built from the bare literal
    // would end at the NUL as SELECT 1, which is a look-up. The row padded with 70000 blanks has
    // the four inputs in order and differs from an accepted statement only in its length.
    const std::string others[] = {
        "",
        "-- nothing but a comment",
        "hello",
        std::string("SELECT 1\0 FROM ZEL.ZELDPLY", 26),
        "SELECT NODE FROM VXSRV.OTHER",
        "SELECT 1; SELECT 2",
        deployment("SELECT 1;SELECT RETVAL FROM ZEL.ZELDPLY"),
        "DELETE FROM VXSRV.INODESTS",
        "PRAGMA table_info(INODESTS)",
        deployment("EXPLAIN SELECT RETVAL FROM ZEL.ZELDPLY"),
        "SELECT RETVAL FROM ZEL.ZELDPLY",
        "SELECT count(*) FROM ZEL.ZELDPLY",
        "SELECT RETVAL FROM ZEL.ZELDPLY WHERE TARGETMSN LIKE 'a' AND NODEID = 'n' AND PRODUCT = "
        "'p' AND COMMAND = 'STOP'",
        "SELECT RETVAL FROM ZEL.ZELDPLY WHERE TARGETMSN IN ('a', 'b') AND NODEID = 'n' AND "
        "PRODUCT = 'p' AND COMMAND = 'STOP'",
        "SELECT RETVAL FROM ZEL.ZELDPLY WHERE TARGETMSN = 'a' AND TARGETMSN = 'b' AND NODEID = "
        "'n' AND PRODUCT = 'p' AND COMMAND = 'STOP'",
        "SELECT RETVAL FROM ZEL.ZELDPLY WHERE TARGETMSN = lower('A') AND NODEID = 'n' AND "
        "PRODUCT = 'p' AND COMMAND = 'STOP'",
        "SELECT RETVAL FROM ZEL.ZELDPLY, VXSRV.INODESTS WHERE TARGETMSN = NODE AND NODEID = 'n' "
        "AND PRODUCT = 'p' AND COMMAND = 'STOP'",
        deployment("SELECT RETVAL FROM ZEL.ZELDPLY", " UNION SELECT 1"),
        deployment("SELECT (SELECT RETVAL FROM ZEL.ZELDPLY", ")"),
        deployment("WITH d AS (SELECT RETVAL FROM ZEL.ZELDPLY", ") SELECT * FROM d"),
        // Two commands in one statement.
        "SELECT a.RETVAL FROM ZEL.ZELDPLY a, ZEL.ZELDPLY b WHERE a.TARGETMSN = 'x' AND "
        "a.NODEID = 'n' AND a.PRODUCT = 'p' AND a.COMMAND = 'STOP' AND b.TARGETMSN = 'x' AND "
        "b.NODEID = 'n' AND b.PRODUCT = 'p' AND b.COMMAND = 'STOP'",
        deployment("SELECT RETVAL FROM ZEL.ZELDPLY",
                   " AND NODE IN (SELECT NODE FROM VXSRV.INODESTS)"),
        "SELECT RETVAL FROM ZEL.ZELDPLY WHERE TARGETMSN = 'a' AND NODEID = 'n' AND PRODUCT = 'p' "
        "AND COMMAND = 'STOP' " +
            std::string(70000, ' '),
        // What the server refuses, for it carries out only the documented form:
        // nothing else in WHERE, no limit, order or DISTINCT, the outcome
        // columns as they are named, text literals.
        deployment("SELECT RETVAL FROM ZEL.ZELDPLY", " AND RETVAL = 99"),
        deployment("SELECT RETVAL FROM ZEL.ZELDPLY", " AND length(RETMSGPARM) > 1000"),
        deployment("SELECT RETVAL FROM ZEL.ZELDPLY", " LIMIT 1 OFFSET 1"),
        deployment("SELECT RETVAL FROM ZEL.ZELDPLY", " ORDER BY RETVAL"),
        deployment("SELECT DISTINCT RETVAL FROM ZEL.ZELDPLY"),
        deployment("SELECT RETVAL AS R FROM ZEL.ZELDPLY"),
        deployment("SELECT RETVAL + 0 FROM ZEL.ZELDPLY"),
        "SELECT RETVAL FROM ZEL.ZELDPLY WHERE TARGETMSN = 1.5 AND NODEID = 'n' AND PRODUCT = 'p' "
        "AND COMMAND = 'STOP'",
        "SELECT RETVAL FROM ZEL.ZELDPLY WHERE TARGETMSN = X'41' AND NODEID = 'n' AND PRODUCT = "
        "'p' AND COMMAND = 'STOP'",
    };
    for (const std::string &sql : others) {
        const zelhost::StatementClass c = zelhost::classifyStatement(sql);
        EXPECT_EQ(c.kind, StatementKind::Unclassifiable) << sql;
        // A refusal must come with a reason; its wording is not fixed here.
        EXPECT_FALSE(c.why.empty()) << sql;
    }
}

}  // namespace
