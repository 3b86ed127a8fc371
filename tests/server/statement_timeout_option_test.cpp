// zelsim serve --statement-timeout: checked when the server starts, and the
// deadline of every statement the server runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "child_process.h"
#include "soap_reader.h"
#include "test_site.h"

namespace zelsim_test {
namespace {

using ::testing::HasSubstr;

TEST(StatementTimeoutOption, ValuesThatAreNoSecondsAreUsageErrors) {
    TempDir dir;
    const std::string site = dir.write("site.json", testSiteJson());
    for (const char *value :
         {"0", "abc", "-1", "1e3", "inf", "nan", " 1", "0x10", "3601", "1..2", "0.001"}) {
        SCOPED_TRACE(value);
        const RunResult run =
            runProgram(ZELSIM_PROGRAM, {"serve", "--site", site, "--statement-timeout", value});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_THAT(run.err, HasSubstr("--statement-timeout"));
        EXPECT_THAT(run.err, HasSubstr("seconds from 0.01 to 3600"));
    }
}

TEST(StatementTimeoutOption, StopsAStatementThatRunsLonger) {
    TempDir dir;
    const std::string site = dir.write("site.json", testSiteJson());
    ServerProcess server;
    ASSERT_TRUE(server.start({"--site", site, "--statement-timeout", "0.05"}));
    httplib::Client client("127.0.0.1", server.port());
    client.set_basic_auth("viewer", kViewerPassword);
    client.set_read_timeout(60, 0);
    const std::string slow =
        "SELECT a.NODE FROM VXSRV.INODESTS a, VXSRV.INODESTS b, VXSRV.INODESTS c, "
        "VXSRV.INODESTS d, VXSRV.INODESTS e, VXSRV.INODESTS f, VXSRV.INODESTS g "
        "WHERE a.NODE || b.NODE || c.NODE || d.NODE || e.NODE || f.NODE || g.NODE = 'none'";
    const auto reply = client.Post("/soap", selectEnvelope(slow), "text/xml; charset=utf-8");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    const auto fault = faultString(reply->body);
    ASSERT_TRUE(fault) << reply->body;
    EXPECT_THAT(*fault, HasSubstr("over 50 ms"));
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace zelsim_test
