// Local agents: the demo installation home copied to the test's folder, its two
// demo agents (ux, lz) started, restarted and stopped by zelcli -t. Every agent
// the test saw is stopped at the end, also when the test fails.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "e2e_fixture.h"

namespace zel_e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// True while pid is a live zel-demo-agent (not ended, not a zombie).
bool demoAgentAlive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z') {
        return false;
    }
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string words((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    return words.find("zel-demo-agent") != std::string::npos;
}

bool goneWithin(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (demoAgentAlive(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class LocalAgents : public E2eTest {
  protected:
    void SetUp() override {
        E2eTest::SetUp();
        home_ = path("tolvenhome");
        std::error_code error;
        fs::copy(std::string(ZEL_E2E_SOURCE_ROOT) + "/examples/tolvenhome", home_,
                 fs::copy_options::recursive, error);
        ASSERT_FALSE(error) << error.message();
        // Only the installation itself: a run/ or logs/ left in the source
        // folder by someone trying the demo is not copied along.
        fs::remove_all(home_ + "/run", error);
        fs::remove_all(home_ + "/logs", error);
    }

    void TearDown() override {
        zelcli({"stopagent", "-t", "ux", "lz", "-f"}, environment());
        for (pid_t pid : seen_) {
            if (demoAgentAlive(pid)) {
                ADD_FAILURE() << "agent pid " << pid << " was left running; killed";
                kill(pid, SIGKILL);
            }
        }
        E2eTest::TearDown();
    }

    Environment environment() const {
        Environment env = baseEnvironment();
        env["TOLVENHOME"] = home_;
        env["ZEL_AGENT_PATH"] = fs::path(ZEL_E2E_DEMO_AGENT).parent_path().string();
        return env;
    }

    std::string pidFile(const std::string &code) const { return home_ + "/run/" + code + ".pid"; }

    // The recorded pid of an agent, or -1 when it has no pid file.
    pid_t recordedPid(const std::string &code) {
        std::ifstream in(pidFile(code));
        long pid = -1;
        if (!(in >> pid)) {
            return -1;
        }
        seen_.insert(static_cast<pid_t>(pid));
        return static_cast<pid_t>(pid);
    }

    std::string home_;
    std::set<pid_t> seen_;
};

TEST_F(LocalAgents, RestartStartsBothAndStopEndsThem) {
    RunOutcome run = zelcli({"restartagent", "-t", "ux", "LZ", "-f"}, environment());

    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_THAT(run.out, HasSubstr("ZEL015I The command for the local agent UX was carried out.\n"))
        << describe(run);
    EXPECT_THAT(run.out, HasSubstr("ZEL015I The command for the local agent LZ was carried out.\n"))
        << describe(run);
    EXPECT_THAT(run.err, Not(HasSubstr("zelagentctl:"))) << describe(run);
    const pid_t ux = recordedPid("ux");
    const pid_t lz = recordedPid("lz");
    ASSERT_GT(ux, 0);
    ASSERT_GT(lz, 0);
    EXPECT_NE(ux, lz);
    EXPECT_TRUE(demoAgentAlive(ux));
    EXPECT_TRUE(demoAgentAlive(lz));

    // A second restart replaces the running process.
    run = zelcli({"restartagent", "-t", "ux", "-f"}, environment());
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    const pid_t uxAgain = recordedPid("ux");
    EXPECT_NE(uxAgain, ux);
    EXPECT_TRUE(goneWithin(ux, 2000));
    EXPECT_TRUE(demoAgentAlive(uxAgain));
    EXPECT_TRUE(demoAgentAlive(lz));

    run = zelcli({"stopagent", "-t", "ux", "lz", "-f"}, environment());
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_THAT(run.out, HasSubstr("ZEL015I The command for the local agent UX was carried out.\n"))
        << describe(run);
    EXPECT_THAT(run.out, HasSubstr("ZEL015I The command for the local agent LZ was carried out.\n"))
        << describe(run);
    EXPECT_FALSE(fs::exists(pidFile("ux")));
    EXPECT_FALSE(fs::exists(pidFile("lz")));
    EXPECT_TRUE(goneWithin(uxAgain, 2000));
    EXPECT_TRUE(goneWithin(lz, 2000));
}

// A password given to zelcli in the environment stays with zelcli: the agents
// it starts outlive it and must not carry the secret.
TEST_F(LocalAgents, StartedAgentsDoNotInheritThePassword) {
    Environment env = environment();
    env["ZEL_PASSWORD"] = "not-for-agents-7731";
    for (const char *server : {"embedded", ""}) {
        std::vector<std::string> args;
        if (*server != '\0') {
            args = {"--server", server};
        }
        args.insert(args.end(), {"restartagent", "-t", "ux", "-f"});
        RunOutcome run = zelcli(args, env);
        ASSERT_EQ(run.exitCode, 0) << describe(run);
        const pid_t ux = recordedPid("ux");
        ASSERT_GT(ux, 0);
        std::ifstream in("/proc/" + std::to_string(ux) + "/environ");
        std::string environ((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_THAT(environ, HasSubstr("TOLVENHOME="));  // the agent's environment was read
        EXPECT_THAT(environ, Not(HasSubstr("not-for-agents-7731"))) << "server " << server;
    }
}

TEST_F(LocalAgents, StartAsksFirstAndNoLeavesTheAgentStopped) {
    RunOutcome run = zelcli({"startagent", "-t", "ux"}, environment(), "n\n");
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_THAT(run.out, HasSubstr("ZEL018I Start the local agents UX? (y/n) ")) << describe(run);
    EXPECT_THAT(run.out, Not(HasSubstr("ZEL015I"))) << describe(run);
    EXPECT_FALSE(fs::exists(pidFile("ux")));

    run = zelcli({"startagent", "-t", "ux"}, environment(), "y\n");
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_THAT(run.out, HasSubstr("ZEL015I The command for the local agent UX was carried out.\n"))
        << describe(run);
    const pid_t ux = recordedPid("ux");
    ASSERT_GT(ux, 0);
    EXPECT_TRUE(demoAgentAlive(ux));
    EXPECT_FALSE(fs::exists(pidFile("lz")));
}

}  // namespace
}  // namespace zel_e2e
