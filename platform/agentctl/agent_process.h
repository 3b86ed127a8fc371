// Starting the configured program as an agent, detached.
#ifndef ZEL_AGENTCTL_AGENT_PROCESS_H
#define ZEL_AGENTCTL_AGENT_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "outcome.h"
#include "process_handle.h"
#include "safe_folder.h"

namespace zelagentctl {

// The name of the environment entry that tells the agent its code.
extern const char kAgentCodeVariable[];

struct LaunchSpec {
    std::string program;                  // path to execute
    std::vector<std::string> argv;        // argv[0] is the program word as configured
    const SafeFolder *workDir = nullptr;  // the agent's folder
    const SafeFolder *logs = nullptr;     // the logs folder, and in it
    std::string logName;                  // the log: standard output and error go there
    std::string code;
    std::string home;
    std::string mark;  // the value of ZEL_AGENT for this start (agent_marks.h)
};

// Runs spec.program in a session of its own (double fork and setsid, so it is
// never the caller's child and has no controlling terminal), standard input
// from /dev/null, standard output and error appended to the log, signal
// dispositions and mask reset, no descriptors of the caller's but 0, 1 and 2.
// The environment is the caller's with TOLVENHOME, ZEL_AGENT_CODE and
// ZEL_AGENT set for this agent, and the agent's folder as its working folder.
// On success agent is a handle on the agent's process, made while its pid
// could not yet be reused. ZELAGENTCTL_E_LOG when the log cannot be opened,
// ZELAGENTCTL_E_CANNOT_START when fork, setsid, chdir or exec fail,
// ZELAGENTCTL_E_UNSUPPORTED without pidfds.
Outcome launchDetached(const LaunchSpec &spec, ProcessHandle &agent);

// Sleeps for milliseconds, resuming after signals.
void sleepMilliseconds(int milliseconds);

}  // namespace zelagentctl

#endif
