// Outcomes the host tells apart by its own exit status: a server that cannot
// be reached, a login the server refused, and a deployment whose answer never
// came back (the command may have been carried out).
#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "e2e_fixture.h"

namespace zel_e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr int kLoginRefused = 68;
constexpr int kUnreachable = 69;
constexpr int kOutcomeUnknown = 73;

const char *const kNotAllowed = "ZEL001E";

// The lines of text that start with "zelcli:".
std::vector<std::string> hostLines(const std::string &text) {
    std::vector<std::string> found;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (line.rfind("zelcli:", 0) == 0) {
            found.push_back(line);
        }
        start = end + 1;
    }
    return found;
}

// A loopback socket bound to a free port; listening or not.
class LoopbackSocket {
  public:
    explicit LoopbackSocket(bool listening) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
            (listening && listen(fd_, 16) != 0)) {
            ADD_FAILURE() << "cannot set up a loopback socket";
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackSocket() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    LoopbackSocket(const LoopbackSocket &) = delete;
    LoopbackSocket &operator=(const LoopbackSocket &) = delete;
    int fd() const { return fd_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/soap"; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A relay between zelcli and the server that lets every request through, but
// once a request holding the marker (by default a deployment statement) has
// gone to the server and the server has begun to answer (so it has committed
// a command), drops the connection without passing the answer on, holds the
// answer back, or passes another answer in its place (and closes). In
// CloseIdle mode it instead closes a connection that has carried an answer
// as soon as such a request arrives on it, without passing it on: the server
// closed the idle kept-alive connection just as the deployment went out. Loopback
// only; each wait is short and the whole relay ends when the test does.
class DeploymentProxy {
  public:
    enum class Mode { DropAnswer, HoldAnswer, ReplaceAnswer, CloseIdle };

    DeploymentProxy(int serverPort, Mode mode, const std::string &marker = "ZEL.ZELDPLY",
                    const std::string &replacement = "")
        : listener_(true),
          serverPort_(serverPort),
          mode_(mode),
          marker_(marker),
          replacement_(replacement) {
        thread_ = std::thread([this] { serve(); });
    }
    ~DeploymentProxy() {
        stop_ = true;
        thread_.join();
    }
    DeploymentProxy(const DeploymentProxy &) = delete;
    DeploymentProxy &operator=(const DeploymentProxy &) = delete;
    std::string url() const { return listener_.url(); }
    int deploymentsPassed() const { return deployments_; }
    int closedBeforeDeployment() const { return closedBeforeDeployment_; }

  private:
    static constexpr size_t kKeptBytes = 1u << 20;

    bool waitReadable(int fd) const {
        pollfd one{fd, POLLIN, 0};
        return poll(&one, 1, 100) > 0;
    }

    int connectToServer() const {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(serverPort_));
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
            close(fd);
            fd = -1;
        }
        return fd;
    }

    // Each connection is relayed by a thread of its own (at most a few:
    // zelcli opens one connection for its lookups and one per deployment).
    void serve() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<std::thread> relays;
        while (!stop_ && std::chrono::steady_clock::now() < deadline && relays.size() < 16) {
            if (!waitReadable(listener_.fd())) {
                continue;
            }
            int client = accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            relays.emplace_back([this, client, deadline] {
                int server = connectToServer();
                if (server >= 0) {
                    relay(client, server, deadline);
                    close(server);
                }
                close(client);
            });
        }
        for (std::thread &relay : relays) {
            relay.join();
        }
    }

    // One connection; returns when either side closes, or when the answer
    // to a deployment is dropped.
    void relay(int client, int server, std::chrono::steady_clock::time_point deadline) {
        std::string sent;  // what the client sent since the last answer began
        bool deploymentSent = false;
        bool answered = false;  // an answer went back over this connection
        char buffer[16384];
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(both, 2, 100) <= 0) {
                continue;
            }
            if (both[0].revents != 0) {
                ssize_t got = read(client, buffer, sizeof(buffer));
                if (got <= 0) {
                    return;
                }
                if (sent.size() < kKeptBytes) {
                    sent.append(buffer, static_cast<size_t>(got));
                }
                deploymentSent = deploymentSent || sent.find(marker_) != std::string::npos;
                if (deploymentSent && answered && mode_ == Mode::CloseIdle) {
                    ++closedBeforeDeployment_;
                    return;  // the caller closes both ends; the server never sees it
                }
                if (write(server, buffer, static_cast<size_t>(got)) != got) {
                    return;
                }
            }
            if (both[1].revents != 0) {
                ssize_t got = read(server, buffer, sizeof(buffer));
                if (got <= 0) {
                    return;
                }
                if (deploymentSent && mode_ != Mode::CloseIdle) {
                    ++deployments_;
                    if (mode_ == Mode::DropAnswer) {
                        return;  // the caller closes both ends
                    }
                    if (mode_ == Mode::ReplaceAnswer) {
                        const std::string answer =
                            "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n"
                            "Connection: close\r\nContent-Length: " +
                            std::to_string(replacement_.size()) + "\r\n\r\n" + replacement_;
                        if (write(client, answer.data(), answer.size()) !=
                            static_cast<ssize_t>(answer.size())) {
                            ADD_FAILURE() << "cannot pass the replacement answer on";
                        }
                        return;
                    }
                    // Keep the client waiting until it gives up.
                    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
                        if (waitReadable(client) && read(client, buffer, sizeof(buffer)) <= 0) {
                            return;
                        }
                    }
                    return;
                }
                if (write(client, buffer, static_cast<size_t>(got)) != got) {
                    return;
                }
                answered = true;
                sent.clear();
            }
        }
    }

    LoopbackSocket listener_;
    int serverPort_;
    Mode mode_;
    std::string marker_;
    std::string replacement_;
    std::atomic<bool> stop_{false};
    std::atomic<int> deployments_{0};
    std::atomic<int> closedBeforeDeployment_{0};
    std::thread thread_;
};

class HostOutcomes : public E2eTest {
  protected:
    // zelcli --server URL ARGS as the operator.
    RunOutcome against(const std::string &url, const std::vector<std::string> &args,
                       const std::string &password = kOperatorPassword) const {
        Environment env = baseEnvironment();
        env["ZEL_USER"] = kOperatorUser;
        env["ZEL_PASSWORD"] = password;
        std::vector<std::string> words = {"--server", url};
        words.insert(words.end(), args.begin(), args.end());
        return zelcli(words, env);
    }
};

TEST_F(HostOutcomes, ServerThatCannotBeReachedIsNotAPermissionProblem) {
    struct Case {
        const char *name;
        bool listening;  // accepted by the kernel but never answered: a time-out
        const char *cause;
    };
    const Case cases[] = {
        {"closed port", false, "onnect"},
        {"silent server", true, "no answer within 1 seconds"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackSocket socket(c.listening);
        const RunOutcome run =
            against(socket.url(), {"--timeout", "1", "restartagent", "-m", "ORDERS", "-f"});

        EXPECT_EQ(run.exitCode, kUnreachable) << describe(run);
        const std::vector<std::string> lines = hostLines(run.err);
        ASSERT_EQ(lines.size(), 1u) << describe(run);
        EXPECT_THAT(lines[0], HasSubstr("cannot reach the server " + socket.url()));
        EXPECT_THAT(lines[0], HasSubstr(c.cause));
        EXPECT_THAT(run.out + run.err, Not(HasSubstr(kNotAllowed))) << describe(run);
    }
}

TEST_F(HostOutcomes, RefusedLoginNamesTheUserAndHasItsOwnStatus) {
    ASSERT_TRUE(startServer(demoSite()));

    const RunOutcome run =
        against(server_.url(), {"restartagent", "-m", "ORDERS", "-f"}, "not-the-password");

    EXPECT_EQ(run.exitCode, kLoginRefused) << describe(run);
    const std::vector<std::string> lines = hostLines(run.err);
    ASSERT_EQ(lines.size(), 1u) << describe(run);
    EXPECT_THAT(lines[0], HasSubstr("refused the login of user operator"));
    EXPECT_THAT(lines[0], HasSubstr(server_.url()));
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(kNotAllowed))) << describe(run);
    EXPECT_THAT(audit(), IsEmpty());
}

TEST_F(HostOutcomes, JsonResultCarriesTheLoginStatus) {
    ASSERT_TRUE(startServer(demoSite()));

    const RunOutcome run =
        against(server_.url(), {"--output", "json", "restartagent", "-m", "ORDERS", "-f"},
                "not-the-password");

    EXPECT_EQ(run.exitCode, kLoginRefused) << describe(run);
    EXPECT_THAT(run.out, HasSubstr("{\"result\":68}")) << describe(run);
}

class LostDeploymentAnswer : public HostOutcomes,
                             public ::testing::WithParamInterface<DeploymentProxy::Mode> {};

TEST_P(LostDeploymentAnswer, SaysTheCommandMayHaveBeenCarriedOutAndItRanOnce) {
    ASSERT_TRUE(startServer(demoSite()));
    DeploymentProxy proxy(server_.port(), GetParam());

    const RunOutcome run =
        against(proxy.url(), {"--timeout", "3", "restartagent", "-m", "ORDERS", "-f"});

    EXPECT_EQ(run.exitCode, kOutcomeUnknown) << describe(run);
    EXPECT_THAT(run.err, HasSubstr("may have been carried out")) << describe(run);
    EXPECT_THAT(run.err, HasSubstr("managed system ORDERS on node db01:VQ")) << describe(run);
    EXPECT_THAT(run.err, HasSubstr("before you run the command again")) << describe(run);
    EXPECT_THAT(run.out + run.err, Not(HasSubstr("ZEL099E"))) << describe(run);
    // The server carried the command out once: it was not sent a second time.
    EXPECT_EQ(proxy.deploymentsPassed(), 1);
    EXPECT_THAT(audit(), ElementsAre(succeeded("ORDERS", "db01:VQ", "DB", "RESTART")));
}

INSTANTIATE_TEST_SUITE_P(Lost, LostDeploymentAnswer,
                         ::testing::Values(DeploymentProxy::Mode::DropAnswer,
                                           DeploymentProxy::Mode::HoldAnswer),
                         [](const auto &info) {
                             return info.param == DeploymentProxy::Mode::DropAnswer
                                        ? "ConnectionDropped"
                                        : "NoAnswerInTime";
                         });

// The deployment goes over the kept-alive connection of the look-ups; when
// that connection ends just as it goes out, it is not sent again on another
// one: the run says its outcome is unknown and the server has no command.
TEST_F(HostOutcomes, DeploymentIsNotSentAgainWhenTheKeptConnectionCloses) {
    ASSERT_TRUE(startServer(demoSite()));
    DeploymentProxy proxy(server_.port(), DeploymentProxy::Mode::CloseIdle);

    const RunOutcome run =
        against(proxy.url(), {"--timeout", "3", "restartagent", "-m", "ORDERS", "-f"});

    ASSERT_EQ(proxy.closedBeforeDeployment(), 1) << describe(run);
    EXPECT_EQ(run.exitCode, kOutcomeUnknown) << describe(run);
    EXPECT_THAT(run.err, HasSubstr("may have been carried out")) << describe(run);
    EXPECT_THAT(run.err, HasSubstr("managed system ORDERS on node db01:VQ")) << describe(run);
    EXPECT_THAT(run.err, HasSubstr("ended before an answer came")) << describe(run);
    EXPECT_THAT(audit(), IsEmpty());
}

// A SOAP answer of rows.
std::string selectAnswer(const std::string &rows) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
           "<zel:SelectResponse xmlns:zel=\"urn:zel:query:1\">" +
           rows + "</zel:SelectResponse></soap:Body></soap:Envelope>";
}

struct UnusableAnswerCase {
    const char *name;
    const char *marker;  // of the request whose answer is replaced
    const char *rows;
    const char *cause;  // the host's line
    const char *shown;  // the plug-in's message after it
    size_t audited;     // commands the server carried out
};

void PrintTo(const UnusableAnswerCase &c, std::ostream *out) {
    *out << c.name;
}

class UnusableAnswer : public HostOutcomes,
                       public ::testing::WithParamInterface<UnusableAnswerCase> {};

TEST_P(UnusableAnswer, IsNeverLeftWithoutItsCause) {
    const UnusableAnswerCase &c = GetParam();
    ASSERT_TRUE(startServer(demoSite()));
    DeploymentProxy proxy(server_.port(), DeploymentProxy::Mode::ReplaceAnswer, c.marker,
                          selectAnswer(c.rows));

    const RunOutcome run = against(proxy.url(), {"restartagent", "-m", "ORDERS", "-f"});

    EXPECT_EQ(run.exitCode, c.audited == 0 ? 9 : kOutcomeUnknown) << describe(run);
    EXPECT_THAT(run.err, Not(HasSubstr("ZEL099E"))) << describe(run);
    const size_t cause = run.err.find(std::string("zelcli: ") + c.cause + "\n");
    const size_t shown = run.err.find(c.shown);
    ASSERT_NE(cause, std::string::npos) << describe(run);
    ASSERT_NE(shown, std::string::npos) << describe(run);
    EXPECT_LT(cause, shown) << describe(run);
    EXPECT_EQ(audit().size(), c.audited);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UnusableAnswer,
    ::testing::Values(
        UnusableAnswerCase{"LookupRowTooShort", "FROM VXSRV.INODESTS WHERE NODE=",
                           "<zel:Row><PRODUCT>DB</PRODUCT><HOSTADDR>x</HOSTADDR>"
                           "<VXONLINE>Y</VXONLINE><VERSION>1</VERSION></zel:Row>",
                           "the server's answer cannot be used: row 1 has 4 columns (PRODUCT, "
                           "HOSTADDR, VXONLINE, VERSION) where 6 were asked for",
                           "ZEL005E", 0},
        UnusableAnswerCase{
            "DeploymentWithoutItsRow", "ZEL.ZELDPLY", "",
            "the server's answer to the RESTART command for managed system ORDERS "
            "on node db01:VQ holds no row where one row with its result was "
            "expected",
            "ZCL004E The server's answer to the RESTART command for managed system ORDERS on node "
            "db01:VQ cannot be used (the line above says why), so the command may have been "
            "carried out.",
            1},
        UnusableAnswerCase{
            "DeploymentWithoutItsFields", "ZEL.ZELDPLY", "<zel:Row><RETVAL>0</RETVAL></zel:Row>",
            "the server's answer cannot be used: row 1 has 1 column (RETVAL) where "
            "3 were asked for",
            "ZCL004E The server's answer to the RESTART command for managed system ORDERS on node "
            "db01:VQ cannot be used (the line above says why), so the command may have been "
            "carried out.",
            1}),
    [](const auto &info) { return std::string(info.param.name); });

// Answers that only a misbehaving server or something between sends: rows
// or host addresses outside the Body, no envelope, a NUL byte. None of it is
// read; the run stops as on an answer it cannot use (8), or says that the
// command may have been carried out when the answer was a deployment's (73).
struct UntrustedAnswerCase {
    const char *name;
    std::vector<std::string> args;
    const char *marker;  // of the request whose answer is replaced
    std::string answer;
    int exitCode;
    const char *cause;  // in the host's line
    size_t audited;     // commands the server carried out
};

void PrintTo(const UntrustedAnswerCase &c, std::ostream *out) {
    *out << c.name;
}

class UntrustedAnswer : public HostOutcomes,
                        public ::testing::WithParamInterface<UntrustedAnswerCase> {};

TEST_P(UntrustedAnswer, IsNotRead) {
    const UntrustedAnswerCase &c = GetParam();
    ASSERT_TRUE(startServer(demoSite()));
    DeploymentProxy proxy(server_.port(), DeploymentProxy::Mode::ReplaceAnswer, c.marker, c.answer);

    const RunOutcome run = against(proxy.url(), c.args);

    EXPECT_EQ(run.exitCode, c.exitCode) << describe(run);
    EXPECT_THAT(run.err, HasSubstr(std::string("the answer cannot be used: ") + c.cause))
        << describe(run);
    EXPECT_THAT(run.out + run.err, Not(HasSubstr("evil01"))) << describe(run);
    EXPECT_EQ(audit().size(), c.audited);
}

const char kSoapOpen[] =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:zel=\"urn:zel:query:1\">";
const char kDb01Row[] =
    "<zel:Row><PRODUCT>DB</PRODUCT><HOSTADDR>tcp:10.0.0.6:7100&lt;NM&gt;db01&lt;/NM&gt;"
    "</HOSTADDR><VXONLINE>Y</VXONLINE><VERSION>06.30.04</VERSION><RESERVED/></zel:Row>";
const char kLookupMarker[] = "FROM VXSRV.INODESTS WHERE NODE=";

INSTANTIATE_TEST_SUITE_P(
    Answers, UntrustedAnswer,
    ::testing::Values(
        UntrustedAnswerCase{"HostAddressInAHeader",
                            {"--plan", "restartagent", "-m", "db01:DB"},
                            kLookupMarker,
                            std::string(kSoapOpen) +
                                "<soap:Header><x:Relay xmlns:x=\"urn:relay\"><HOSTADDR><NM>evil01"
                                "</NM></HOSTADDR></x:Relay></soap:Header><soap:Body>"
                                "<zel:SelectResponse>" +
                                kDb01Row + "</zel:SelectResponse></soap:Body></soap:Envelope>",
                            8,
                            "it carries HOSTADDR outside the place of the answer",
                            0},
        UntrustedAnswerCase{"NulByte",
                            {"restartagent", "-m", "db01:DB", "-f"},
                            kLookupMarker,
                            std::string(kSoapOpen) + "<soap:Body><zel:SelectResponse>" + kDb01Row +
                                "</zel:SelectResponse></soap:Body></soap:Envelope>" +
                                std::string(1, '\0') + "<evil01/>",
                            8,
                            "it holds a NUL byte",
                            0},
        UntrustedAnswerCase{"NoEnvelope",
                            {"restartagent", "-m", "db01:DB", "-f"},
                            kLookupMarker,
                            "<zel:SelectResponse xmlns:zel=\"urn:zel:query:1\">" +
                                std::string(kDb01Row) + "</zel:SelectResponse>",
                            8,
                            "it is not a SOAP envelope",
                            0},
        UntrustedAnswerCase{"DeploymentRowsInAHeader",
                            {"restartagent", "-m", "ORDERS", "-f"},
                            "ZEL.ZELDPLY",
                            std::string(kSoapOpen) +
                                "<soap:Header><zel:SelectResponse><zel:Row><RETVAL>0</RETVAL>"
                                "<RETMSGID>ZCT000I</RETMSGID><RETMSGPARM>RESTART,ORDERS"
                                "</RETMSGPARM></zel:Row></zel:SelectResponse></soap:Header>"
                                "<soap:Body><zel:SelectResponse/></soap:Body></soap:Envelope>",
                            73,
                            "it carries SelectResponse outside the place of the answer",
                            1}),
    [](const auto &info) { return std::string(info.param.name); });

struct QuestionCase {
    const char *name;
    bool local;  // -t on this machine, else -m through the server
    const char *input;
    int exitCode;
    const char *line;  // the host's closing line
};

void PrintTo(const QuestionCase &c, std::ostream *out) {
    *out << c.name;
}

class Question : public HostOutcomes, public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(Question, EndsWithALineSayingWhatCameOfIt) {
    const QuestionCase &c = GetParam();
    ASSERT_TRUE(startServer(demoSite()));

    const RunOutcome run = c.local
                               ? zelcli({"restartagent", "-t", "ux"}, baseEnvironment(), c.input)
                               : remote({"restartagent", "-m", "ORDERS"}, c.input);

    EXPECT_EQ(run.exitCode, c.exitCode) << describe(run);
    EXPECT_THAT(run.out + run.err, HasSubstr(std::string(c.line) + "\n")) << describe(run);
    // Input is not a terminal: the prompt's line is ended before the next one.
    EXPECT_THAT(run.out, HasSubstr("(y/n) \n")) << describe(run);
    EXPECT_THAT(audit(), IsEmpty());
}

const char *const kUnansweredLine =
    "ZCL002E Nothing was done: the input ended before the question was answered. Answer it on a "
    "terminal, or pass -f to the command to go ahead without a question.";
const char *const kDeclinedLine = "ZCL001I Nothing was done: the question was answered no.";

INSTANTIATE_TEST_SUITE_P(
    EndOfInputAndNo, Question,
    ::testing::Values(QuestionCase{"RemoteEndOfInput", false, "", 72, kUnansweredLine},
                      QuestionCase{"RemoteNo", false, "n\n", 0, kDeclinedLine},
                      QuestionCase{"LocalEndOfInput", true, "", 72, kUnansweredLine},
                      QuestionCase{"LocalNo", true, "n\n", 0, kDeclinedLine}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HostOutcomes, TheQuestionNamesItsOperation) {
    ASSERT_TRUE(startServer(demoSite()));
    struct Case {
        const char *command;
        bool local;
        const char *question;
    };
    const Case cases[] = {
        {"restartagent", false,
         "ZEL006I Restart the agents DB serving the managed systems ORDERS? (y/n) "},
        {"stopagent", false,
         "ZEL006I Stop the agents DB serving the managed systems ORDERS? (y/n) "},
        {"startagent", false,
         "ZEL006I Start the agents QM serving the managed systems QMPAY01? (y/n) "},
        {"restartagent", true, "ZEL018I Restart the local agents UX? (y/n) "},
        {"startagent", true, "ZEL018I Start the local agents UX? (y/n) "},
        {"stopagent", true, "ZEL018I Stop the local agents UX? (y/n) "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + (c.local ? " local" : " remote"));
        const std::string target = std::string(c.command) == "startagent" ? "QMPAY01" : "ORDERS";
        const RunOutcome run = c.local ? zelcli({c.command, "-t", "ux"}, baseEnvironment(), "n\n")
                                       : remote({c.command, "-m", target}, "n\n");
        EXPECT_EQ(run.exitCode, 0) << describe(run);
        EXPECT_THAT(run.out, HasSubstr(c.question)) << describe(run);
    }
    EXPECT_THAT(audit(), IsEmpty());
}

}  // namespace
}  // namespace zel_e2e
