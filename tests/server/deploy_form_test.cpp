// ZEL.ZELDPLY carries a command out only in its documented form: a top-level
// SELECT of that table alone, its four inputs each fixed with '=' to a
// literal, one statement in the request. Every other use is refused with a
// fault before anything is carried out, and the refusal is audited.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "soap_reader.h"
#include "test_site.h"

namespace zelsim_test {
namespace {

using ::testing::HasSubstr;

const char kInputs[] =
    "TARGETMSN = 'db01:DB' AND NODEID = 'db01:VQ' AND PRODUCT = 'DB' AND COMMAND = 'STOP'";

std::string stopDb01(const std::string &columns) {
    return "SELECT " + columns + " FROM ZEL.ZELDPLY WHERE " + kInputs;
}

class DeployForm : public ::testing::Test {
  protected:
    void SetUp() override { engine_ = openTestEngine(dir_); }

    zelsim::SoapReply sendEnvelope(const std::string &envelope) {
        return engine_->handle("operator", envelope);
    }

    std::string onlineOfDb01() {
        const auto rows =
            readRows(sendEnvelope(selectEnvelope(
                                      "SELECT VXONLINE FROM VXSRV.INODESTS WHERE NODE = 'db01:DB'"))
                         .body);
        return rows && rows->size() == 1u ? (*rows)[0][0].value : "(no row)";
    }

    // The request was refused with a fault naming the deployment table (or the
    // request's form), nothing was carried out, and the refusal was audited.
    void expectRefusedAndAudited(const zelsim::SoapReply &reply, const std::string &reason) {
        EXPECT_EQ(reply.httpStatus, 500) << reply.body;
        const auto fault = faultString(reply.body);
        ASSERT_TRUE(fault) << reply.body;
        EXPECT_THAT(*fault, HasSubstr(reason));
        EXPECT_EQ(onlineOfDb01(), "Y");
        const auto audit = readAudit(dir_.file("state.sqlite"));
        ASSERT_EQ(audit.size(), ++refusals_);
        EXPECT_EQ(audit.back().user, "operator");
        EXPECT_EQ(audit.back().retval, -1);
        EXPECT_EQ(audit.back().msgId, "REFUSED");
        EXPECT_THAT(audit.back().msgParm, HasSubstr(reason));
    }

    TempDir dir_;
    std::unique_ptr<zelsim::Engine> engine_;
    size_t refusals_ = 0;
};

TEST_F(DeployForm, InputsThatAreNoLiteralsAndTheTableInsideAnotherQueryAreRefused) {
    const std::string where = kInputs;
    const std::string statements[] = {
        // An input that is no literal.
        "SELECT RETVAL FROM ZEL.ZELDPLY WHERE TARGETMSN = (SELECT NODE FROM VXSRV.INODESTS "
        "WHERE NODE = 'db01:DB') AND NODEID = 'db01:VQ' AND PRODUCT = 'DB' AND COMMAND = 'STOP'",
        "SELECT RETVAL FROM ZEL.ZELDPLY WHERE TARGETMSN = 'db01:' || 'DB' AND NODEID = "
        "'db01:VQ' AND PRODUCT = 'DB' AND COMMAND = 'STOP'",
        "SELECT RETVAL FROM ZEL.ZELDPLY WHERE TARGETMSN = upper('db01:db') AND NODEID = "
        "'db01:VQ' AND PRODUCT = 'DB' AND COMMAND = 'STOP'",
        "SELECT RETVAL FROM ZEL.ZELDPLY WHERE TARGETMSN IN (SELECT NODE FROM VXSRV.INODESTS "
        "WHERE NODE = 'db01:DB') AND NODEID = 'db01:VQ' AND PRODUCT = 'DB' AND COMMAND = 'STOP'",
        // The table inside a subquery, a list, a compound or a common table.
        "SELECT (" + stopDb01("RETVAL") + ") AS R",
        "SELECT NODE FROM VXSRV.INODESTS WHERE VXONLINE IN (" + stopDb01("RETMSGID") + ")",
        "SELECT NODE FROM VXSRV.INODESTS WHERE EXISTS (" + stopDb01("1") + ")",
        "SELECT * FROM (" + stopDb01("RETVAL") + ")",
        "SELECT count(*) AS N FROM (" + stopDb01("RETVAL") + ")",
        "WITH d AS (" + stopDb01("RETVAL") + ") SELECT RETVAL FROM d",
        stopDb01("RETVAL") + " UNION ALL SELECT 0",
        "SELECT 0 AS RETVAL UNION ALL " + stopDb01("RETVAL"),
        // Beside another table.
        "SELECT d.RETVAL FROM ZEL.ZELDPLY d, VXSRV.INODESTS n WHERE n.NODE = 'db01:DB' AND "
        "d.TARGETMSN = 'db01:DB' AND d.NODEID = 'db01:VQ' AND d.PRODUCT = 'DB' AND d.COMMAND = "
        "'STOP'",
    };
    for (const std::string &statement : statements) {
        SCOPED_TRACE(statement);
        expectRefusedAndAudited(sendEnvelope(selectEnvelope(statement)), "ZEL.ZELDPLY");
    }
}

// Whatever could cut, filter, reorder or reshape the command's one row is
// refused before the command is carried out: a client that reads no row can
// then be sure that nothing was done.
TEST_F(DeployForm, AnythingBesideTheFourInputsAndTheOutcomeColumnsIsRefused) {
    const std::string stop = stopDb01("RETVAL");
    const std::string statements[] = {
        stop + " AND RETVAL = 99",
        stop + " AND RETMSGID IS NOT NULL",
        stop + " AND length(RETMSGPARM) > 1000",
        stop + " AND 0",
        stop + " AND 1 = 2",
        stop + " AND rowid = 1",
        stop + " OR TARGETMSN = 'web01:HW'",
        stop + " LIMIT 1 OFFSET 1",
        stop + " LIMIT 0",
        stop + " ORDER BY RETVAL",
        stop + " ORDER BY 1",
        stop + " GROUP BY RETVAL",
        stop + " GROUP BY RETVAL HAVING RETVAL = 99",
        "SELECT DISTINCT RETVAL FROM ZEL.ZELDPLY WHERE " + std::string(kInputs),
        stopDb01("count(*)"),
        stopDb01("RETVAL + 0 AS RETVAL"),
        stopDb01("RETVAL AS R"),
        stopDb01("1"),
        stopDb01("TARGETMSN"),
        stopDb01("RETVAL, upper(RETMSGID) AS RETMSGID"),
    };
    for (const std::string &statement : statements) {
        SCOPED_TRACE(statement);
        expectRefusedAndAudited(sendEnvelope(selectEnvelope(statement)), "ZEL.ZELDPLY");
    }
}

TEST_F(DeployForm, ARequestWithMoreThanOneStatementIsRefused) {
    const std::string head =
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>";
    const std::string tail = "</soap:Body></soap:Envelope>";
    const std::string select = "<zel:Select xmlns:zel=\"urn:zel:query:1\"><zel:sql>" +
                               stopDb01("RETVAL") + "</zel:sql></zel:Select>";
    const std::string envelopes[] = {
        head + select + select + tail,
        head + "<zel:Select xmlns:zel=\"urn:zel:query:1\"><zel:sql>" + stopDb01("RETVAL") +
            "</zel:sql><zel:sql>" + stopDb01("RETVAL") + "</zel:sql></zel:Select>" + tail,
        head + select + "<zel:Authorize xmlns:zel=\"urn:zel:query:1\"><zel:permission>" +
            "agent-control</zel:permission></zel:Authorize>" + tail,
    };
    for (const std::string &envelope : envelopes) {
        SCOPED_TRACE(envelope);
        expectRefusedAndAudited(sendEnvelope(envelope), "one");
    }
}

TEST_F(DeployForm, TheDocumentedFormRunsInAnyOrderAndCase) {
    const char *const statements[] = {
        "SELECT RETVAL, RETMSGID, RETMSGPARM FROM ZEL.ZELDPLY WHERE COMMAND = 'STOP' AND "
        "PRODUCT = 'DB' AND NODEID = 'db01:VQ' AND TARGETMSN = 'db01:DB'",
        "select * from zel.zeldply where 'db01:DB' = targetmsn and nodeid = 'db01:VQ' and "
        "product = 'DB' and command = 'START'",
    };
    for (const char *statement : statements) {
        SCOPED_TRACE(statement);
        const zelsim::SoapReply reply = sendEnvelope(selectEnvelope(statement));
        ASSERT_EQ(reply.httpStatus, 200) << reply.body;
        const auto rows = readRows(reply.body);
        ASSERT_TRUE(rows && rows->size() == 1u);
        EXPECT_EQ(columnValues(*rows, "RETVAL"), std::vector<std::string>{"0"});
    }
    EXPECT_EQ(readAudit(dir_.file("state.sqlite")).size(), 2u);
    EXPECT_EQ(onlineOfDb01(), "Y");
}

}  // namespace
}  // namespace zelsim_test
