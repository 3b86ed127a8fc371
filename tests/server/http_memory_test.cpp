// zelsim serve short of memory: a login that could not be checked is a
// retryable refusal, never a wrong password, and a burst of logins does not
// need more memory than a few checks at a time. The server's address space
// is bounded with prlimit once it is serving, a little above what it uses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "child_process.h"
#include "engine/passwords.h"
#include "soap_reader.h"
#include "test_site.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZELSIM_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELSIM_TEST_SANITIZED 1
#endif
#endif

namespace zelsim_test {
namespace {

using ::testing::HasSubstr;

constexpr size_t kMiB = 1024 * 1024;

// The test site with its users' hashes made at the interactive cost (64 MiB
// a check), in the order of the site's users.
std::string interactiveSite() {
    std::string site = testSiteJson();
    const std::string key = "\"password_hash\": \"";
    size_t at = 0;
    for (const char *password : {kOperatorPassword, kViewerPassword}) {
        at = site.find(key, at);
        const size_t end = at == std::string::npos ? at : site.find('"', at + key.size());
        if (end == std::string::npos) {
            ADD_FAILURE() << "the test site has fewer hashes than expected";
            break;
        }
        at += key.size();
        site.replace(at, end - at, zelsim::hashPassword(password));
    }
    return site;
}

size_t addressSpaceOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) {
            return std::stoul(line.substr(7)) * 1024;
        }
    }
    return 0;
}

bool limitAddressSpace(pid_t pid, rlim_t bytes) {
    const rlimit limit{bytes, RLIM_INFINITY};
    return prlimit(pid, RLIMIT_AS, &limit, nullptr) == 0;
}

class HttpMemory : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef ZELSIM_TEST_SANITIZED
        GTEST_SKIP() << "the sanitizers reserve far more address space than a limit can leave";
#endif
        ASSERT_TRUE(zelsim::initPasswords());
        // One malloc arena, so that the server's own address space does not
        // grow with each thread that first allocates under the limit.
        setenv("MALLOC_ARENA_MAX", "1", 1);
        dir_.write("site.json", interactiveSite());
        const bool started = server_.start({"--site", dir_.file("site.json")});
        unsetenv("MALLOC_ARENA_MAX");
        ASSERT_TRUE(started);
        // Every worker thread serves once before the limit, so that its
        // stack and memory are in place.
        const auto warm = postMany(16, "viewer", kViewerPassword);
        for (int status : warm) {
            ASSERT_EQ(status, 200);
        }
    }

    int post(const std::string &user, const std::string &password, std::string *body = nullptr,
             std::string *retryAfter = nullptr) {
        httplib::Client http("127.0.0.1", server_.port());
        http.set_read_timeout(60, 0);
        http.set_basic_auth(user, password);
        auto response = http.Post(
            "/soap", selectEnvelope("SELECT NODE FROM VXSRV.INODESTS WHERE THRUNODE='db01:DB'"),
            "text/xml; charset=utf-8");
        if (!response) {
            return -1;
        }
        if (body) {
            *body = response->body;
        }
        if (retryAfter) {
            *retryAfter = response->get_header_value("Retry-After");
        }
        return response->status;
    }

    std::vector<int> postMany(int clients, const std::string &user, const std::string &password) {
        std::vector<int> statuses(clients);
        std::vector<std::thread> threads;
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back([&, i] { statuses[i] = post(user, password); });
        }
        for (auto &thread : threads) {
            thread.join();
        }
        return statuses;
    }

    TempDir dir_;
    ServerProcess server_;
};

TEST_F(HttpMemory, ALoginThatCannotBeCheckedIsARetryableRefusal) {
    const size_t used = addressSpaceOf(server_.pid());
    ASSERT_GT(used, 0u);
    // Room for the server's own needs, not for one 64 MiB check.
    ASSERT_TRUE(limitAddressSpace(server_.pid(), used + 24 * kMiB));

    struct Case {
        const char *what;
        const char *user;
        const char *password;
    };
    const Case cases[] = {
        {"right password", "operator", kOperatorPassword},
        {"wrong password", "operator", "wrong"},
        {"unknown user", "intruder", kOperatorPassword},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string body;
        std::string retryAfter;
        EXPECT_EQ(post(c.user, c.password, &body, &retryAfter), 503);
        EXPECT_THAT(body, HasSubstr("short of memory"));
        EXPECT_FALSE(retryAfter.empty());
    }
    // A login verified before (in SetUp) needs no check.
    EXPECT_EQ(post("viewer", kViewerPassword), 200);

    ASSERT_TRUE(limitAddressSpace(server_.pid(), RLIM_INFINITY));
    EXPECT_EQ(post("operator", kOperatorPassword), 200);
    EXPECT_EQ(post("operator", "wrong"), 401);
}

TEST_F(HttpMemory, ABurstOfLoginsIsCheckedAFewAtATime) {
    const size_t used = addressSpaceOf(server_.pid());
    ASSERT_GT(used, 0u);
    // Room for two checks at once (64 MiB each) and the server's own needs,
    // far from twelve checks.
    static_assert(zelsim::kConcurrentPasswordChecks <= 2, "the room below fits two checks");
    const size_t room = 3 * 64 * kMiB;
    ASSERT_TRUE(limitAddressSpace(server_.pid(), used + room));
    const auto statuses = postMany(12, "operator", kOperatorPassword);
    for (int status : statuses) {
        EXPECT_EQ(status, 200);
    }
}

}  // namespace
}  // namespace zelsim_test
