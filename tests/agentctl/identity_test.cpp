// Which process is the agent: decided from the processes that carry the
// agent's marks and belong to this user, never from the pid file alone; an
// unrelated process is never signalled, whatever the pid file says.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "agent_home.h"

namespace agentctltest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// spawnSleeper also uses this number as the group id, and OtherUserTest::SetUp looks for it as
// text in /proc, so both must change together.
constexpr uid_t kNobody = 65534;

class IdentityTest : public AgentHome {
  protected:
    // Sleepers are direct children, so they are reaped here as well as killed. One that carries
    // another home's marks would not be found by AgentHome::TearDown, which searches by home_.
    void TearDown() override {
        for (pid_t child : children_) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        AgentHome::TearDown();
    }

    // The environment a process started for this agent carries.
    std::vector<std::string> marksOf(const std::string &code, const std::string &startId) const {
        // The ZEL_AGENT entry must stay last, because spawnSleeper waits for the last entry to
        // appear. With a homeId of "2049.77", marksOf("lz", "feed") ends in
        // "ZEL_AGENT=2049.77:lz:feed".
        return {"TOLVENHOME=" + home_, "ZEL_AGENT_CODE=" + code,
                "ZEL_AGENT=" + homeId() + ":" + code + ":" + startId};
    }

    // Starts /bin/sleep as a child of the test, as user uid, with environment;
    // returns once it runs with that environment.
    pid_t spawnSleeper(uid_t uid, const std::vector<std::string> &environment) {
        // Built before the fork, so that the child allocates nothing between fork and exec. The
        // pointers refer to the strings in environment, which outlive the call to execve.
        std::vector<char *> envp;
        for (const std::string &entry : environment) {
            envp.push_back(const_cast<char *>(entry.c_str()));
        }
        envp.push_back(nullptr);
        pid_t child = ::fork();
        if (child == 0) {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // The order matters: once setuid has given up root, the groups can no longer be
            // changed.
            if (uid != ::geteuid() &&
                (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) {
                // _exit skips the exit handlers and stream buffers the child inherited from the
                // test process.
                _exit(126);
            }
            char sleepWord[] = "sleep";
            char seconds[] = "300";
            char *argv[] = {sleepWord, seconds, nullptr};
            ::execve("/bin/sleep", argv, envp.data());
            _exit(127);
        }
        EXPECT_GT(child, 0);
        if (child > 0) {
            children_.push_back(child);
        }
        std::string expected = environment.empty() ? std::string() : environment.back();
        // Until execve succeeds, /proc shows the environment inherited from the test, so the new
        // last entry is the sign that the sleeper runs. It is polled for about five seconds, 500
        // rounds of 10 ms.
        for (int i = 0; i < 500; ++i) {
            std::string text = readText("/proc/" + std::to_string(child) + "/environ");
            if (text.find(expected + '\0') != std::string::npos && alive(child)) {
                return child;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the sleeper did not start";
        return child;
    }

    // Identifies the directory by device and inode instead of by path: device 2049 and inode 77
    // give "2049.77". The marks made from it match an agent's only while the library builds its id
    // in the same form.
    std::string homeId() const {
        struct stat info;
        EXPECT_EQ(::stat(home_.c_str(), &info), 0);
        return std::to_string(static_cast<unsigned long long>(info.st_dev)) + "." +
               std::to_string(static_cast<unsigned long long>(info.st_ino));
    }

    // Holds only pids above 0, since kill with -1, the result of a failed fork, would signal every
    // process it may reach.
    std::vector<pid_t> children_;
};

TEST_F(IdentityTest, ASecondStartAfterThePidFileWasRemovedAdoptsTheRunningAgent) {
    installDemo("ux");
    ASSERT_EQ(start("ux"), ZELAGENTCTL_OK);
    pid_t pid = recordedPid("ux");
    // From here on the marks in the agent's environment are what is left to find it by.
    ASSERT_TRUE(std::filesystem::remove(pidFile("ux")));
    Call again = captured([] { return start("ux"); });
    EXPECT_EQ(again.rc, ZELAGENTCTL_OK);
    EXPECT_EQ(again.stderrText, "");
    EXPECT_THAT(agentsUnderHome(), ElementsAre(pid)) << "never a second instance";
    EXPECT_EQ(recordedPid("ux"), pid) << "the pid file names the running agent again";
    EXPECT_THAT(readText(logFile("ux")),
                HasSubstr("agent ux already runs (pid " + std::to_string(pid) + ")"));
}

TEST_F(IdentityTest, StopFindsTheAgentWithoutItsPidFile) {
    installDemo("ux");
    ASSERT_EQ(start("ux"), ZELAGENTCTL_OK);
    pid_t pid = recordedPid("ux");
    ASSERT_TRUE(std::filesystem::remove(pidFile("ux")));
    ASSERT_EQ(stop("ux"), ZELAGENTCTL_OK);
    // Checked without a wait, so stop must return only after the process has ended.
    EXPECT_FALSE(alive(pid));
    EXPECT_TRUE(agentsUnderHome().empty());
}

TEST_F(IdentityTest, StopFindsTheAgentWhenThePidFileNamesAnotherProcess) {
    installDemo("ux");
    ASSERT_EQ(start("ux"), ZELAGENTCTL_OK);
    pid_t pid = recordedPid("ux");
    // A process of this user without the marks, such as one that got a reused pid.
    pid_t other = spawnSleeper(::geteuid(), {"TOLVENHOME=" + home_});
    // The sleeper shares the home but has neither ZEL_AGENT_CODE nor ZEL_AGENT. Stop has to pass
    // over the pid it reads here and still find the real agent.
    writeText(pidFile("ux"), std::to_string(other) + "\n");
    ASSERT_EQ(stop("ux"), ZELAGENTCTL_OK);
    EXPECT_FALSE(alive(pid));
    EXPECT_TRUE(alive(other)) << "a process without the marks is never signalled";
    EXPECT_FALSE(exists(pidFile("ux")));
}

TEST_F(IdentityTest, AProcessWithTheMarksOfAnotherHomeOrAgentIsLeftAlone) {
    installDemo("ux");
    std::vector<std::string> otherCode = marksOf("lz", "feed");
    // The path begins with home_, so comparing by prefix would wrongly take this process for one
    // of this home. The other sleeper has the right home and differs in its agent code.
    std::vector<std::string> otherHome = {"TOLVENHOME=" + home_ + "-elsewhere", "ZEL_AGENT_CODE=ux",
                                          "ZEL_AGENT=1.2:ux:feed"};
    pid_t lz = spawnSleeper(::geteuid(), otherCode);
    pid_t elsewhere = spawnSleeper(::geteuid(), otherHome);
    ASSERT_EQ(start("ux"), ZELAGENTCTL_OK);
    pid_t pid = recordedPid("ux");
    EXPECT_NE(pid, lz);
    EXPECT_NE(pid, elsewhere);
    ASSERT_EQ(stop("ux"), ZELAGENTCTL_OK);
    EXPECT_FALSE(alive(pid));
    EXPECT_TRUE(alive(lz));
    EXPECT_TRUE(alive(elsewhere));
}

TEST_F(IdentityTest, StopAlsoStopsWhatTheAgentLeftRunningWithItsMark) {
    // A script that leaves a child behind and becomes the demo agent.
    std::filesystem::create_directories(home_ + "/agents/ux");
    std::string script = home_ + "/agents/ux/run.sh";
    // The background sleep inherits the script's environment and with it the marks, while exec
    // keeps the script's pid, so the recorded pid becomes that of the demo agent.
    writeText(script, "#!/bin/sh\n/bin/sleep 300 &\nexec " + demoAgent() + " --heartbeat 1\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    writeConf("ux", "command=./run.sh\nstop_timeout=5\n");
    ASSERT_EQ(start("ux"), ZELAGENTCTL_OK);
    pid_t pid = recordedPid("ux");
    // Both processes need not be visible as soon as start returns, so this polls for up to five
    // seconds.
    for (int i = 0; i < 500 && agentsUnderHome().size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(agentsUnderHome().size(), 2u) << "the agent and the child it left";
    ASSERT_EQ(stop("ux"), ZELAGENTCTL_OK);
    EXPECT_FALSE(alive(pid));
    EXPECT_TRUE(agentsUnderHome().empty()) << "nothing of the agent may be left running";
    EXPECT_THAT(readText(logFile("ux")), HasSubstr("stopped what agent ux left running"));
}

TEST_F(IdentityTest, AnAgentThatChangesItsUserIsKilledAsUntrackable) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to change user";
    }
    // The test's own pid in the token keeps a parallel run of the tests from being mistaken for
    // this agent.
    std::string token = "token-" + std::to_string(::getpid());
    writeConf("ux", "command=/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " +
                        demoAgent() + " --name " + token + " --heartbeat 1\n");
    Call call = captured([] { return start("ux"); });
    EXPECT_EQ(call.rc, ZELAGENTCTL_E_UNTRACKABLE) << call.stderrText;
    EXPECT_THAT(call.stderrText, HasSubstr("changed to another user"));
    EXPECT_FALSE(exists(pidFile("ux")));
    EXPECT_TRUE(noProcessWithArgument(token)) << "what was started must not be left running";
}

// A process of another user that carries this agent's marks, as anyone may
// set them: it is not this user's agent, so start and stop never signal it.
class OtherUserTest : public IdentityTest {
  protected:
    void SetUp() override {
        // Skipping before the base SetUp leaves home_ empty and stranger_ at -1; TearDown still
        // runs and copes with both.
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to run a process as another user";
        }
        IdentityTest::SetUp();
        // The other user must be able to reach the sleeper's folder.
        ASSERT_EQ(::chmod(home_.c_str(), 0755), 0);
        // Code and home id are the right ones for ux, so the user is what must tell this process
        // from an agent of the test.
        stranger_ = spawnSleeper(kNobody, marksOf("ux", "0123456789abcdef"));
        // Makes sure the sleeper really changed user, without which the tests below would prove
        // nothing. The first number after "Uid:" is the real user id.
        ASSERT_THAT(readText("/proc/" + std::to_string(stranger_) + "/status"),
                    HasSubstr("Uid:\t65534\t"));
    }

    pid_t stranger_ = -1;
};

TEST_F(OtherUserTest, SurvivesStartAndStop) {
    installDemo("ux");
    ASSERT_EQ(start("ux"), ZELAGENTCTL_OK);
    pid_t pid = recordedPid("ux");
    EXPECT_NE(pid, stranger_) << "the other user's process is not this agent";
    ASSERT_EQ(stop("ux"), ZELAGENTCTL_OK);
    EXPECT_FALSE(alive(pid));
    EXPECT_TRUE(alive(stranger_));
}

TEST_F(OtherUserTest, SurvivesAStopWhosePidFileNamesIt) {
    installDemo("ux");
    // No start has run yet, so the folder for the pid file is made by hand.
    std::filesystem::create_directories(home_ + "/run");
    writeText(pidFile("ux"), std::to_string(stranger_) + "\n");
    Call call = captured([] { return stop("ux"); });
    // Unlike a pid file that names an unrelated process of the same user, which stop removes, this
    // one is refused with an error and stays in place.
    EXPECT_EQ(call.rc, ZELAGENTCTL_E_NOT_PERMITTED);
    EXPECT_THAT(call.stderrText, HasSubstr("belongs to another user"));
    EXPECT_TRUE(alive(stranger_));
    EXPECT_TRUE(exists(pidFile("ux"))) << "left for the user it may belong to";
}

TEST_F(OtherUserTest, SurvivesTheSweepAfterAnAgentWentIntoTheBackground) {
    installDemo("ux", "--background");
    Call call = captured([] { return start("ux"); });
    EXPECT_EQ(call.rc, ZELAGENTCTL_E_UNTRACKABLE) << call.stderrText;
    EXPECT_TRUE(alive(stranger_)) << "the sweep looks only at what the start began";
    std::vector<pid_t> left = agentsUnderHome();
    // Root can read the environment of the other user's process, so the stranger is listed here; a
    // surviving agent would appear as a second element.
    EXPECT_THAT(left, ElementsAre(stranger_)) << "the backgrounded agent itself was killed";
}

}  // namespace
}  // namespace agentctltest
