// A temporary installation home for one test, and what the tests look at: pid
// files, processes, logs, what was written on standard error. Every process
// started under the home is killed when the test ends, whatever its outcome.
#ifndef ZEL_TESTS_AGENTCTL_AGENT_HOME_H
#define ZEL_TESTS_AGENTCTL_AGENT_HOME_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "zelagentctl.h"
#include "zelagentctl_rc.h"

namespace agentctltest {

// The demo agent of the build tree.
const std::string &demoAgent();

std::string readText(const std::string &path);
void writeText(const std::string &path, const std::string &text);
bool exists(const std::string &path);

// True while pid names a live process (not a zombie).
bool alive(pid_t pid);
// argv of a live process.
std::vector<std::string> commandLineOf(pid_t pid);
// Live processes with word among their arguments.
std::vector<pid_t> processesWithArgument(const std::string &word);
// Waits up to a second for no live process to have word among its arguments.
bool noProcessWithArgument(const std::string &word);

// What one call of the library returned and wrote on standard error.
struct Call {
    TASK_RC rc;
    std::string stderrText;
};
Call captured(const std::function<TASK_RC()> &call);

using Operation = TASK_RC (*)(const ZEL::String &, const ZEL::String &, TaskQueueElem *);

class AgentHome : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // agents/<code>/agent.conf with text.
    void writeConf(const std::string &code, const std::string &text);
    // An agent running the demo agent with extra arguments.
    void installDemo(const std::string &code, const std::string &arguments = "",
                     int stopTimeout = 5);

    std::string pidFile(const std::string &code) const { return home_ + "/run/" + code + ".pid"; }
    std::string logFile(const std::string &code) const { return home_ + "/logs/" + code + ".log"; }
    // The pid in run/<code>.pid; fails the test when there is none.
    pid_t recordedPid(const std::string &code) const;
    // Processes whose environment names this home.
    std::vector<pid_t> agentsUnderHome() const;
    // Names in the home folder, sorted.
    std::vector<std::string> homeEntries() const;

    static TASK_RC start(const std::string &code) { return startAgent(code.c_str(), "", nullptr); }
    static TASK_RC stop(const std::string &code) { return stopAgent(code.c_str(), "", nullptr); }
    static TASK_RC restart(const std::string &code) {
        return restartAgent(code.c_str(), "", nullptr);
    }

    std::string home_;  // canonical path

  private:
    void killAgents() const;
    std::string savedAgentPath_;
    bool hadAgentPath_ = false;
};

}  // namespace agentctltest

#endif
