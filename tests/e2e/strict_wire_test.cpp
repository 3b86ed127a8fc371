// zelsim serve, sent what no host sends: a deployment that would answer no
// row, a request with a second Body, and look-ups of the server's own tables
// by a viewer. Each is refused with a fault before anything is carried out,
// each refusal is audited, and no fault tells which tables the server keeps.
#include <gmock/gmock.h>
#include <httplib.h>

#include "e2e_fixture.h"

namespace zel_e2e {
namespace {

using ::testing::HasSubstr;

const char kStop[] =
    "SELECT RETVAL FROM ZEL.ZELDPLY WHERE TARGETMSN='db01:DB' AND NODEID='db01:VQ' AND "
    "PRODUCT='DB' AND COMMAND='STOP'";

std::string envelope(const std::string &bodies) {
    return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:zel=\"urn:zel:query:1\">" +
           bodies + "</soap:Envelope>";
}

std::string body(const std::string &statement) {
    return "<soap:Body><zel:Select><zel:sql>" + statement + "</zel:sql></zel:Select></soap:Body>";
}

struct Reply {
    int status = 0;
    std::string fault;  // the faultstring, if any
};

class StrictWire : public E2eTest {
  protected:
    Reply post(const std::string &user, const std::string &password, const std::string &request) {
        httplib::Client client("127.0.0.1", server_.port());
        client.set_basic_auth(user, password);
        const httplib::Result result = client.Post("/soap", request, "text/xml; charset=utf-8");
        Reply reply;
        if (!result) {
            ADD_FAILURE() << "no answer from the server";
            return reply;
        }
        reply.status = result->status;
        const size_t open = result->body.find("<faultstring>");
        const size_t close = result->body.find("</faultstring>");
        if (open != std::string::npos && close != std::string::npos) {
            reply.fault = result->body.substr(open + 13, close - open - 13);
        }
        return reply;
    }
    Reply asOperator(const std::string &request) {
        return post(kOperatorUser, kOperatorPassword, request);
    }
    Reply asViewer(const std::string &statement) {
        return post(kViewerUser, kViewerPassword, envelope(body(statement)));
    }
};

TEST_F(StrictWire, DeploymentsThatCouldAnswerNoRowAndHiddenOnesAreRefusedAndAudited) {
    ASSERT_TRUE(startServer(demoSite()));
    const auto before = onlineStates();
    const std::string requests[] = {
        envelope(body(std::string(kStop) + " AND RETVAL = 99")),
        envelope(body(std::string(kStop) + " LIMIT 1 OFFSET 1")),
        envelope(body(std::string(kStop) + " AND length(RETMSGPARM) &gt; 1000")),
        envelope(body("SELECT NODE FROM VXSRV.INODESTS") + body(kStop)),
    };
    for (const std::string &request : requests) {
        SCOPED_TRACE(request);
        const Reply reply = asOperator(request);
        EXPECT_EQ(reply.status, 500);
        EXPECT_FALSE(reply.fault.empty());
    }
    EXPECT_EQ(onlineStates(), before);
    const std::vector<AuditRow> audit = this->audit();
    ASSERT_EQ(audit.size(), 4u);
    for (const AuditRow &row : audit) {
        EXPECT_EQ(row.user, kOperatorUser);
        EXPECT_EQ(row.retval, -1);
        EXPECT_EQ(row.msgId, "REFUSED");
    }
}

TEST_F(StrictWire, AViewerCannotTellHiddenTablesAndColumnsFromMissingOnes) {
    ASSERT_TRUE(startServer(demoSite()));
    const Reply real = asViewer("SELECT NODE FROM VXSRV.ZELSIM_NODES");
    EXPECT_EQ(real.status, 500);
    EXPECT_THAT(real.fault, HasSubstr("not served"));
    for (const char *statement :
         {"SELECT NOPE FROM VXSRV.ZELSIM_NODES", "SELECT NODE FROM VXSRV.NOSUCH",
          "SELECT VALUE FROM VXSRV.AUDIT"}) {
        SCOPED_TRACE(statement);
        const Reply reply = asViewer(statement);
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.fault, real.fault);
    }
}

}  // namespace
}  // namespace zel_e2e
