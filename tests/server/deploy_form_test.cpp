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

// A command that would succeed if it were let through, turning db01:DB from "Y" to "N". That makes
// an unwanted execution visible to the checks below.
const char kInputs[] =
    "TARGETMSN = 'db01:DB' AND NODEID = 'db01:VQ' AND PRODUCT = 'DB' AND COMMAND = 'STOP'";

// Puts the column list in unchanged and ends inside the WHERE clause, so a test can append to it:
// stopDb01("RETVAL") + " AND 0" adds a fifth condition, and + " LIMIT 0" a new clause.
std::string stopDb01(const std::string &columns) {
    return "SELECT " + columns + " FROM ZEL.ZELDPLY WHERE " + kInputs;
}

// Tests send whole envelopes as the permitted user, so a refusal comes from the form of the
// request and not from a missing permission.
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
        // Checks the answer, the state and the audit in turn. An ASSERT that fails here leaves
        // only this helper, and the calling loop goes on with its next case.
        EXPECT_EQ(reply.httpStatus, 500) << reply.body;
        const auto fault = faultString(reply.body);
        ASSERT_TRUE(fault) << reply.body;
        EXPECT_THAT(*fault, HasSubstr(reason));
        EXPECT_EQ(onlineOfDb01(), "Y");
        const auto audit = readAudit(dir_.file("state.sqlite"));
        // The counter goes up before the comparison, so each call expects exactly one row more
        // than the last: the third refusal in a test must find three. The lookup just above adds
        // none. A count of at least one also makes the calls to back() below valid.
        ASSERT_EQ(audit.size(), ++refusals_);
        EXPECT_EQ(audit.back().user, "operator");
        EXPECT_EQ(audit.back().retval, -1);
        EXPECT_EQ(audit.back().msgId, "REFUSED");
        EXPECT_THAT(audit.back().msgParm, HasSubstr(reason));
    }

    TempDir dir_;
    std::unique_ptr<zelsim::Engine> engine_;
    // Refusals expected so far in this test. It starts at zero with each fixture, as the audit
    // does, and its type matches audit.size().
    size_t refusals_ = 0;
};

TEST_F(DeployForm, InputsThatAreNoLiteralsAndTheTableInsideAnotherQueryAreRefused) {
    const std::string where = kInputs;
    // The form decides, not the value: 'db01:' || 'DB' would evaluate to the very name db01:DB and
    // is still refused. The nested cases wrap a statement that would be accepted if it stood
    // alone.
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
    // With " AND 0" or " LIMIT 0" the client would read no row although the agent had been
    // stopped. Harmless additions are refused as well: ORDER BY cannot change a single row, and
    // RETVAL AS R only renames a column.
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
    // Three ways to ask for two things at once: two operations in the Body, two sql elements in
    // one Select, and a deployment beside an operation of another kind. Both statements of a pair
    // are valid alone, so only their number can be the reason.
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

// Every element a SOAP reader sees is either read or makes the request a
// refusal: a deployment hidden where a lenient reader would not look is
// neither carried out nor dropped unseen.
TEST_F(DeployForm, NothingInTheEnvelopeIsLeftUnread) {
    // Declares both prefixes for the whole envelope, so the parts below can be moved anywhere in
    // it without declarations of their own.
    const std::string open =
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
        " xmlns:zel=\"urn:zel:query:1\">";
    // A plain query that would be answered if it stood alone. In several cases it is the only
    // thing in the first Body while the STOP sits elsewhere, so a reader that looked only there
    // would answer 200 and miss the deployment.
    const std::string lookup =
        "<zel:Select><zel:sql>SELECT NODE FROM VXSRV.INODESTS</zel:sql></zel:Select>";
    const std::string stop =
        "<zel:Select><zel:sql>" + stopDb01("RETVAL") + "</zel:sql></zel:Select>";
    const std::string body = "<soap:Body>" + lookup + "</soap:Body>";
    struct Case {
        const char *what;
        std::string envelope;
        const char *reason;
        const char *faultCode;
    };
    // Some cases hide the STOP outside the Body, others leave it in place and add something beside
    // it; both must be refused. The fault code is soap:Client except for the header marked
    // mustUnderstand, which has a code of its own in SOAP.
    const Case cases[] = {
        {"a second Body", open + body + "<soap:Body>" + stop + "</soap:Body></soap:Envelope>",
         "one soap:Body", "soap:Client"},
        {"a Header entry",
         open + "<soap:Header>" + stop + "</soap:Header>" + body + "</soap:Envelope>",
         "header entry", "soap:Client"},
        {"a Header entry that must be understood",
         open +
             "<soap:Header><x:Trace xmlns:x=\"urn:x\" soap:mustUnderstand=\"1\"/></soap:Header>" +
             "<soap:Body>" + stop + "</soap:Body></soap:Envelope>",
         "must be understood", "soap:MustUnderstand"},
        {"a Header after the Body",
         open + "<soap:Body>" + stop + "</soap:Body><soap:Header/></soap:Envelope>",
         "nothing after its soap:Body", "soap:Client"},
        {"an element after the Body",
         open + body + "<zel:Deploy>" + stop + "</zel:Deploy></soap:Envelope>",
         "nothing after its soap:Body", "soap:Client"},
        {"an element beside the operation",
         open + "<soap:Body>" + stop + "<x:Note xmlns:x=\"urn:x\"/></soap:Body></soap:Envelope>",
         "one soap:Body", "soap:Client"},
        {"text in the Body", open + "<soap:Body>" + stop + "STOP</soap:Body></soap:Envelope>",
         "text outside", "soap:Client"},
        {"text in the Select",
         open + "<soap:Body><zel:Select>x<zel:sql>" + stopDb01("RETVAL") +
             "</zel:sql></zel:Select></soap:Body></soap:Envelope>",
         "text outside", "soap:Client"},
        {"a processing instruction",
         open + "<soap:Body><?run it?>" + stop + "</soap:Body></soap:Envelope>",
         "processing instruction", "soap:Client"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const zelsim::SoapReply reply = sendEnvelope(c.envelope);
        // Every envelope here contains the STOP, so the check that db01:DB is still online means
        // something in each case.
        expectRefusedAndAudited(reply, c.reason);
        EXPECT_THAT(reply.body, HasSubstr(std::string("<faultcode>") + c.faultCode));
    }
    // Blanks and comments between the parts are fine.
    const zelsim::SoapReply reply =
        sendEnvelope(open + "\n <!-- c --> <soap:Header> </soap:Header>\n <soap:Body> <!-- c -->" +
                     lookup + " </soap:Body>\n</soap:Envelope>");
    // Shows that the refusals above were not caused by the mere presence of a Header, or by white
    // space and comments.
    EXPECT_EQ(reply.httpStatus, 200) << reply.body;
}

TEST_F(DeployForm, TheDocumentedFormRunsInAnyOrderAndCase) {
    // The second statement turns one equality round and writes keywords, table and columns in
    // lower case. Its literals keep their case, because those are compared as written: the command
    // 'stop' would be unknown.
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
        // Looks the column up by name, so the check does not depend on the order in which SELECT *
        // returns the columns.
        EXPECT_EQ(columnValues(*rows, "RETVAL"), std::vector<std::string>{"0"});
    }
    EXPECT_EQ(readAudit(dir_.file("state.sqlite")).size(), 2u);
    // The STOP ran first and the START after it, so the agent is online again; the two audit rows
    // show that both were carried out.
    EXPECT_EQ(onlineOfDb01(), "Y");
}

}  // namespace
}  // namespace zelsim_test
