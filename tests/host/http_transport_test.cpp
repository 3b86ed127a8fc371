// The HTTP transport against a loopback server.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "host_test_support.h"
#include "loopback_address.h"
#include "transport_http.h"

namespace {

// A loopback SOAP endpoint that records what it got and answers as told.
class LoopbackServer {
  public:
    LoopbackServer() {
        server_.Post("/soap", [this](const httplib::Request &request, httplib::Response &response) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                contentType_ = request.get_header_value("Content-Type");
                authorization_ = request.get_header_value("Authorization");
                body_ = request.body;
                ++requests_;
            }
            if (delayMs_ > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_.load()));
            }
            response.status = status_;
            for (const auto &header : extraHeaders_) {
                response.headers.emplace(header.first, header.second);
            }
            response.set_content(answer_, "text/xml; charset=utf-8");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 200 && !server_.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~LoopbackServer() {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string &path = "/soap") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    void answer(int status, const std::string &body, int delayMs = 0,
                std::vector<std::pair<std::string, std::string>> extraHeaders = {}) {
        status_ = status;
        answer_ = body;
        delayMs_ = delayMs;
        extraHeaders_ = std::move(extraHeaders);
    }
    std::string contentType() {
        std::lock_guard<std::mutex> lock(mutex_);
        return contentType_;
    }
    std::string authorization() {
        std::lock_guard<std::mutex> lock(mutex_);
        return authorization_;
    }
    std::string body() {
        std::lock_guard<std::mutex> lock(mutex_);
        return body_;
    }
    int requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    int status_ = 200;
    std::string answer_;
    std::vector<std::pair<std::string, std::string>> extraHeaders_;
    std::atomic<int> delayMs_{0};
    std::mutex mutex_;
    std::string contentType_, authorization_, body_;
    int requests_ = 0;
};

// A loopback server that answers with raw bytes: the answers given, in turn,
// the last one again once they are used up.
class RawAnswerServer {
  public:
    explicit RawAnswerServer(std::vector<std::string> answers) : answers_(std::move(answers)) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(listener_, reinterpret_cast<sockaddr *>(&address), length);
        listen(listener_, 4);
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawAnswerServer() {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/soap"; }

  private:
    // libcurl sends its head, then Content-Length bytes of body.
    void serve() {
        for (;;) {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            std::string got;
            char buffer[4096];
            size_t end = std::string::npos;
            size_t length = 0;
            while (end == std::string::npos || got.size() < end + 4 + length) {
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                got.append(buffer, static_cast<size_t>(n));
                end = got.find("\r\n\r\n");
                const size_t field = got.find("Content-Length: ");
                if (field != std::string::npos) {
                    length = std::strtoul(got.c_str() + field + 16, nullptr, 10);
                }
            }
            const std::string &answer = answers_[std::min(served_++, answers_.size() - 1)];
            send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            shutdown(fd, SHUT_WR);
            close(fd);
        }
    }

    std::vector<std::string> answers_;
    size_t served_ = 0;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

std::shared_ptr<zelhost::Transport> transportTo(const std::string &url, long timeout = 5) {
    zelhost::HttpSettings settings;
    std::string why;
    EXPECT_TRUE(zelhost::normaliseServerUrl(url, &settings.server, &why)) << why;
    settings.user = "ops";
    settings.password = "s3cret:pw";
    settings.timeoutSeconds = timeout;
    return zelhost::makeHttpTransport(settings);
}

class HttpTransport : public ::testing::Test {
  protected:
    void TearDown() override { zelhost::setTransport(nullptr); }
    LoopbackServer server_;
};

TEST_F(HttpTransport, PostsTheEnvelopeWithBasicAuthentication) {
    server_.answer(200, hosttest::selectAnswer("<zel:Row><NODE>a</NODE></zel:Row>"));
    // No path: the endpoint /soap is used.
    zelhost::setTransport(transportTo(server_.url("")));
    const std::string envelope = zelhost::selectEnvelope("SELECT 1");
    zelhost::SoapOutcome outcome = zelhost::soapExchange(envelope);
    EXPECT_EQ(outcome.status, ZELHOST_SEND_OK) << outcome.reason;
    EXPECT_EQ(outcome.body, hosttest::selectAnswer("<zel:Row><NODE>a</NODE></zel:Row>"));
    EXPECT_EQ(server_.contentType(), "text/xml; charset=utf-8");
    EXPECT_EQ(server_.authorization(), "Basic b3BzOnMzY3JldDpwdw==");  // ops:s3cret:pw
    EXPECT_EQ(server_.body(), envelope);
}

TEST_F(HttpTransport, FailuresBecomeStatusesWithAReasonButNoPassword) {
    struct Case {
        const char *name;
        int httpStatus;
        std::string body;
        int status;
        const char *reason;
    };
    const Case cases[] = {
        {"401", 401, "", ZELHOST_SEND_HTTP_STATUS,
         "server refused the user ops: check --user and the password"},
        {"503", 503, "busy", ZELHOST_SEND_HTTP_STATUS,
         "the server is busy or short of memory (HTTP 503): try again later"},
        {"429", 429, "wait", ZELHOST_SEND_HTTP_STATUS,
         "the server holds back logins after failed ones (HTTP 429): try again shortly"},
        {"fault", 200, hosttest::faultAnswer("no such table X"), ZELHOST_SEND_FAULT,
         "the server answered with a fault: no such table X"},
        {"not xml", 200, "<<<", ZELHOST_SEND_NOT_XML, "the answer is not XML"},
        {"empty", 200, "", ZELHOST_SEND_NOT_XML, "the answer is not XML"},
        {"NUL byte", 200,
         hosttest::selectAnswer("<zel:Row><NODE>a</NODE></zel:Row>") + std::string(1, '\0') +
             "<zel:Row><NODE>b</NODE></zel:Row>",
         ZELHOST_SEND_UNUSABLE, "the answer cannot be used: it holds a NUL byte"},
        {"no envelope", 200,
         "<zel:SelectResponse xmlns:zel=\"urn:zel:query:1\"><zel:Row><NODE>a</NODE></zel:Row>"
         "</zel:SelectResponse>",
         ZELHOST_SEND_UNUSABLE, "the answer cannot be used: it is not a SOAP envelope"},
        {"fault in a header", 200,
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Header>"
         "<soap:Fault><faultstring>x</faultstring></soap:Fault></soap:Header><soap:Body>"
         "<zel:SelectResponse xmlns:zel=\"urn:zel:query:1\"/></soap:Body></soap:Envelope>",
         ZELHOST_SEND_UNUSABLE,
         "the answer cannot be used: it carries Fault outside the place of the answer in its "
         "soap:Body"},
    };
    zelhost::setTransport(transportTo(server_.url()));
    for (const Case &c : cases) {
        server_.answer(c.httpStatus, c.body);
        zelhost::SoapOutcome outcome = zelhost::soapExchange(zelhost::selectEnvelope("SELECT 1"));
        EXPECT_EQ(outcome.status, c.status) << c.name;
        EXPECT_EQ(outcome.reason, c.reason) << c.name;
        EXPECT_EQ(outcome.reason.find("s3cret"), std::string::npos);
    }
}

// An answer whose length is given twice, differently, is read one way by
// libcurl and perhaps another by something between: it is unusable, and the
// connection it came on (which may hold the rest of it) is not used again.
TEST_F(HttpTransport, AnAnswerWithTwoLengthsIsUnusable) {
    const std::string rows = hosttest::selectAnswer("<zel:Row><NODE>a</NODE></zel:Row>");
    zelhost::setTransport(transportTo(server_.url()));
    server_.answer(200, rows, 0, {{"Content-Length", "0"}});
    zelhost::SoapOutcome outcome = zelhost::soapExchange(zelhost::selectEnvelope("SELECT 1"));
    EXPECT_EQ(outcome.status, ZELHOST_SEND_UNUSABLE) << outcome.reason;
    EXPECT_EQ(outcome.reason, "the answer cannot be used: it gives its length twice (0 and " +
                                  std::to_string(rows.size()) + " bytes)");
    server_.answer(200, rows);
    outcome = zelhost::soapExchange(zelhost::selectEnvelope("SELECT 1"));
    EXPECT_EQ(outcome.status, ZELHOST_SEND_OK) << outcome.reason;
    EXPECT_EQ(outcome.body, rows);
}

// A head libcurl reads leniently (a status line it cannot read, which it
// takes for 200; lines ending in LF alone; a CR inside a line or for the
// end of the head) may be read
// otherwise by something between: such an answer is unusable.
TEST(HttpAnswerHead, AHeadOfAnotherFormThanHttpsIsUnusable) {
    const std::string rows = hosttest::selectAnswer("<zel:Row><NODE>a</NODE></zel:Row>");
    const std::string length = "Content-Length: " + std::to_string(rows.size());
    struct Case {
        std::string head;
        const char *reason;
    };
    const Case cases[] = {
        {"HTTp/1.1 500 Internal Server Error\r\n" + length + "\r\n\r\n",
         "the answer cannot be used: its status line is not of HTTP's form"},
        {"HTTP/1.1 200 OK\r\nX-Note: a\rb\r\n" + length + "\r\n\r\n",
         "the answer cannot be used: a line of its head is not NAME: VALUE ending in CR LF"},
        {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r",
         "the answer cannot be used: a line of its head is not NAME: VALUE ending in CR LF"},
        {"HTTP/1.1 200 OK\n" + length + "\n\n",
         "the answer cannot be used: a line of its head is not NAME: VALUE ending in CR LF"},
    };
    for (const Case &c : cases) {
        RawAnswerServer server({c.head + rows});
        zelhost::setTransport(transportTo(server.url()));
        const zelhost::SoapOutcome outcome =
            zelhost::soapExchange(zelhost::selectEnvelope("SELECT 1"));
        EXPECT_EQ(outcome.status, ZELHOST_SEND_UNUSABLE) << c.head;
        EXPECT_EQ(outcome.reason, c.reason) << c.head;
        zelhost::setTransport(nullptr);
    }
}

// An answer whose first header line is folded, after an answer on the same
// handle, crashed zelcli inside libcurl (it unfolds onto the last header of
// the answer before, freed by then): each such exchange fails with a reason,
// the answers between are read, and the process goes on.
TEST(HttpAnswerHead, AFoldedFirstHeaderLineAfterAnAnswerFailsWithoutACrash) {
    const std::string rows = hosttest::selectAnswer("<zel:Row><NODE>a</NODE></zel:Row>");
    const std::string good =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(rows.size()) + "\r\n\r\n" + rows;
    RawAnswerServer server({"HTTP/.\n :\n", good, "HTTP/.\n :\n", good});
    zelhost::setTransport(transportTo(server.url()));
    for (int exchange = 0; exchange < 4; ++exchange) {
        const zelhost::SoapOutcome outcome =
            zelhost::soapExchange(zelhost::selectEnvelope("SELECT 1"));
        if (exchange % 2 == 0) {
            EXPECT_EQ(outcome.status, ZELHOST_SEND_NO_CONNECTION) << outcome.reason;
            EXPECT_FALSE(outcome.reason.empty());
        } else {
            EXPECT_EQ(outcome.status, ZELHOST_SEND_OK) << outcome.reason;
            EXPECT_EQ(outcome.body, rows);
        }
    }
    zelhost::setTransport(nullptr);
}

TEST_F(HttpTransport, NoConnectionAndTimeOut) {
    int port;
    {
        LoopbackServer gone;  // a port that was just free, and is free again
        port = std::stoi(gone.url().substr(17));
    }
    zelhost::setTransport(transportTo("http://127.0.0.1:" + std::to_string(port) + "/soap"));
    zelhost::SoapOutcome outcome = zelhost::soapExchange(zelhost::selectEnvelope("SELECT 1"));
    EXPECT_EQ(outcome.status, ZELHOST_SEND_NO_CONNECTION);
    EXPECT_FALSE(outcome.reason.empty());
    EXPECT_EQ(outcome.reason.find("s3cret"), std::string::npos);
    EXPECT_FALSE(outcome.mayHaveArrived);  // nothing was sent

    server_.answer(200, hosttest::selectAnswer(""), 1500);
    zelhost::setTransport(transportTo(server_.url(), 1));
    outcome = zelhost::soapExchange(zelhost::selectEnvelope("SELECT 1"));
    EXPECT_EQ(outcome.status, ZELHOST_SEND_TIMEOUT);
    EXPECT_EQ(outcome.reason, "no answer within 1 seconds (see --timeout)");
    EXPECT_TRUE(outcome.mayHaveArrived);  // the server got the request
}

TEST_F(HttpTransport, AnswerOverTheBoundIsRefused) {
    zelhost::setTransport(transportTo(server_.url()));
    // The node-status rows of an agent managing 10,000 systems fit well inside.
    std::string rows;
    for (int i = 0; i < 10000; ++i) {
        rows += "<zel:Row><NODE>system" + std::to_string(i) + ":DB</NODE><O4ONLINE>Y</O4ONLINE>" +
                "<PRODUCT>DB</PRODUCT><HOSTADDR>tcp:10.0.0.5:7100&lt;NM&gt;db01.example" +
                std::string(200, 'x') + "&lt;/NM&gt;</HOSTADDR></zel:Row>";
    }
    server_.answer(200, hosttest::selectAnswer(rows));
    zelhost::SoapOutcome outcome = zelhost::soapExchange(zelhost::selectEnvelope("SELECT 1"));
    EXPECT_EQ(outcome.status, ZELHOST_SEND_OK) << outcome.reason;

    const std::string huge = hosttest::selectAnswer(
        "<zel:Row><NODE>" + std::string(zelhost::kMaxAnswerBytes, 'a') + "</NODE></zel:Row>");
    server_.answer(200, huge);
    outcome = zelhost::soapExchange(zelhost::selectEnvelope("SELECT 1"));
    EXPECT_EQ(outcome.status, ZELHOST_SEND_TOO_LARGE);
    EXPECT_EQ(outcome.reason, "the answer is larger than 16 MiB, the most zelcli takes");
    EXPECT_TRUE(outcome.body.empty());
}

TEST(ServerUrl, CheckedAndCompleted) {
    struct Case {
        const char *text;
        bool ok;
        const char *url;
    };
    const Case cases[] = {
        {"http://127.0.0.1:7100", true, "http://127.0.0.1:7100/soap"},
        {"http://127.0.0.1:7100/", true, "http://127.0.0.1:7100/soap"},
        {"http://127.0.0.1:7100/soap", true, "http://127.0.0.1:7100/soap"},
        {"https://hub.example/zel/soap", true, "https://hub.example/zel/soap"},
        {"HTTPS://hub.example:8443", true, "https://hub.example:8443/soap"},
        {"ftp://hub.example/soap", false, ""},
        {"file:///etc/passwd", false, ""},
        {"hub.example:7100", false, ""},
        {"http://ops:pw@hub.example/soap", false, ""},
        {"http://ops@hub.example/soap", false, ""},
        {"http://hub example/soap", false, ""},
        {"", false, ""},
    };
    for (const Case &c : cases) {
        zelhost::ServerUrl url;
        std::string why;
        EXPECT_EQ(zelhost::normaliseServerUrl(c.text, &url, &why), c.ok) << c.text << ": " << why;
        if (c.ok) {
            EXPECT_EQ(url.url, c.url) << c.text;
        } else {
            EXPECT_FALSE(why.empty()) << c.text;
            EXPECT_EQ(why.find("pw@"), std::string::npos) << why;
        }
    }
}

// Plain http is taken without a warning only for a server on this machine,
// decided on the host of the URL as libcurl reads it.
TEST(ServerUrl, OnlyALoopbackAddressCountsAsThisMachine) {
    const struct {
        const char *url;
        bool loopback;
    } cases[] = {
        {"http://127.0.0.1:7100/soap", true},
        {"http://localhost:7100/soap", true},
        {"http://[::1]:7100/soap", true},
        {"http://127.attacker.example:7100/soap", false},
        {"http://localhost.attacker.example:7100/soap", false},
        {"http://hub.example:7100/soap", false},
    };
    for (const auto &c : cases) {
        zelhost::ServerUrl url;
        std::string why;
        ASSERT_TRUE(zelhost::normaliseServerUrl(c.url, &url, &why)) << c.url << ": " << why;
        EXPECT_EQ(zelcommon::isLoopbackAddress(url.host), c.loopback)
            << c.url << " host " << url.host;
    }
}

}  // namespace
