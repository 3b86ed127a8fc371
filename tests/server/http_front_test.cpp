// The HTTP front of zelsim serve against clients that hold, flood or confuse
// it: a whole-request deadline, a connection cap with a clear refusal,
// keep-alive, request framing, and the signals it must survive or obey.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "child_process.h"
#include "raw_connection.h"
#include "soap_reader.h"
#include "test_site.h"

namespace zelsim_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string basicAuth(const std::string &user, const std::string &password) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string in = user + ":" + password;
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        const unsigned a = static_cast<unsigned char>(in[i]);
        const unsigned b = i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) : 0;
        const unsigned c = i + 2 < in.size() ? static_cast<unsigned char>(in[i + 2]) : 0;
        const unsigned n = (a << 16) | (b << 8) | c;
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += i + 1 < in.size() ? table[(n >> 6) & 63] : '=';
        out += i + 2 < in.size() ? table[n & 63] : '=';
    }
    return "Basic " + out;
}

const std::string kStatement = "SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE='db01:DB'";

// One whole POST /soap of the operator, with extra header lines.
std::string soapRequest(const std::string &extraHeaders = "", bool withLength = true) {
    const std::string body = selectEnvelope(kStatement);
    return "POST /soap HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
           "Authorization: " +
           basicAuth("operator", kOperatorPassword) + "\r\n" +
           (withLength ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : "") +
           extraHeaders + "\r\n" + body;
}

class HttpFront : public ::testing::Test {
  protected:
    bool start(const std::vector<std::string> &options = {}) {
        dir_.write("site.json", testSiteJson());
        std::vector<std::string> args = {"--site", dir_.file("site.json")};
        args.insert(args.end(), options.begin(), options.end());
        return server_.start(args);
    }

    // A valid request on a new connection: its HTTP status, -1 without answer.
    int validRequest(std::chrono::seconds wait = 30s) {
        httplib::Client http("127.0.0.1", server_.port());
        http.set_connection_timeout(wait);
        http.set_read_timeout(wait);
        http.set_basic_auth("operator", kOperatorPassword);
        auto response = http.Post("/soap", selectEnvelope(kStatement), "text/xml");
        return response ? response->status : -1;
    }

    TempDir dir_;
    ServerProcess server_;
};

// Clients that send a request's header one byte at a time, slowly and
// without end; each records when the server closed its connection.
class Tricklers {
  public:
    Tricklers(int count, int port) : closedAfter_(count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, i, port] { trickle(i, port); });
        }
    }
    ~Tricklers() {
        stop_ = true;
        for (auto &thread : threads_) {
            thread.join();
        }
    }
    int connected() const { return connected_; }
    // How long each connection lasted until the server closed it; a
    // negative value when it was never closed within the trickle's time.
    const std::vector<double> &closedAfter() {
        for (auto &thread : threads_) {
            thread.join();
        }
        threads_.clear();
        return closedAfter_;
    }

  private:
    void trickle(int index, int port) {
        closedAfter_[index] = -1;
        RawConnection connection(port);
        if (!connection.connected()) {
            return;
        }
        ++connected_;
        const auto start = Clock::now();
        const std::string header = "POST /soap HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        for (size_t sent = 0; !stop_ && Clock::now() - start < 30s; ++sent) {
            bool closed = false;
            const char byte = sent < header.size() ? header[sent] : 'x';
            if (!connection.send(std::string(1, byte))) {
                closed = true;
            } else {
                connection.receive(200ms, &closed);
            }
            if (closed) {
                closedAfter_[index] = std::chrono::duration<double>(Clock::now() - start).count();
                return;
            }
        }
    }

    std::vector<double> closedAfter_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connected_{0};
    std::vector<std::thread> threads_;
};

TEST_F(HttpFront, TricklingClientsDelayNoOneAndAreCutAtTheRequestDeadline) {
    ASSERT_TRUE(start({"--request-timeout", "3"}));
    const size_t listening = server_.sockets();
    Tricklers tricklers(50, server_.port());
    // Every trickler has a thread of the server's (64 of them) once accepted.
    ASSERT_TRUE(waitUntil([&] { return server_.sockets() == listening + 50; }));
    const auto asked = Clock::now();
    EXPECT_EQ(validRequest(), 200);
    const auto answered = Clock::now();
    // Well within the tricklers' deadline: nobody waited for them.
    EXPECT_LT(answered - asked, 2500ms);
    int cut = 0;
    double first = 1e9, last = 0;
    for (double seconds : tricklers.closedAfter()) {
        // Cut at the deadline (3 s), not after the 30 s they would trickle.
        EXPECT_GE(seconds, 0.0);
        EXPECT_LT(seconds, 15.0);
        if (seconds >= 0) {
            ++cut;
            first = std::min(first, seconds);
            last = std::max(last, seconds);
        }
    }
    // The figures quoted for this case.
    std::printf(
        "trickle: 50 clients, valid request answered in %.3f s; %d of 50 cut by the "
        "server %.2f to %.2f s after connecting (deadline 3 s)\n",
        std::chrono::duration<double>(answered - asked).count(), cut, first, last);
}

TEST_F(HttpFront, ConnectionsHoldingEveryThreadAreReleasedAtTheDeadline) {
    ASSERT_TRUE(start({"--request-timeout", "2", "--max-connections", "4", "--max-queued", "8"}));
    const size_t listening = server_.sockets();
    Tricklers tricklers(4, server_.port());
    ASSERT_TRUE(waitUntil([&] { return server_.sockets() == listening + 4; }));
    // Queued behind them, and served once the deadline frees the threads.
    const auto asked = Clock::now();
    EXPECT_EQ(validRequest(), 200);
    const auto answered = Clock::now();
    EXPECT_LT(answered - asked, 12s);
    std::printf(
        "trickle: 4 clients holding all 4 threads, a request queued behind them "
        "answered in %.3f s (deadline 2 s)\n",
        std::chrono::duration<double>(answered - asked).count());
}

TEST_F(HttpFront, StopsPromptlyWhileClientsTrickle) {
    ASSERT_TRUE(start({"--request-timeout", "120"}));
    const size_t listening = server_.sockets();
    Tricklers tricklers(8, server_.port());
    ASSERT_TRUE(waitUntil([&] { return server_.sockets() == listening + 8; }));
    // Within the 10 s stop() allows, not at the tricklers' deadline.
    EXPECT_EQ(server_.stop(), 0);
}

TEST_F(HttpFront, ConnectionsBeyondTheCapAndQueueAreRefusedClearly) {
    ASSERT_TRUE(start({"--request-timeout", "5", "--max-connections", "2", "--max-queued", "2"}));
    const size_t listening = server_.sockets();
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<RawConnection>(server_.port()));
        ASSERT_TRUE(idle.back()->connected());
    }
    // Two served, two queued: the pool is full once all four are accepted.
    ASSERT_TRUE(waitUntil([&] { return server_.sockets() == listening + 4; }));
    RawConnection beyond(server_.port());
    ASSERT_TRUE(beyond.connected());
    bool closed = false;
    const std::string answer = beyond.receive(5s, &closed);
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 503"));
    EXPECT_THAT(answer, HasSubstr("Retry-After:"));
    EXPECT_THAT(answer, HasSubstr("connections"));
    EXPECT_TRUE(closed);
    idle.clear();
    EXPECT_EQ(validRequest(), 200);
}

TEST_F(HttpFront, OneConnectionServesManyRequests) {
    ASSERT_TRUE(start());
    RawConnection connection(server_.port());
    ASSERT_TRUE(connection.connected());
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(connection.send(soapRequest()));
        bool closed = false;
        const std::string answer = connection.receiveReply(20s, &closed);
        ASSERT_FALSE(closed) << "the server closed the connection";
        ASSERT_THAT(answer, StartsWith("HTTP/1.1 200"));
        EXPECT_THAT(answer, Not(HasSubstr("Connection: close")));
    }
}

// A deployment of the operator's, sent whole after a request the server
// cannot frame: it must never run.
std::string hiddenStop() {
    const std::string body = selectEnvelope(
        "SELECT RETVAL FROM ZEL.ZELDPLY WHERE TARGETMSN = 'db01:DB' AND NODEID = "
        "'db01:VQ' AND PRODUCT = 'DB' AND COMMAND = 'STOP'");
    return "POST /soap HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nAuthorization: " +
           basicAuth("operator", kOperatorPassword) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The statuses of the replies in what a connection received.
std::vector<std::string> statusesIn(const std::string &received) {
    std::vector<std::string> statuses;
    for (size_t at = received.find("HTTP/1.1 "); at != std::string::npos;
         at = received.find("HTTP/1.1 ", at + 1)) {
        if (at == 0 || received[at - 1] == '\n') {
            statuses.push_back(received.substr(at + 9, 3));
        }
    }
    return statuses;
}

TEST_F(HttpFront, AFramingErrorIsAnsweredThenClosedAndWhatFollowsNeverRuns) {
    ASSERT_TRUE(start());
    const size_t length = selectEnvelope(kStatement).size();
    const std::string auth = "Authorization: " + basicAuth("operator", kOperatorPassword) + "\r\n";
    struct Case {
        const char *what;
        std::string request;
        const char *status;
    };
    const Case cases[] = {
        {"two different lengths",
         soapRequest("Content-Length: " + std::to_string(length) + "\r\nContent-Length: 5\r\n",
                     false),
         "400"},
        {"a length and chunks",
         soapRequest(
             "Content-Length: " + std::to_string(length) + "\r\nTransfer-Encoding: chunked\r\n",
             false),
         "400"},
        {"a length that is not a number", soapRequest("Content-Length: 12abc\r\n", false), "400"},
        {"a negative length", soapRequest("Content-Length: -1\r\n", false), "400"},
        {"a bad chunk size",
         "POST /soap HTTP/1.1\r\nHost: x\r\n" + auth +
             "Transfer-Encoding: chunked\r\n\r\nZZ\r\n\r\n",
         "400"},
        {"Transfer-Encoding twice",
         "POST /soap HTTP/1.1\r\nHost: x\r\n" + auth +
             "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n0\r\n\r\n",
         "400"},
        {"Transfer-Encoding other than chunked",
         "POST /soap HTTP/1.1\r\nHost: x\r\n" + auth + "Transfer-Encoding: identity\r\n\r\n",
         "400"},
        // Chunks are read differently by different readers (a bad line end
        // after a chunk, an extension): only a length frames a body here.
        {"chunks",
         "POST /soap HTTP/1.1\r\nHost: x\r\n" + auth +
             "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         "400"},
        // Lines the library skips where other readers take them for headers.
        {"a header line without ':'", "POST /soap HTTP/1.1\r\nHost x\r\n\r\n", "400"},
        {"a tab in the request line", "POST /soap\t HTTP/1.1\r\nHost: x\r\n\r\n", "400"},
        {"a control character in a header line",
         "POST /soap HTTP/1.1\r\nHost: a\x01"
         "b\r\n\r\n",
         "400"},
        // Bodies the library leaves unread: the deployment after is their body.
        {"a body for GET",
         "GET /soap HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(hiddenStop().size()) +
             "\r\n\r\n",
         "405"},
        {"a body for a path not served",
         "POST /other HTTP/1.1\r\nHost: x\r\nContent-Length: " +
             std::to_string(hiddenStop().size()) + "\r\n\r\n",
         "404"},
        {"a bad request line", "GARBAGE\r\n\r\n", "400"},
        {"lines ending in LF alone", "POST /soap HTTP/1.1\nHost: x\n\n", "400"},
        {"a bare CR in a header", "POST /soap HTTP/1.1\r\nHost: x\rX: y\r\n\r\n", "400"},
        {"a POST without a length", "POST /soap HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n", "411"},
        {"a length over the bound",
         "POST /soap HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 2000000\r\n\r\n", "413"},
        {"a request line over 8 KiB",
         "POST /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", "414"},
        {"101 header lines",
         [] {
             std::string request = "POST /soap HTTP/1.1\r\n";
             for (int i = 0; i < 101; ++i) {
                 request += "X-" + std::to_string(i) + ": y\r\n";
             }
             return request + "\r\n";
         }(),
         "431"},
        {"a header line over 8 KiB",
         "POST /soap HTTP/1.1\r\nX-A: " + std::string(9000, 'a') + "\r\n\r\n", "431"},
        {"64 KiB of header lines",
         [] {
             std::string request = "POST /soap HTTP/1.1\r\n";
             for (int i = 0; i < 10; ++i) {
                 request += "X-" + std::to_string(i) + ": " + std::string(7000, 'a') + "\r\n";
             }
             return request + "\r\n";
         }(),
         "431"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RawConnection connection(server_.port());
        ASSERT_TRUE(connection.send(c.request + hiddenStop()));
        bool closed = false;
        const std::string received = connection.receive(10s, &closed);
        EXPECT_EQ(statusesIn(received), std::vector<std::string>{c.status}) << received;
        EXPECT_THAT(received, HasSubstr("Connection: close"));
        EXPECT_TRUE(closed);
    }
    // Within the bounds: the same length twice is one length, and 100
    // header lines are read (four of the request's own, and these).
    std::string hundred;
    for (int i = 0; i < 96; ++i) {
        hundred += "X-" + std::to_string(i) + ": y\r\n";
    }
    for (const std::string &headers :
         {"Content-Length: " + std::to_string(length) + "\r\n", hundred}) {
        RawConnection same(server_.port());
        ASSERT_TRUE(same.send(soapRequest(headers)));
        EXPECT_THAT(same.receiveReply(10s), StartsWith("HTTP/1.1 200"));
    }
    // None of the hidden deployments ran.
    httplib::Client http("127.0.0.1", server_.port());
    http.set_basic_auth("viewer", kViewerPassword);
    auto online = http.Post(
        "/soap", selectEnvelope("SELECT VXONLINE FROM VXSRV.INODESTS WHERE NODE = 'db01:DB'"),
        "text/xml");
    ASSERT_TRUE(online);
    const auto rows = readRows(online->body);
    ASSERT_TRUE(rows) << online->body;
    EXPECT_EQ(columnValues(*rows, "VXONLINE"), std::vector<std::string>{"Y"});
}

TEST_F(HttpFront, AHeaderFloodIsCutAtTheBoundBeforeTheLoginWithoutWaitingForItsEnd) {
    ASSERT_TRUE(start());
    RawConnection connection(server_.port());
    ASSERT_TRUE(connection.send("POST /soap HTTP/1.1\r\nHost: x\r\n"));
    // Up to 100,000 headers of 4,000 bytes (400 MB), sent while the answer is awaited.
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const std::string line = "X-Flood: " + std::string(3989, 'f') + "\r\n";
        for (int i = 0; i < 100000 && !stop && connection.send(line); ++i) {
        }
    });
    bool closed = false;
    const std::string received = connection.receive(30s, &closed);
    stop = true;
    flood.join();
    EXPECT_EQ(statusesIn(received), std::vector<std::string>{"431"}) << received;
    EXPECT_TRUE(closed);
    EXPECT_EQ(validRequest(), 200);
}

TEST_F(HttpFront, AWrongPasswordFloodHoldsNoThreadAndRememberedLoginsAreServed) {
    // Fewer threads than flooding connections, and a deadline a queued
    // request would miss if the flood held the threads.
    ASSERT_TRUE(start({"--max-connections", "8", "--request-timeout", "1"}));
    ASSERT_EQ(validRequest(), 200);  // the operator's login is remembered now
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::mutex mutex;
    std::set<int> statuses;
    std::string retryAfter;
    std::vector<std::thread> flood;
    for (int i = 0; i < 16; ++i) {
        flood.emplace_back([&, i] {
            httplib::Client http("127.0.0.1", server_.port());
            http.set_keep_alive(true);
            // Guesses at the operator's password, and at users that do not exist.
            const std::string user = i % 2 ? "operator" : "nobody" + std::to_string(i);
            for (int guess = 0; !stop; ++guess) {
                http.set_basic_auth(user, "guess" + std::to_string(guess));
                auto response = http.Post("/soap", selectEnvelope(kStatement), "text/xml");
                std::lock_guard<std::mutex> lock(mutex);
                statuses.insert(response ? response->status : -1);
                if (response && response->status == 429) {
                    retryAfter = response->get_header_value("Retry-After");
                }
                ++answered;
            }
        });
    }
    ASSERT_TRUE(waitUntil([&] { return answered > 200; }));
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(validRequest(5s), 200) << i;
    }
    stop = true;
    for (auto &thread : flood) {
        thread.join();
    }
    // Refused, told to wait (at once, with a time), or told the server is
    // busy checking: never left waiting or dropped.
    for (const int status : statuses) {
        EXPECT_TRUE(status == 401 || status == 429 || status == 503) << status;
    }
    EXPECT_TRUE(statuses.count(429));
    EXPECT_THAT(retryAfter, ::testing::MatchesRegex("[1-9][0-9]*"));
}

TEST_F(HttpFront, ClientsThatResetBeforeTheAnswerDoNotStopTheServer) {
    ASSERT_TRUE(start());
    const size_t listening = server_.sockets();
    for (int i = 0; i < 20; ++i) {
        RawConnection connection(server_.port());
        ASSERT_TRUE(connection.send(soapRequest()));
        connection.resetOnClose();
    }
    // The server has been through all of them once it has accepted them and
    // holds none.
    ASSERT_TRUE(
        waitUntil([&] { return server_.unaccepted() == 0 && server_.sockets() == listening; }));
    EXPECT_EQ(validRequest(), 200);
    EXPECT_EQ(server_.stop(), 0);
}

// Whether pid has ended (and waits to be reaped) within the wait.
bool endsWithin(pid_t pid, std::chrono::seconds wait) {
    const auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t paren = text.rfind(')');
        if (paren == std::string::npos || text.substr(paren + 2, 1) == "Z") {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST_F(HttpFront, SigintStopsTheServerEvenWhenStartedWithItIgnored) {
    struct sigaction ignore {};
    struct sigaction saved {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &saved);
    const bool started = start();
    sigaction(SIGINT, &saved, nullptr);
    ASSERT_TRUE(started);
    ASSERT_EQ(validRequest(), 200);
    kill(server_.pid(), SIGINT);
    EXPECT_TRUE(endsWithin(server_.pid(), 10s));
}

TEST(HttpFrontOptions, LimitsOutOfRangeAreUsageErrors) {
    const std::vector<std::string> bad[] = {
        {"--request-timeout", "0"},  {"--request-timeout", "2s"}, {"--max-connections", "0"},
        {"--max-connections", "-3"}, {"--max-queued", "1000000"}, {"--max-db-size", "0"},
    };
    for (const auto &option : bad) {
        SCOPED_TRACE(option[0] + " " + option[1]);
        const RunResult run =
            runProgram(ZELSIM_PROGRAM, {"serve", "--site", "unused.json", option[0], option[1]});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_THAT(run.err, HasSubstr(option[0] + " wants a whole number"));
    }
}

}  // namespace
}  // namespace zelsim_test
