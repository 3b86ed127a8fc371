// Exit statuses that no other end-to-end test produces: each by a run of the
// real zelcli that really ends with it. (0, 1, 2, 7, 9, 64, 66 to 69, 71 to 73
// are produced by the tests of the runs they belong to; 74 and 75 by https_test.cpp.)
#include <gmock/gmock.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e_fixture.h"

namespace zel_e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Wraps body in a SOAP envelope without escaping it, so body must be well-formed XML. Only the
// soap prefix is declared here; any other prefix, such as zel in the login answer, must be
// declared within body.
std::string soapAnswer(const std::string &body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<soap:Body>" +
           body + "</soap:Body></soap:Envelope>";
}

// A SOAP server that lets the user in and fails every statement with a fault.
class FailingServer {
  public:
    // Registers the handler and binds the port before the thread starts, so port_ is set by the
    // time url() can be called. The handler tells requests apart only by the text "Authorize" in
    // the body: those get a positive answer with the default status 200, all others status 500 and
    // a fault.
    FailingServer() {
        server_.Post("/soap", [](const httplib::Request &request, httplib::Response &response) {
            if (request.body.find("Authorize") != std::string::npos) {
                response.set_content(
                    soapAnswer("<zel:AuthorizeResponse xmlns:zel=\"urn:zel:query:1\">"
                               "<zel:allowed>true</zel:allowed></zel:AuthorizeResponse>"),
                    "text/xml");
                return;
            }
            response.status = 500;
            response.set_content(soapAnswer("<soap:Fault><faultcode>soap:Server</faultcode>"
                                            "<faultstring>the table is locked</faultstring>"
                                            "</soap:Fault>"),
                                 "text/xml");
        });
        // The system picks a free port, so the test does not depend on a fixed one being unused.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits until the thread is serving, for at most 400 x 5 ms = 2 s, so that neither
        // zelcli's first request nor the destructor's stop() comes too early.
        for (int i = 0; i < 400 && !server_.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // stop() makes listen_after_bind return, which lets join() finish. The join is required:
    // destroying a std::thread that is still joinable terminates the whole test program.
    ~FailingServer() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/soap"; }

  private:
    httplib::Server server_;
    // Runs a lambda that holds this object's address, so the object must stay where it is. The
    // std::thread member and the declared destructor rule out copying and moving.
    std::thread thread_;
    int port_ = 0;
};

TEST_F(E2eTest, Exit6NoLocalAgentTypeLeft) {
    // WQ is the only type asked for, so leaving it out with a warning leaves nothing to act on,
    // and the status is 6.
    const RunOutcome run = zelcli({"restartagent", "-t", "wq", "-f"}, baseEnvironment());

    EXPECT_EQ(run.exitCode, 6) << describe(run);
    EXPECT_THAT(run.out, HasSubstr("ZEL023W Agent type WQ is left out")) << describe(run);
}

TEST_F(E2eTest, Exit7ALocalOperationFailed) {
    const std::string home = path("tolvenhome");
    std::error_code error;
    // The copy below creates the agents folder but not its parent, so the home must exist first.
    // The copy overwrites error, yet a home that could not be created still shows up, since the
    // copy then fails too.
    fs::create_directory(home, error);
    fs::copy(std::string(ZEL_E2E_SOURCE_ROOT) + "/examples/tolvenhome/agents", home + "/agents",
             fs::copy_options::recursive, error);
    ASSERT_FALSE(error) << error.message();
    Environment env = baseEnvironment();
    // Without this setting the local road ends with 9 before the type is tried; with it the stop
    // is attempted and its failure gives 7.
    env["TOLVENHOME"] = home;

    // No agent xx is installed there.
    const RunOutcome run = zelcli({"stopagent", "-t", "xx", "-f"}, env);

    EXPECT_EQ(run.exitCode, 7) << describe(run);
    EXPECT_THAT(run.err, HasSubstr("ZEL016E")) << describe(run);
}

TEST_F(E2eTest, Exit8ARequestFailedAfterTheLogin) {
    FailingServer server;
    Environment env = baseEnvironment();
    // FailingServer does not look at these values, but zelcli needs a login before it sends
    // anything. The login succeeds, the next request gets the fault, and its faultstring must
    // reach standard error.
    env["ZEL_USER"] = "operator";
    env["ZEL_PASSWORD"] = "operator-demo";

    const RunOutcome run =
        zelcli({"--server", server.url(), "restartagent", "-m", "ORDERS", "-f"}, env);

    EXPECT_EQ(run.exitCode, 8) << describe(run);
    EXPECT_THAT(run.err, HasSubstr("the table is locked")) << describe(run);
}

TEST_F(E2eTest, Exit65ThePlugInCannotBeFound) {
    const std::string empty = path("no-plugins");
    // The folder exists but is empty, so what fails is finding the plug-in within it, not opening
    // the folder.
    fs::create_directory(empty);

    const RunOutcome run = zelcli(
        {"--server", "embedded", "--plugin-dir", empty, "restartagent", "-m", "ORDERS", "-f"},
        baseEnvironment());

    EXPECT_EQ(run.exitCode, 65) << describe(run);
    // The expected text ends with the folder's path, so whatever follows it in the message, such
    // as a file name, is left open.
    EXPECT_THAT(run.err, HasSubstr("plug-in not found: " + empty)) << describe(run);
}

}  // namespace
}  // namespace zel_e2e
