// zelsim serve on a free loopback port: logins, answers, and many clients at
// once without a lost or doubled command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "child_process.h"
#include "soap_reader.h"
#include "test_site.h"

namespace zelsim_test {
namespace {

using ::testing::HasSubstr;

// Each test gets a fixture object of its own, and with it a directory, a site file, a database and
// a server process, so commands sent by one test cannot reach the audit counts of another.
class HttpServe : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.write("site.json", testSiteJson());
        ASSERT_TRUE(server_.start({"--site", dir_.file("site.json"), "--db", db()}));
    }

    // The path given to the server as --db; the concurrency test reads the same file again once
    // the server has stopped.
    std::string db() const { return dir_.file("state.sqlite"); }

    // Valid only after SetUp has started the server, since the port comes from it. Each call makes
    // a separate client, so threads share no connection, and the timeouts turn a hung server into
    // a failed request.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", server_.port());
        c.set_connection_timeout(5, 0);
        c.set_read_timeout(20, 0);
        return c;
    }

    // The result is false when no HTTP response arrived, so callers test it before they read a
    // status or body.
    httplib::Result post(httplib::Client &c, const std::string &body) {
        return c.Post("/soap", body, "text/xml; charset=utf-8");
    }

    // Declared before server_ and so destroyed after it: the directory outlives the server object
    // that uses its files.
    TempDir dir_;
    ServerProcess server_;
};

TEST_F(HttpServe, AnswersOnlyAValidLogin) {
    const std::string envelope =
        selectEnvelope("SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE='db01:DB'");
    struct Case {
        const char *what;
        const char *user;
        const char *password;  // nullptr: no Authorization header
        int status;
    };
    const Case cases[] = {
        {"right password", "operator", kOperatorPassword, 200},
        {"wrong password", "operator", "wrong", 401},
        {"unknown user", "intruder", kOperatorPassword, 401},
        {"no login", nullptr, nullptr, 401},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        httplib::Client http = client();
        // A null user must not reach set_basic_auth, which takes std::string: building one from
        // nullptr is undefined.
        if (c.user) {
            http.set_basic_auth(c.user, c.password);
        }
        auto response = post(http, envelope);
        ASSERT_TRUE(response) << httplib::to_string(response.error());
        EXPECT_EQ(response->status, c.status);
        if (c.status == 401) {
            EXPECT_THAT(response->get_header_value("WWW-Authenticate"), HasSubstr("Basic realm="));
        } else {
            EXPECT_THAT(response->get_header_value("Content-Type"), HasSubstr("text/xml"));
            const auto rows = readRows(response->body);
            ASSERT_TRUE(rows) << response->body;
            EXPECT_EQ(rows->size(), 3u);
        }
    }
    // A malformed Authorization header is no login either.
    httplib::Client http = client();
    // '%' is outside the base64 alphabet, so no user and password can be decoded. The header goes
    // with this one request, as the client has no login set.
    auto response =
        http.Post("/soap", {{"Authorization", "Basic %%%notbase64"}}, envelope, "text/xml");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 401);
}

TEST_F(HttpServe, FaultsComeBackAs500AndGetIsRefused) {
    httplib::Client http = client();
    http.set_basic_auth("operator", kOperatorPassword);
    auto response = post(http, selectEnvelope("DELETE FROM VXSRV.INODESTS"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 500);
    EXPECT_TRUE(faultString(response->body)) << response->body;

    // Sent on the client that just received a fault, so a refused statement must not spoil the
    // requests after it.
    response = post(http, authorizeEnvelope("agent-control"));
    ASSERT_TRUE(response);
    EXPECT_EQ(allowedOf(response->body), std::optional<std::string>("true"));

    auto get = http.Get("/soap");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 405);
}

TEST_F(HttpServe, ManyClientsAtOnceLoseAndDoubleNoCommand) {
    constexpr int kThreads = 8;
    constexpr int kRequests = 20;
    // The last target carries an apostrophe and an ampersand, which have to survive both the SQL
    // literal and the XML text.
    const char *const targets[][3] = {
        {"db01:DB", "db01:VQ", "DB"},      {"ORDERS", "db01:VQ", "DB"},
        {"dbx1:AP", "dbx1:JQ", "AP"},      {"BILLING", "db01:VQ", "DB"},
        {"O'Neil&Co:AP", "db_1:JQ", "AP"},
    };
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            httplib::Client http = client();
            http.set_basic_auth("operator", kOperatorPassword);
            for (int i = 0; i < kRequests; ++i) {
                // Threads start at different targets but overlap: with 5 targets, threads 0 and 5
                // both begin at target 0, and request 4 of thread 3 takes (3 + 4) % 5 = 2.
                const auto &target = targets[(t + i) % std::size(targets)];
                auto response = post(http, selectEnvelope(deployStatement(target[0], target[1],
                                                                          target[2], "RESTART")));
                // A failed request is only left uncounted here; it shows up as a shortfall in the
                // total checked after the join.
                if (!response || response->status != 200) {
                    continue;
                }
                const auto rows = readRows(response->body);
                if (rows && rows->size() == 1u && (*rows)[0][0].value == "0") {
                    ++succeeded;
                }
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(succeeded.load(), kThreads * kRequests);
    // Stopped before the audit is read, so that no server is still writing to the database.
    EXPECT_EQ(server_.stop(), 0);

    const auto audit = readAudit(db());
    // With 160 successes counted, fewer than 160 rows would mean a lost command and more a doubled
    // one.
    ASSERT_EQ(audit.size(), static_cast<size_t>(kThreads * kRequests));
    for (const AuditRow &row : audit) {
        EXPECT_EQ(row.retval, 0);
        EXPECT_EQ(row.command, "RESTART");
        EXPECT_EQ(row.user, "operator");
    }
    const RunResult printed = runProgram(ZELSIM_PROGRAM, {"audit", "--db", db()});
    EXPECT_EQ(printed.exitCode, 0) << printed.err;
    // One line for each of the 160 commands and one line besides, 161 in all.
    EXPECT_EQ(std::count(printed.out.begin(), printed.out.end(), '\n'), kThreads * kRequests + 1);
    EXPECT_THAT(printed.out, HasSubstr("\toperator\tO'Neil&Co:AP\tdb_1:JQ\tAP\tRESTART\t0\t"));
}

}  // namespace
}  // namespace zelsim_test
