// A handle on one process, through a pidfd: signals sent through it reach that
// process or none, never another one that got its pid after it ended.
#ifndef ZEL_AGENTCTL_PROCESS_HANDLE_H
#define ZEL_AGENTCTL_PROCESS_HANDLE_H

#include <sys/types.h>

#include <vector>

#include "outcome.h"
#include "process_table.h"

namespace zelagentctl {

class ProcessHandle {
  public:
    ProcessHandle() = default;
    ProcessHandle(const ProcessHandle &) = delete;
    ProcessHandle &operator=(const ProcessHandle &) = delete;
    ProcessHandle(ProcessHandle &&other) noexcept;
    ProcessHandle &operator=(ProcessHandle &&other) noexcept;
    ~ProcessHandle();

    // Takes over fd, a pidfd on pid.
    ProcessHandle(int fd, pid_t pid) : fd_(fd), pid_(pid) {}

    // Opens a handle on the process entry describes. Before and after the
    // pidfd is made, the process at entry.pid must be this user's, with
    // entry's start time and, when requireMark, entry's mark; when it is not,
    // that process has ended, no handle is made (valid() stays false) and the
    // result is still success. ZELAGENTCTL_E_UNSUPPORTED when the system has
    // no pidfds, ZELAGENTCTL_E_CANNOT_STOP when one cannot be made.
    Outcome open(const ProcessEntry &entry, bool requireMark);

    bool valid() const { return fd_ >= 0; }
    pid_t pid() const { return pid_; }

    // Sends sig; a process that has ended counts as signalled.
    // ZELAGENTCTL_E_NOT_PERMITTED when this user may not signal it.
    Outcome signal(int sig) const;

    // Waits up to milliseconds for the process to end; true when it has (at
    // once for 0 milliseconds, and for a handle that is not valid).
    bool waitGone(int milliseconds) const;

  private:
    int fd_ = -1;
    pid_t pid_ = 0;
};

// A pidfd on pid, or -1 with errno set.
int openPidfd(pid_t pid);

// Success when this system has pidfds; ZELAGENTCTL_E_UNSUPPORTED otherwise.
Outcome checkPidfdSupport();

// The reason for a pidfd that could not be made, with errno value error.
Outcome pidfdFailure(pid_t pid, int error);

}  // namespace zelagentctl

#endif
