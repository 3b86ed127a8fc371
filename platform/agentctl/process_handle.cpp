/*
 * Keeps a pidfd and uses it to signal one process and to wait for its end. open ties the pidfd to
 * a process table entry by comparing the two before and after making it; signal and waitGone then
 * work on the descriptor alone and treat a handle without one as a process already gone. Kernel
 * errors become Outcomes in pidfdFailure, apart from the few that have a meaning of their own.
 */
#include "process_handle.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace zelagentctl {

namespace {

// The process at entry.pid is still the one entry describes.
bool stillTheSame(const ProcessEntry &entry, bool requireMark) {
    // The start time exposes a reused pid: the number may match, but a later process has a later
    // start time.
    ProcessEntry now;
    uid_t owner = 0;
    return lookUpProcess(entry.pid, now, owner) == ProcessLookup::Ours &&
           now.startTime == entry.startTime && (!requireMark || now.mark == entry.mark);
}

}  // namespace

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    // Called by number, so no wrapper in the C library is needed. The kernel makes the descriptor
    // close-on-exec.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    // The same error an older kernel gives, so callers handle both cases in one way.
    errno = ENOSYS;
    return -1;
#endif
}

Outcome pidfdFailure(pid_t pid, int error) {
    if (error == ENOSYS) {
        return Outcome::failure(ZELAGENTCTL_E_UNSUPPORTED,
                                "this system cannot signal a process through a pidfd (" +
                                    errorText(error) +
                                    "), so no process of the agent is touched; Linux 5.3 or "
                                    "later is needed");
    }
    return Outcome::failure(ZELAGENTCTL_E_CANNOT_STOP, "cannot open a handle on process " +
                                                           std::to_string(pid) + ": " +
                                                           errorText(error) + "; try again");
}

Outcome checkPidfdSupport() {
    // The calling process surely exists, so a failure here speaks of the system and not of the
    // target.
    int fd = openPidfd(::getpid());
    if (fd < 0) {
        return pidfdFailure(::getpid(), errno);
    }
    ::close(fd);
    return Outcome::success();
}

// The source is left with -1, so its destructor does not close the descriptor that moved here.
ProcessHandle::ProcessHandle(ProcessHandle &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pid_(other.pid_) {}

ProcessHandle &ProcessHandle::operator=(ProcessHandle &&other) noexcept {
    // Without this check, moving a handle to itself would close the descriptor and lose it.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        pid_ = other.pid_;
    }
    return *this;
}

ProcessHandle::~ProcessHandle() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Outcome ProcessHandle::open(const ProcessEntry &entry, bool requireMark) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    pid_ = entry.pid;
    if (!stillTheSame(entry, requireMark)) {
        return Outcome::success();
    }
    int fd = openPidfd(entry.pid);
    if (fd < 0) {
        int error = errno;
        // ESRCH means the process ended after the first look, which is no failure.
        return error == ESRCH ? Outcome::success() : pidfdFailure(entry.pid, error);
    }
    // The pid may have been given to another process between the look and the
    // pidfd; then the pidfd is that other process's, and is dropped.
    if (!stillTheSame(entry, requireMark)) {
        ::close(fd);
        return Outcome::success();
    }
    fd_ = fd;
    return Outcome::success();
}

Outcome ProcessHandle::signal(int sig) const {
    if (fd_ < 0) {
        return Outcome::success();
    }
#ifdef SYS_pidfd_send_signal
    if (::syscall(SYS_pidfd_send_signal, fd_, sig, nullptr, 0) == 0) {
        return Outcome::success();
    }
    int error = errno;
#else
    (void)sig;
    int error = ENOSYS;
#endif
    // The process ended before the signal, so there is nothing left to signal.
    if (error == ESRCH) {
        return Outcome::success();
    }
    if (error == EPERM) {
        return Outcome::failure(ZELAGENTCTL_E_NOT_PERMITTED,
                                "not allowed to signal process " + std::to_string(pid_) +
                                    "; act as the user who started the agent");
    }
    return pidfdFailure(pid_, error);
}

bool ProcessHandle::waitGone(int milliseconds) const {
    if (fd_ < 0) {
        return true;
    }
    // A deadline on the steady clock keeps interruptions from lengthening the wait: 500
    // milliseconds interrupted after 200 poll again for about 300. A time already past is passed
    // as 0, since a negative timeout would make poll wait without end.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        struct pollfd watch {
            fd_, POLLIN, 0
        };
        // A pidfd becomes readable when its process ends.
        int ready = ::poll(&watch, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready > 0) {
            return true;
        }
        // A timeout and a real poll error both give false: the end of the process was not seen.
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

}  // namespace zelagentctl
