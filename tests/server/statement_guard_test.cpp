// What clients may send: one SELECT reading VXSRV.INODESTS or ZEL.ZELDPLY.
// Everything else is refused with a fault and leaves the state as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/statements/statement_guard.h"
#include "soap_reader.h"
#include "test_site.h"

namespace zelsim_test {
namespace {

using ::testing::HasSubstr;

class StatementGuard : public ::testing::Test {
  protected:
    void SetUp() override { engine_ = openTestEngine(dir_); }

    zelsim::SoapReply send(const std::string &statement) {
        return engine_->handle("operator", selectEnvelope(statement));
    }

    size_t nodeCount() {
        const auto rows = readRows(send("SELECT NODE FROM VXSRV.INODESTS").body);
        return rows ? rows->size() : 0;
    }

    TempDir dir_;
    std::unique_ptr<zelsim::Engine> engine_;
};

TEST_F(StatementGuard, RefusesEverythingButOneRead) {
    struct Case {
        const char *statement;
        const char *reason;  // part of the faultstring
    };
    const Case cases[] = {
        {"INSERT INTO VXSRV.INODESTS VALUES('n','t','AP','a','Y','1','')", "only SELECT"},
        {"UPDATE VXSRV.INODESTS SET VXONLINE='N'", "only SELECT"},
        {"DELETE FROM VXSRV.INODESTS", "only SELECT"},
        {"DROP TABLE VXSRV.INODESTS", "only SELECT"},
        {"CREATE TABLE VXSRV.X(a)", "only SELECT"},
        {"CREATE TEMP TABLE X(a)", "only SELECT"},
        {"ATTACH DATABASE '/tmp/zelsim-guard-test.sqlite' AS OTHER", "ATTACH"},
        {"PRAGMA VXSRV.table_info(INODESTS)", "PRAGMA"},
        {"PRAGMA writable_schema = 1", "PRAGMA"},
        {"BEGIN", "only SELECT"},
        {"SELECT * FROM sqlite_master", "not served"},
        {"SELECT * FROM VXSRV.sqlite_schema", "not served"},
        {"SELECT * FROM VXSRV.AUDIT", "not served"},
        {"SELECT * FROM VXSRV.ZELSIM_STATE", "not served"},
        {"SELECT * FROM pragma_table_info('INODESTS')", "refused"},
        {"SELECT NODE FROM VXSRV.INODESTS; DELETE FROM VXSRV.INODESTS", "one SQL statement"},
        {"SELECT NODE FROM VXSRV.INODESTS; SELECT NODE FROM VXSRV.INODESTS", "one SQL statement"},
        {"SELECT load_extension('/tmp/x.so')", "load_extension"},
        {"SELECT randomblob(100000000)", "randomblob"},
        {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c",
         "recursive"},
        {"EXPLAIN SELECT NODE FROM VXSRV.INODESTS", "only SELECT"},
        {"", "no SQL statement"},
        {"SELEC NODE FROM VXSRV.INODESTS", "syntax error"},
        {"SELECT count(*) FROM VXSRV.INODESTS", "AS"},
    };
    const size_t nodes = nodeCount();
    ASSERT_GT(nodes, 0u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement);
        const zelsim::SoapReply reply = send(c.statement);
        EXPECT_EQ(reply.httpStatus, 500);
        const auto fault = faultString(reply.body);
        ASSERT_TRUE(fault) << reply.body;
        EXPECT_THAT(*fault, HasSubstr(c.reason));
    }
    EXPECT_EQ(nodeCount(), nodes);
    EXPECT_EQ(readRows(send("SELECT VXONLINE FROM VXSRV.INODESTS WHERE NODE='db01:DB'").body)
                  ->at(0)
                  .at(0)
                  .value,
              "Y");
}

// Faults never tell which tables or columns the server keeps beside the two:
// a statement naming one of its own tables gets the very fault it gets when
// the name is one that exists nowhere, whatever else is wrong with it.
TEST_F(StatementGuard, FaultsReadTheSameForHiddenAndMissingNames) {
    const char *const forms[] = {
        "SELECT NODE FROM VXSRV.%s",
        "SELECT NOPE FROM VXSRV.%s",
        "SELECT count(*) AS N FROM VXSRV.%s",
        "SELECT count(*) AS N FROM VXSRV.%s GROUP BY count(*)",
        "SELECT random() AS R FROM VXSRV.%s",
        "SELECT NODE FROM VXSRV.INODESTS, VXSRV.%s",
        "SELECT * FROM VXSRV.INODESTS JOIN VXSRV.%s USING (NOPE)",
        "SELECT * FROM VXSRV.INODESTS JOIN VXSRV.%s USING (NODE)",
        "SELECT (SELECT NOPE FROM VXSRV.%s) AS A",
        "SELECT NODE FROM VXSRV.INODESTS WHERE NODE IN (SELECT * FROM VXSRV.%s)",
    };
    auto fault = [this](const std::string &form, const std::string &table) {
        std::string statement = form;
        statement.replace(statement.find("%s"), 2, table);
        const zelsim::SoapReply reply = engine_->handle("viewer", selectEnvelope(statement));
        EXPECT_EQ(reply.httpStatus, 500) << statement;
        return faultString(reply.body).value_or("(no fault)");
    };
    for (const char *form : forms) {
        SCOPED_TRACE(form);
        const std::string missing = fault(form, "NOSUCH");
        for (const char *hidden : {"ZELSIM_NODES", "ZELSIM_STATE", "AUDIT"}) {
            EXPECT_EQ(fault(form, hidden), missing) << hidden;
        }
    }
    EXPECT_EQ(fault("SELECT NODE FROM VXSRV.%s", "ZELSIM_NODES"), zelsim::kNotServedFault);
    EXPECT_EQ(fault("SELECT NOPE FROM VXSRV.%s", "ZELSIM_NODES"), zelsim::kNotServedFault);
    EXPECT_EQ(fault("SELECT NODE FROM VXSRV.%s", "NOSUCH"), zelsim::kNotServedFault);
}

TEST_F(StatementGuard, AcceptsPlainReadsWithTrailingSemicolonOrComment) {
    const char *const statements[] = {
        "SELECT NODE FROM VXSRV.INODESTS WHERE NODE='ORDERS';",
        "SELECT NODE FROM VXSRV.INODESTS WHERE NODE='ORDERS'  -- the orders database",
        "select NODE from vxsrv.inodests where NODE='ORDERS'",
        "SELECT NODE FROM INODESTS WHERE NODE='ORDERS'",
        "SELECT upper(NODE) AS NODE FROM VXSRV.INODESTS WHERE lower(NODE)='orders'",
    };
    for (const char *statement : statements) {
        SCOPED_TRACE(statement);
        const zelsim::SoapReply reply = send(statement);
        ASSERT_EQ(reply.httpStatus, 200) << reply.body;
        const auto rows = readRows(reply.body);
        ASSERT_TRUE(rows);
        EXPECT_THAT(columnValues(*rows, "NODE"), ::testing::ElementsAre("ORDERS"));
    }
}

TEST_F(StatementGuard, StopsStatementsThatRunTooLong) {
    const zelsim::SoapReply reply = send(
        "SELECT a.NODE FROM VXSRV.INODESTS a, VXSRV.INODESTS b, VXSRV.INODESTS c, "
        "VXSRV.INODESTS d, VXSRV.INODESTS e, VXSRV.INODESTS f, VXSRV.INODESTS g "
        "WHERE a.NODE || b.NODE || c.NODE || d.NODE || e.NODE || f.NODE || g.NODE = 'none'");
    EXPECT_EQ(reply.httpStatus, 500);
    const auto fault = faultString(reply.body);
    ASSERT_TRUE(fault) << reply.body;
    EXPECT_THAT(*fault, HasSubstr("too long"));
    // The server goes on answering.
    EXPECT_GT(nodeCount(), 0u);
}

}  // namespace
}  // namespace zelsim_test
