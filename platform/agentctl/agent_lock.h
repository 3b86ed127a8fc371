// The per-agent lock $TOLVENHOME/run/<code>.lock: start and stop of one agent
// hold it for their whole run, so two callers never start the same agent twice
// or remove each other's pid file. The file stays in place; only the lock on it
// matters.
#ifndef ZEL_AGENTCTL_AGENT_LOCK_H
#define ZEL_AGENTCTL_AGENT_LOCK_H

#include <string>

#include "outcome.h"

namespace zelagentctl {

class AgentLock {
  public:
    AgentLock() = default;
    AgentLock(const AgentLock &) = delete;
    AgentLock &operator=(const AgentLock &) = delete;
    ~AgentLock();

    // Waits for the lock; ZELAGENTCTL_E_RUN_DIR when it cannot be had.
    Outcome acquire(const std::string &path);

  private:
    int fd_ = -1;
};

// Makes folder (one level) when it does not exist; failRc when that fails or
// it is not a folder.
Outcome ensureFolder(const std::string &folder, int failRc);

}  // namespace zelagentctl

#endif
