// The per-agent lock $TOLVENHOME/run/<code>.lock: start and stop of one agent
// hold it for their whole run, so two callers never start the same agent twice
// or remove each other's pid file. The file stays in place; only the lock on it
// matters.
#ifndef ZEL_AGENTCTL_AGENT_LOCK_H
#define ZEL_AGENTCTL_AGENT_LOCK_H

#include <string>

#include "outcome.h"
#include "safe_folder.h"
#include "zelagentctl.h"

namespace zelagentctl {

class AgentLock {
  public:
    AgentLock() = default;
    AgentLock(const AgentLock &) = delete;
    AgentLock &operator=(const AgentLock &) = delete;
    ~AgentLock();

    // Takes the lock on the file name in the run folder, waiting up to
    // waitSeconds while another caller holds it. A wait of more than a
    // second is announced on standard error once, with the file and the
    // process that holds it. ZELAGENTCTL_E_RUN_DIR when the lock cannot be
    // had, saying what held it.
    Outcome acquire(const SafeFolder &run, const std::string &name, int waitSeconds);

  private:
    int fd_ = -1;
};

// How long beyond the stop time-outs a start or stop waits for the lock: a
// stop that holds it may wait its time-out twice (the agent, then what it
// left) and then the SIGKILL waits. 15 s; tests that wait it out set less.
int lockWaitMarginSeconds();
ZELAGENTCTL_API void setLockWaitMarginSeconds(int seconds);

// Who holds the lock on the open file fd: "process PID (NAME)", or "another
// process" when the system does not say.
std::string lockHolder(int fd);

}  // namespace zelagentctl

#endif
