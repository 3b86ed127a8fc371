// The agent's process: telling whether a recorded pid is still our agent,
// starting the configured program detached, and waiting for it to end.
//
// Every agent is started with TOLVENHOME set to the installation home and
// ZEL_AGENT_CODE set to its code. A recorded pid counts as our agent only while
// /proc/<pid>/environ holds both: a pid that the system has since given to
// another program is never signalled, and its pid file is treated as stale.
#ifndef ZEL_AGENTCTL_AGENT_PROCESS_H
#define ZEL_AGENTCTL_AGENT_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "outcome.h"

namespace zelagentctl {

// The name of the environment entry that marks an agent's code.
extern const char kAgentCodeVariable[];

enum class ProcessState {
    Gone,       // no such process, or it has ended (a zombie)
    Ours,       // the agent of this code and home
    Other,      // a live process that is not this agent
    Forbidden,  // it cannot be inspected by this user
};

ProcessState inspectProcess(pid_t pid, const std::string &code, const std::string &home);

// Every live process that carries the marks of this agent, such as what is left
// when a program forks into the background and its first process exits.
std::vector<pid_t> findMarkedProcesses(const std::string &code, const std::string &home);

struct LaunchSpec {
    std::string program;            // path to execute
    std::vector<std::string> argv;  // argv[0] is the program word as configured
    std::string workDir;            // the agent's folder
    std::string logPath;            // standard output and error are appended here
    std::string code;
    std::string home;
};

// Runs spec.program in a session of its own (double fork and setsid, so it is
// never the caller's child and has no controlling terminal), standard input
// from /dev/null, standard output and error appended to spec.logPath, signal
// dispositions and mask reset, no descriptors of the caller's but 0, 1 and 2.
// On success pid is the agent's. ZELAGENTCTL_E_LOG when the log cannot be
// opened, ZELAGENTCTL_E_CANNOT_START when fork, setsid, chdir or exec fail.
Outcome launchDetached(const LaunchSpec &spec, pid_t &pid);

// Waits up to milliseconds for the process at pid, just found to be the agent
// and signalled, to be gone (exited, a zombie, or the pid taken by another
// process); true when it is.
bool waitUntilGone(pid_t pid, int milliseconds);

// Sleeps for milliseconds, resuming after signals.
void sleepMilliseconds(int milliseconds);

}  // namespace zelagentctl

#endif
