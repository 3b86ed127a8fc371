// Start, stop and restart of the real demo agent: pid files, processes, the
// already-running and stale cases, and the kill after the stop time-out.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>

#include "agent_home.h"

namespace agentctltest {
namespace {

using ::testing::HasSubstr;

using LifecycleTest = AgentHome;

TEST_F(LifecycleTest, StartRunsTheAgentAndStopEndsIt) {
    installDemo("ux");
    ASSERT_EQ(start("ux"), ZELAGENTCTL_OK);
    pid_t pid = recordedPid("ux");
    // The file must hold the decimal pid and one newline, nothing else; recordedPid alone would
    // accept trailing text.
    EXPECT_EQ(readText(pidFile("ux")), std::to_string(pid) + "\n");
    EXPECT_TRUE(alive(pid));
    EXPECT_THAT(commandLineOf(pid), ::testing::ElementsAre(demoAgent(), "--heartbeat", "1"));
    EXPECT_THAT(agentsUnderHome(), ::testing::ElementsAre(pid));

    ASSERT_EQ(stop("ux"), ZELAGENTCTL_OK);
    EXPECT_FALSE(exists(pidFile("ux")));
    EXPECT_FALSE(alive(pid));
    std::string log = readText(logFile("ux"));
    EXPECT_THAT(log, HasSubstr("(pid " + std::to_string(pid) + ") started"));
    // Shows that the agent ended on the polite signal. The test with --ignore-term expects this
    // line to be missing.
    EXPECT_THAT(log, HasSubstr("stopping on SIGTERM"));
    EXPECT_THAT(log, HasSubstr("stopped agent ux"));
}

TEST_F(LifecycleTest, TwoAgentsRunSideBySide) {
    installDemo("ux");
    installDemo("lz");
    ASSERT_EQ(start("ux"), ZELAGENTCTL_OK);
    ASSERT_EQ(start("lz"), ZELAGENTCTL_OK);
    pid_t ux = recordedPid("ux");
    pid_t lz = recordedPid("lz");
    EXPECT_NE(ux, lz);
    // Both agents carry the same TOLVENHOME, so stop has to tell them apart by agent code.
    ASSERT_EQ(stop("ux"), ZELAGENTCTL_OK);
    EXPECT_FALSE(alive(ux));
    EXPECT_TRUE(alive(lz)) << "stopping ux must leave lz alone";
    EXPECT_EQ(recordedPid("lz"), lz);
}

TEST_F(LifecycleTest, StartOfARunningAgentCountsAsStarted) {
    installDemo("ux");
    ASSERT_EQ(start("ux"), ZELAGENTCTL_OK);
    pid_t pid = recordedPid("ux");
    Call again = captured([] { return start("ux"); });
    EXPECT_EQ(again.rc, ZELAGENTCTL_OK);
    EXPECT_EQ(again.stderrText, "");
    // The return code alone would not reveal an agent that was killed and started again, so the
    // pid is compared and the processes are counted too.
    EXPECT_EQ(recordedPid("ux"), pid);
    EXPECT_THAT(agentsUnderHome(), ::testing::ElementsAre(pid)) << "no second agent";
}

TEST_F(LifecycleTest, RestartReplacesTheProcessAndStartsAStoppedAgent) {
    installDemo("ux");
    ASSERT_EQ(restart("ux"), ZELAGENTCTL_OK) << "restart of an agent that does not run";
    pid_t first = recordedPid("ux");
    EXPECT_TRUE(alive(first));
    ASSERT_EQ(restart("ux"), ZELAGENTCTL_OK);
    pid_t second = recordedPid("ux");
    EXPECT_NE(second, first);
    EXPECT_FALSE(alive(first));
    EXPECT_TRUE(alive(second));
    // Exactly one process may remain; an old instance left behind by restart would show up as a
    // second element.
    EXPECT_THAT(agentsUnderHome(), ::testing::ElementsAre(second));
}

TEST_F(LifecycleTest, StopOfAnAgentThatDoesNotRunSucceeds) {
    installDemo("ux");
    // Nothing was started, so there is neither a process nor a pid file, and stop must treat that
    // as success without a message.
    Call call = captured([] { return stop("ux"); });
    EXPECT_EQ(call.rc, ZELAGENTCTL_OK);
    EXPECT_EQ(call.stderrText, "");
    EXPECT_FALSE(exists(pidFile("ux")));
}

// A pid whose process has ended, for stale pid files.
pid_t endedPid() {
    // The child ends at once and is reaped below, after which its number names no process until
    // the system hands it out again.
    pid_t child = ::fork();
    if (child == 0) {
        _exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

// Pid files that do not name this agent: stop removes them without signalling
// anything, start replaces them with a new agent.
struct StaleCase {
    // Becomes part of the test's name, so it must be unique and made of characters GoogleTest
    // accepts there.
    const char *name;
    // A function instead of a string, so that the content is made while the test runs: the ended
    // pid is then fresh and has had little time to be reused.
    std::function<std::string()> content;
};

// GoogleTest finds this by argument-dependent lookup and uses it for the parameter in its
// messages; without it the raw bytes of the struct would be printed.
void PrintTo(const StaleCase &c, std::ostream *out) {
    *out << c.name;
}

class StalePidFileTest : public AgentHome, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StalePidFileTest, StopCleansItUpAndStartStartsAnew) {
    installDemo("ux");
    std::filesystem::create_directories(home_ + "/run");
    // Called once, so that the stop and the start below face the same content.
    std::string content = GetParam().content();
    writeText(pidFile("ux"), content);
    ASSERT_EQ(stop("ux"), ZELAGENTCTL_OK);
    EXPECT_FALSE(exists(pidFile("ux")));

    // The stop has just removed the file, so it is written again for the start.
    writeText(pidFile("ux"), content);
    ASSERT_EQ(start("ux"), ZELAGENTCTL_OK);
    pid_t pid = recordedPid("ux");
    EXPECT_TRUE(alive(pid));
    EXPECT_NE(std::to_string(pid) + "\n", content);
}

// The odd contents matter because a loose reading would turn them into targets: atoi makes 12 of
// "12ab", and kill with -5 signals the whole process group 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, StalePidFileTest,
    ::testing::Values(StaleCase{"EndedProcess", [] { return std::to_string(endedPid()) + "\n"; }},
                      // A live process that is not the agent, as after pid reuse: this test
                      // itself, which must survive.
                      StaleCase{"ProcessOfAnotherProgram",
                                [] { return std::to_string(::getpid()) + "\n"; }},
                      StaleCase{"Init", [] { return std::string("1\n"); }},
                      StaleCase{"Empty", [] { return std::string(); }},
                      StaleCase{"Garbage", [] { return std::string("12ab\n"); }},
                      StaleCase{"Negative", [] { return std::string("-5\n"); }}),
    [](const ::testing::TestParamInfo<StaleCase> &info) { return info.param.name; });

TEST_F(LifecycleTest, AnAgentKilledBehindOurBackLeavesAStalePidFile) {
    installDemo("ux");
    ASSERT_EQ(start("ux"), ZELAGENTCTL_OK);
    pid_t pid = recordedPid("ux");
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // alive counts a zombie as ended, so the loop does not depend on who reaps the agent. It gives
    // up after about two seconds, 200 rounds of 10 ms.
    for (int i = 0; i < 200 && alive(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(alive(pid));
    // The agent died without a stop, so the file still names the old pid and the next start has to
    // see through it.
    EXPECT_TRUE(exists(pidFile("ux")));
    ASSERT_EQ(start("ux"), ZELAGENTCTL_OK);
    EXPECT_NE(recordedPid("ux"), pid);
    EXPECT_THAT(readText(logFile("ux")), HasSubstr("removed stale pid file"));
}

TEST_F(LifecycleTest, AnAgentThatIgnoresSigtermIsKilledAfterTheTimeout) {
    installDemo("ux", "--ignore-term", 1);
    ASSERT_EQ(start("ux"), ZELAGENTCTL_OK);
    pid_t pid = recordedPid("ux");
    auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(stop("ux"), ZELAGENTCTL_OK);
    auto took = std::chrono::steady_clock::now() - before;
    // The configured time-out is 1 s, so a shorter stop did not wait for it. The upper bound of 4
    // s leaves room for a slow machine yet stays below installDemo's default of 5 s.
    EXPECT_GE(took, std::chrono::milliseconds(1000)) << "SIGKILL came before the time-out";
    EXPECT_LT(took, std::chrono::milliseconds(4000));
    EXPECT_FALSE(alive(pid));
    EXPECT_FALSE(exists(pidFile("ux")));
    std::string log = readText(logFile("ux"));
    EXPECT_THAT(log, HasSubstr("ignoring SIGTERM"));
    EXPECT_THAT(log, HasSubstr("with SIGKILL after 1 s"));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("stopping on SIGTERM")));
}

TEST_F(LifecycleTest, StopWithoutAgentConfStillStopsARecordedAgent) {
    installDemo("ux");
    ASSERT_EQ(start("ux"), ZELAGENTCTL_OK);
    pid_t pid = recordedPid("ux");
    // Without the file, stop has neither the command nor a stop_timeout to read and must work from
    // what is recorded and running.
    std::filesystem::remove(home_ + "/agents/ux/agent.conf");
    ASSERT_EQ(stop("ux"), ZELAGENTCTL_OK);
    EXPECT_FALSE(alive(pid));
    EXPECT_FALSE(exists(pidFile("ux")));
}

TEST_F(LifecycleTest, AnAgentThatExitsAtOnceIsReportedAndLeavesNoPidFile) {
    installDemo("ux", "--exit 3");
    Call call = captured([] { return start("ux"); });
    EXPECT_EQ(call.rc, ZELAGENTCTL_E_EXITED);
    EXPECT_THAT(call.stderrText, HasSubstr("exited right after it started"));
    // The message must name the log file, where the agent's own last words are found.
    EXPECT_THAT(call.stderrText, HasSubstr(logFile("ux")));
    EXPECT_FALSE(exists(pidFile("ux")));
    EXPECT_THAT(readText(logFile("ux")), HasSubstr("exiting at once with 3"));
}

// Programs that do not stay the process that was started cannot be stopped
// later; start says so and leaves nothing of them running.
struct UntrackableCase {
    const char *name;
    // Joined directly to the demo agent's path, so a prefix that is not empty must end in a space,
    // as "/usr/bin/env -i " does.
    const char *prefix;  // words before the demo agent
    const char *suffix;  // words after it
};

void PrintTo(const UntrackableCase &c, std::ostream *out) {
    *out << c.name;
}

class UntrackableTest : public AgentHome, public ::testing::WithParamInterface<UntrackableCase> {};

TEST_P(UntrackableTest, IsReportedAndKilled) {
    // A process started through env -i has lost TOLVENHOME, so agentsUnderHome and the clean-up in
    // TearDown cannot see it. The token among its arguments is what remains to find it by.
    std::string token = "token-" + std::to_string(::getpid());
    writeConf("ux", std::string("command=") + GetParam().prefix + demoAgent() + " --name " + token +
                        " --heartbeat 1 " + GetParam().suffix + "\n");
    Call call = captured([] { return start("ux"); });
    EXPECT_EQ(call.rc, ZELAGENTCTL_E_UNTRACKABLE) << call.stderrText;
    EXPECT_THAT(call.stderrText, HasSubstr("could not be stopped later"));
    EXPECT_FALSE(exists(pidFile("ux")));
    EXPECT_TRUE(noProcessWithArgument(token)) << "what was started must not be left running";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UntrackableTest,
    ::testing::Values(UntrackableCase{"GoesIntoTheBackground", "", "--background"},
                      UntrackableCase{"ClearsItsEnvironment", "/usr/bin/env -i ", ""}),
    [](const ::testing::TestParamInfo<UntrackableCase> &info) { return info.param.name; });

TEST_F(LifecycleTest, ConcurrentStartsStartOneAgent) {
    installDemo("ux");
    std::vector<TASK_RC> results(4, -1);
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Each thread writes only its own element and the vector keeps its size, so no lock is
        // needed. The index is captured by value because the loop goes on changing it.
        callers.emplace_back([&results, i] { results[i] = start("ux"); });
    }
    // Joining comes before the results are read, so that every write is finished and visible.
    for (std::thread &caller : callers) {
        caller.join();
    }
    EXPECT_THAT(results, ::testing::Each(ZELAGENTCTL_OK));
    // One process in all, and the one in the pid file: a losing caller may neither leave a second
    // agent nor overwrite the record.
    EXPECT_THAT(agentsUnderHome(), ::testing::ElementsAre(recordedPid("ux")));
}

TEST_F(LifecycleTest, TheTaskQueueIsNeverUsed) {
    installDemo("ux");
    // Any address at all: the library must not look at it.
    auto *queue = reinterpret_cast<TaskQueueElem *>(static_cast<std::uintptr_t>(0x10));
    // Calls the library directly, as the fixture's start, restart and stop pass a null queue.
    // Reading through this address would crash the test.
    ASSERT_EQ(startAgent("ux", "", queue), ZELAGENTCTL_OK);
    ASSERT_EQ(restartAgent("ux", "", queue), ZELAGENTCTL_OK);
    ASSERT_EQ(stopAgent("ux", "", queue), ZELAGENTCTL_OK);
    EXPECT_TRUE(agentsUnderHome().empty());
}

}  // namespace
}  // namespace agentctltest
