/*
 * Starts a program as a detached process and gives the caller a pidfd handle on it. launchDetached
 * prepares strings, descriptors and pipes, then forks a middle process, which opens a session and
 * forks again; that second child becomes the agent in becomeAgent. Both children send fixed-size
 * records through one pipe, while a second pipe keeps the middle process alive until the caller
 * has tried to open its pidfd. The caller reads to end of file, reaps the middle process and turns
 * what it collected into an Outcome.
 */
#include "agent_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "agent_marks.h"

extern char **environ;

namespace zelagentctl {

const char kAgentCodeVariable[] = "ZEL_AGENT_CODE";

namespace {

bool startsWith(const char *text, const char *prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// What the two children tell the caller through the report pipe.
enum ReportKind : int {
    kReportPid = 0,
    kReportSetsid = 1,
    kReportFork = 2,
    kReportChdir = 3,
    kReportRedirect = 4,
    kReportExec = 5,
};

// Far smaller than PIPE_BUF, so each write to the pipe is atomic and records of the two children
// cannot mix.
struct Report {
    int kind;
    int value;
};

// Uses nothing but write, so it may run between fork and exec. A failed write is ignored because
// the child has no other way to tell the caller.
void report(int fd, int kind, int value) {
    Report r{kind, value};
    ssize_t ignored = ::write(fd, &r, sizeof r);
    (void)ignored;
}

const char *reportStep(int kind) {
    switch (kind) {
        case kReportSetsid:
            return "setsid";
        case kReportFork:
            return "fork";
        case kReportChdir:
            return "chdir to the agent's folder";
        case kReportRedirect:
            return "redirect its output";
        default:
            return "exec";
    }
}

// The agent's side after the second fork. Only async-signal-safe calls: the
// caller may have threads.
[[noreturn]] void becomeAgent(int reportFd, int nullFd, int logFd, int workDirFd,
                              const char *program, char *const *argv, char *const *envp,
                              int descriptorLimit) {
    struct sigaction byDefault;
    std::memset(&byDefault, 0, sizeof byDefault);
    byDefault.sa_handler = SIG_DFL;
    // An ignored signal stays ignored across exec, so the dispositions are reset by hand. The call
    // fails for SIGKILL and SIGSTOP, which cannot be changed, and that result is not needed.
    for (int sig = 1; sig < NSIG; ++sig) {
        ::sigaction(sig, &byDefault, nullptr);
    }
    // The signal mask also survives exec: a SIGTERM blocked in the caller would stay blocked in
    // the agent.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::fchdir(workDirFd) != 0) {
        report(reportFd, kReportChdir, errno);
        _exit(127);
    }
    // A copy made by dup2 does not carry close-on-exec, so 0, 1 and 2 outlive the exec although
    // the originals were opened with O_CLOEXEC.
    if (::dup2(nullFd, 0) < 0 || ::dup2(logFd, 1) < 0 || ::dup2(logFd, 2) < 0) {
        report(reportFd, kReportRedirect, errno);
        _exit(127);
    }
    // Nothing of the caller's but 0, 1 and 2 survives the exec; the report
    // pipe stays open up to it.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        // Where close_range or its flag is not supported, descriptors are marked one by one; the
        // call simply fails for numbers not in use.
        for (int fd = 3; fd < descriptorLimit; ++fd) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    ::execve(program, argv, envp);
    // Reached only when execve failed. On success close-on-exec shuts the pipe, and the caller
    // sees end of file instead of a record.
    report(reportFd, kReportExec, errno);
    _exit(127);
}

}  // namespace

Outcome launchDetached(const LaunchSpec &spec, ProcessHandle &agent) {
    // Everything the children need is made here: after fork they may only
    // make async-signal-safe calls.
    std::vector<char *> argv;
    // The pointers borrow from spec.argv and the strings below, which must stay unchanged until
    // the fork has copied them.
    for (const std::string &word : spec.argv) {
        argv.push_back(const_cast<char *>(word.c_str()));
    }
    argv.push_back(nullptr);
    std::string markPrefix = std::string(kAgentMarkVariable) + "=";
    std::string codePrefix = std::string(kAgentCodeVariable) + "=";
    std::string markEntry = markPrefix + spec.mark;
    std::string codeEntry = codePrefix + spec.code;
    std::string homeEntry = "TOLVENHOME=" + spec.home;
    std::vector<char *> envp{const_cast<char *>(markEntry.c_str()),
                             const_cast<char *>(codeEntry.c_str()),
                             const_cast<char *>(homeEntry.c_str())};
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        // Inherited entries of these names are dropped rather than left as duplicates: a caller
        // that itself runs under an agent would otherwise pass on that agent's mark.
        if (!startsWith(*entry, markPrefix.c_str()) && !startsWith(*entry, codePrefix.c_str()) &&
            !startsWith(*entry, "TOLVENHOME=")) {
            envp.push_back(*entry);
        }
    }
    envp.push_back(nullptr);
    long openMax = ::sysconf(_SC_OPEN_MAX);
    // Bounds the fallback loop in becomeAgent: 1024 stays 1024, while -1 (no fixed limit) or
    // 1000000 gives 65536.
    int descriptorLimit = openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) : 65536;

    const std::string logPath = spec.logs->path() + "/" + spec.logName;
    int logFd = ::openat(spec.logs->fd(), spec.logName.c_str(),
                         O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
    if (logFd < 0) {
        int error = errno;
        return Outcome::failure(ZELAGENTCTL_E_LOG, "cannot open log " + logPath + ": " +
                                                       errorText(error) +
                                                       "; check the logs folder's permissions");
    }
    int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int pipeFds[2] = {-1, -1};
    // The middle process waits on this pipe until the caller has a handle on
    // the agent: until then the agent is its unreaped child, and the agent's
    // pid cannot go to another process.
    int holdFds[2] = {-1, -1};
    // The chain stops at the first failure; descriptors not yet opened are still -1, so the
    // cleanup skips them.
    if (nullFd < 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0 || ::pipe2(holdFds, O_CLOEXEC) != 0) {
        int error = errno;
        for (int fd : {logFd, nullFd, pipeFds[0], pipeFds[1], holdFds[0], holdFds[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        return Outcome::failure(ZELAGENTCTL_E_CANNOT_START,
                                "cannot prepare to start: " + errorText(error));
    }

    pid_t middle = ::fork();
    if (middle == 0) {
        ::close(pipeFds[0]);
        ::close(holdFds[1]);
        // The agent must stay an unreaped child of this process until the
        // caller has its handle, whatever the caller did with SIGCHLD.
        struct sigaction byDefault;
        // With SIGCHLD inherited as ignored, the kernel would reap a dead child by itself and free
        // its pid.
        std::memset(&byDefault, 0, sizeof byDefault);
        byDefault.sa_handler = SIG_DFL;
        ::sigaction(SIGCHLD, &byDefault, nullptr);
        if (::setsid() < 0) {
            report(pipeFds[1], kReportSetsid, errno);
            _exit(1);
        }
        pid_t child = ::fork();
        if (child < 0) {
            report(pipeFds[1], kReportFork, errno);
            _exit(1);
        }
        if (child > 0) {
            report(pipeFds[1], kReportPid, static_cast<int>(child));
            ::close(pipeFds[1]);
            char ignored;
            // Nothing is ever written to this pipe: read returns 0 once the caller closes its
            // write end, or dies. This process closed its own copy before the second fork, so
            // neither child holds the pipe open.
            while (::read(holdFds[0], &ignored, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        becomeAgent(pipeFds[1], nullFd, logFd, spec.workDir->fd(), spec.program.c_str(),
                    argv.data(), envp.data(), descriptorLimit);
    }
    // Saved first, since the closes below may change errno. The caller's write end of the report
    // pipe must be closed here, or the read loop would never see end of file.
    int forkError = errno;
    ::close(pipeFds[1]);
    ::close(holdFds[0]);
    ::close(logFd);
    ::close(nullFd);
    if (middle < 0) {
        ::close(pipeFds[0]);
        ::close(holdFds[1]);
        return Outcome::failure(ZELAGENTCTL_E_CANNOT_START,
                                "cannot fork: " + errorText(forkError) +
                                    "; the system may be out of processes or memory");
    }

    // Read the children's reports until both ends are closed: the middle one
    // exits once released, the agent's end closes at exec.
    pid_t agentPid = -1;
    int agentFd = -1;
    int handleError = 0;
    int failedKind = -1;
    int failedError = 0;
    // Records may come in either order: the agent can fail its exec and report before the middle
    // process has written the pid.
    for (;;) {
        Report r;
        ssize_t got = ::read(pipeFds[0], &r, sizeof r);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != static_cast<ssize_t>(sizeof r)) {
            break;
        }
        if (r.kind == kReportPid && agentPid < 0 && r.value > 1) {
            agentPid = static_cast<pid_t>(r.value);
            agentFd = openPidfd(agentPid);
            if (agentFd < 0) {
                // Still the middle one's unreaped child: the pid is safe to use.
                handleError = errno;
                ::kill(agentPid, SIGKILL);
            }
            ::close(holdFds[1]);
            // Marks the write end as closed for the check after the loop, which closes it when no
            // pid arrived, for example after a failed setsid.
            holdFds[1] = -1;
        } else if (r.kind != kReportPid && failedKind < 0) {
            failedKind = r.kind;
            failedError = r.value;
        }
    }
    ::close(pipeFds[0]);
    if (holdFds[1] >= 0) {
        ::close(holdFds[1]);
    }
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // Takes ownership of the pidfd before the checks, so the early returns below close it.
    ProcessHandle handle(agentFd, agentPid);

    if (handleError != 0) {
        Outcome outcome = pidfdFailure(agentPid, handleError);
        // pidfdFailure words its code for stopping an agent; a missing pidfd facility keeps that
        // code, anything else becomes a failure to start.
        if (outcome.rc != ZELAGENTCTL_E_UNSUPPORTED) {
            outcome.rc = ZELAGENTCTL_E_CANNOT_START;
        }
        outcome.reason += "; the agent was stopped again";
        return outcome;
    }
    // Must come before the success path: after a failed exec the pid was usually reported too, and
    // agentPid alone would look like a running agent.
    if (failedKind >= 0) {
        return Outcome::failure(ZELAGENTCTL_E_CANNOT_START,
                                std::string("cannot ") + reportStep(failedKind) + " " +
                                    spec.program + ": " + errorText(failedError) +
                                    "; check command= in agent.conf");
    }
    if (agentPid <= 1) {
        return Outcome::failure(ZELAGENTCTL_E_CANNOT_START,
                                "the agent's process did not report back; try again");
    }
    agent = std::move(handle);
    return Outcome::success();
}

void sleepMilliseconds(int milliseconds) {
    struct timespec left;
    left.tv_sec = milliseconds / 1000;
    // 1500 milliseconds become 1 second and 500000000 nanoseconds. When a signal interrupts,
    // nanosleep stores the remaining time in left, so the loop sleeps only the rest.
    left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace zelagentctl
