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
    Tricklers tricklers(50, server_.port());
    while (tricklers.connected() < 50) {
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(500ms);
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
    Tricklers tricklers(4, server_.port());
    while (tricklers.connected() < 4) {
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(300ms);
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
    Tricklers tricklers(8, server_.port());
    while (tricklers.connected() < 8) {
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(500ms);
    // Within the 10 s stop() allows, not at the tricklers' deadline.
    EXPECT_EQ(server_.stop(), 0);
}

TEST_F(HttpFront, ConnectionsBeyondTheCapAndQueueAreRefusedClearly) {
    ASSERT_TRUE(start({"--request-timeout", "5", "--max-connections", "2", "--max-queued", "2"}));
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<RawConnection>(server_.port()));
        ASSERT_TRUE(idle.back()->connected());
    }
    std::this_thread::sleep_for(300ms);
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

TEST_F(HttpFront, AmbiguousRequestFramingIsRefused) {
    ASSERT_TRUE(start());
    const size_t length = selectEnvelope(kStatement).size();
    struct Case {
        const char *what;
        std::string headers;
        bool withLength = false;  // the request's own Content-Length comes first
    };
    const Case cases[] = {
        {"two different lengths",
         "Content-Length: " + std::to_string(length) + "\r\nContent-Length: 5\r\n"},
        {"a length and chunks",
         "Content-Length: " + std::to_string(length) + "\r\nTransfer-Encoding: chunked\r\n"},
        {"a length that is not a number", "Content-Length: 12abc\r\n"},
        {"a negative length", "Content-Length: -1\r\n"},
        // Chunks are read differently by different readers (a bad line end
        // after a chunk, an extension): only a length frames a body here.
        {"chunks", "Transfer-Encoding: chunked\r\n"},
        {"another coding", "Transfer-Encoding: gzip\r\n"},
        // Lines the library skips that other readers take as a header (or
        // as the end of the head): the body would start elsewhere for them.
        {"a line that ends without CR", "X-Note: a\n", true},
        {"a head that ends without CR", "\n", true},
        {"a header line without ':'", "X-Note a\r\n", true},
        {"a CR inside a header line", "X-Note: a\rContent-Length: 0\r\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RawConnection connection(server_.port());
        ASSERT_TRUE(connection.send(soapRequest(c.headers, c.withLength)));
        bool closed = false;
        const std::string answer = connection.receive(10s, &closed);
        EXPECT_THAT(answer, StartsWith("HTTP/1.1 400"));
        EXPECT_TRUE(closed);
    }
    // The same length twice is one length.
    RawConnection same(server_.port());
    ASSERT_TRUE(same.send(soapRequest("Content-Length: " + std::to_string(length) +
                                          "\r\nContent-Length: " + std::to_string(length) + "\r\n",
                                      false)));
    EXPECT_THAT(same.receiveReply(10s), StartsWith("HTTP/1.1 200"));
}

// A request the server answers without reading it whole (a request line it
// cannot read, a body it leaves unread) ends its connection: what follows on
// the connection, here a valid request, is never read as a request of its
// own. (A header line it cannot read, or a body over the limit, is waited on
// to the request's deadline, and nothing after it is read either.)
TEST_F(HttpFront, ARequestNotReadWholeEndsItsConnection) {
    ASSERT_TRUE(start());
    const std::string inner = soapRequest();
    const std::string length = "Content-Length: " + std::to_string(inner.size()) + "\r\n";
    struct Case {
        const char *what;
        std::string request;
    };
    const Case cases[] = {
        {"no request line", "POST\"/soap HTTP/1.1\r\nHost: h\r\n\r\n" + inner},
        {"a body for a path not served",
         "POST /other HTTP/1.1\r\nHost: h\r\n" + length + "\r\n" + inner},
        {"a body for GET", "GET /soap HTTP/1.1\r\nHost: h\r\n" + length + "\r\n" + inner},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RawConnection connection(server_.port());
        ASSERT_TRUE(connection.send(c.request));
        bool closed = false;
        const std::string answer = connection.receive(10s, &closed);
        EXPECT_TRUE(closed) << answer;
        EXPECT_THAT(answer, StartsWith("HTTP/1.1 4"));
        EXPECT_EQ(answer.find("HTTP/1.1 ", 1), std::string::npos) << answer;
    }
    EXPECT_EQ(validRequest(), 200);
}

TEST_F(HttpFront, ClientsThatResetBeforeTheAnswerDoNotStopTheServer) {
    ASSERT_TRUE(start());
    for (int i = 0; i < 20; ++i) {
        RawConnection connection(server_.port());
        ASSERT_TRUE(connection.send(soapRequest()));
        connection.resetOnClose();
    }
    std::this_thread::sleep_for(500ms);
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
        {"--max-connections", "-3"}, {"--max-queued", "1000000"},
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
