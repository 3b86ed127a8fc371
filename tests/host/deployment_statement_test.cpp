// A statement's SQL as the host reads it: character references resolved.
#include <gtest/gtest.h>

#include <string>

#include "deployment_statement.h"

namespace {

struct DecodeCase {
    std::string statement;
    bool ok;
    std::string sql;
};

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
        std::string sql = "unchanged";
        EXPECT_EQ(zelhost::decodeStatement(c.statement, &sql), c.ok) << c.statement;
        if (c.ok) {
            EXPECT_EQ(sql, c.sql) << c.statement;
        }
    }
}

TEST(DecodeStatement, DeploymentTargetFromAPlainStatement) {
    zelhost::DeploymentTarget target;
    ASSERT_TRUE(zelhost::readDeploymentStatement(
        "SELECT RESULT, DETAIL FROM ZEL.ZELDPLY WHERE TARGETMSN='web01:LZ' AND NODEID='web01:VQ'"
        " AND PRODUCT='LZ' AND COMMAND='RESTART'",
        &target));
    EXPECT_EQ(target.columns, 2);
    EXPECT_EQ(target.managedSystem, "web01:LZ");
    EXPECT_EQ(target.node, "web01:VQ");
    EXPECT_EQ(target.product, "LZ");
    EXPECT_EQ(target.command, "RESTART");
    EXPECT_FALSE(zelhost::readDeploymentStatement("SELECT NODE FROM VXSRV.INODESTS", &target));
}

}  // namespace
