#include "agent_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char **environ;

namespace zelagentctl {

const char kAgentCodeVariable[] = "ZEL_AGENT_CODE";

namespace {

// How much of a process's environment is read; the agent's marks come first.
constexpr std::size_t kMaxEnvironBytes = 1024 * 1024;
constexpr int kPollMilliseconds = 20;

// Reads up to limit bytes of a /proc file; false with error set when it cannot
// be opened or read.
bool readProcFile(const std::string &path, std::size_t limit, std::string &text, int &error) {
    text.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    char buffer[4096];
    while (text.size() < limit) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = errno;
            ::close(fd);
            return false;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return true;
}

bool hasEntry(const std::string &environment, const std::string &entry) {
    std::size_t at = 0;
    while (at < environment.size()) {
        std::size_t end = environment.find('\0', at);
        if (end == std::string::npos) {
            end = environment.size();
        }
        if (environment.compare(at, end - at, entry) == 0) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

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

struct Report {
    int kind;
    int value;
};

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
[[noreturn]] void becomeAgent(int reportFd, int nullFd, int logFd, const char *workDir,
                              const char *program, char *const *argv, char *const *envp,
                              int descriptorLimit) {
    struct sigaction byDefault;
    std::memset(&byDefault, 0, sizeof byDefault);
    byDefault.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        ::sigaction(sig, &byDefault, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir(workDir) != 0) {
        report(reportFd, kReportChdir, errno);
        _exit(127);
    }
    if (::dup2(nullFd, 0) < 0 || ::dup2(logFd, 1) < 0 || ::dup2(logFd, 2) < 0) {
        report(reportFd, kReportRedirect, errno);
        _exit(127);
    }
    // Nothing of the caller's but 0, 1 and 2 survives the exec; the report
    // pipe stays open up to it.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < descriptorLimit; ++fd) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    ::execve(program, argv, envp);
    report(reportFd, kReportExec, errno);
    _exit(127);
}

}  // namespace

ProcessState inspectProcess(pid_t pid, const std::string &code, const std::string &home) {
    if (pid <= 1) {
        return ProcessState::Other;
    }
    std::string folder = "/proc/" + std::to_string(pid);
    std::string stat;
    int error = 0;
    if (!readProcFile(folder + "/stat", 4096, stat, error)) {
        return error == EACCES || error == EPERM ? ProcessState::Forbidden : ProcessState::Gone;
    }
    std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) {
        return ProcessState::Gone;
    }
    char state = stat[paren + 2];
    if (state == 'Z' || state == 'X' || state == 'x') {
        return ProcessState::Gone;
    }
    std::string environment;
    if (!readProcFile(folder + "/environ", kMaxEnvironBytes, environment, error)) {
        if (error == EACCES || error == EPERM) {
            return ProcessState::Forbidden;
        }
        return error == ENOENT || error == ESRCH ? ProcessState::Gone : ProcessState::Other;
    }
    if (hasEntry(environment, std::string(kAgentCodeVariable) + "=" + code) &&
        hasEntry(environment, "TOLVENHOME=" + home)) {
        return ProcessState::Ours;
    }
    return ProcessState::Other;
}

std::vector<pid_t> findMarkedProcesses(const std::string &code, const std::string &home) {
    std::vector<pid_t> found;
    DIR *proc = ::opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    while (struct dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid > 1 && *end == '\0' && pid != ::getpid() &&
            inspectProcess(static_cast<pid_t>(pid), code, home) == ProcessState::Ours) {
            found.push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(proc);
    return found;
}

Outcome launchDetached(const LaunchSpec &spec, pid_t &pid) {
    // Everything the children need is made here: after fork they may only
    // make async-signal-safe calls.
    std::vector<char *> argv;
    for (const std::string &word : spec.argv) {
        argv.push_back(const_cast<char *>(word.c_str()));
    }
    argv.push_back(nullptr);
    std::string codeEntry = std::string(kAgentCodeVariable) + "=" + spec.code;
    std::string homeEntry = "TOLVENHOME=" + spec.home;
    std::vector<char *> envp{const_cast<char *>(codeEntry.c_str()),
                             const_cast<char *>(homeEntry.c_str())};
    std::string codePrefix = std::string(kAgentCodeVariable) + "=";
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!startsWith(*entry, codePrefix.c_str()) && !startsWith(*entry, "TOLVENHOME=")) {
            envp.push_back(*entry);
        }
    }
    envp.push_back(nullptr);
    long openMax = ::sysconf(_SC_OPEN_MAX);
    int descriptorLimit = openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) : 65536;

    int logFd = ::open(spec.logPath.c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
    if (logFd < 0) {
        int error = errno;
        return Outcome::failure(ZELAGENTCTL_E_LOG, "cannot open log " + spec.logPath + ": " +
                                                       errorText(error) +
                                                       "; check the logs folder's permissions");
    }
    int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int pipeFds[2];
    if (nullFd < 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        int error = errno;
        ::close(logFd);
        if (nullFd >= 0) {
            ::close(nullFd);
        }
        return Outcome::failure(ZELAGENTCTL_E_CANNOT_START,
                                "cannot prepare to start: " + errorText(error));
    }

    pid_t middle = ::fork();
    if (middle == 0) {
        ::close(pipeFds[0]);
        if (::setsid() < 0) {
            report(pipeFds[1], kReportSetsid, errno);
            _exit(1);
        }
        pid_t agent = ::fork();
        if (agent < 0) {
            report(pipeFds[1], kReportFork, errno);
            _exit(1);
        }
        if (agent > 0) {
            report(pipeFds[1], kReportPid, static_cast<int>(agent));
            _exit(0);
        }
        becomeAgent(pipeFds[1], nullFd, logFd, spec.workDir.c_str(), spec.program.c_str(),
                    argv.data(), envp.data(), descriptorLimit);
    }
    int forkError = errno;
    ::close(pipeFds[1]);
    ::close(logFd);
    ::close(nullFd);
    if (middle < 0) {
        ::close(pipeFds[0]);
        return Outcome::failure(ZELAGENTCTL_E_CANNOT_START,
                                "cannot fork: " + errorText(forkError) +
                                    "; the system may be out of processes or memory");
    }

    // Read the children's reports until both ends are closed: the middle one
    // exits, the agent's end closes at exec.
    pid_t agent = -1;
    int failedKind = -1;
    int failedError = 0;
    for (;;) {
        Report r;
        ssize_t got = ::read(pipeFds[0], &r, sizeof r);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != static_cast<ssize_t>(sizeof r)) {
            break;
        }
        if (r.kind == kReportPid) {
            agent = static_cast<pid_t>(r.value);
        } else if (failedKind < 0) {
            failedKind = r.kind;
            failedError = r.value;
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }

    if (failedKind >= 0) {
        return Outcome::failure(ZELAGENTCTL_E_CANNOT_START,
                                std::string("cannot ") + reportStep(failedKind) + " " +
                                    spec.program + ": " + errorText(failedError) +
                                    "; check command= in agent.conf");
    }
    if (agent <= 1) {
        return Outcome::failure(ZELAGENTCTL_E_CANNOT_START,
                                "the agent's process did not report back; try again");
    }
    pid = agent;
    return Outcome::success();
}

namespace {

// The start time of a live process (field 22 of /proc/PID/stat); 0 when the
// process is gone or a zombie. Together with the pid it names one process.
unsigned long long liveStartTime(pid_t pid) {
    std::string stat;
    int error = 0;
    if (!readProcFile("/proc/" + std::to_string(pid) + "/stat", 4096, stat, error)) {
        return 0;
    }
    std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) {
        return 0;
    }
    char state = stat[paren + 2];
    if (state == 'Z' || state == 'X' || state == 'x') {
        return 0;
    }
    // Fields after the name: state is field 3, start time field 22.
    const char *at = stat.c_str() + paren + 2;
    for (int field = 3; field < 22 && at != nullptr; ++field) {
        at = std::strchr(at, ' ');
        if (at != nullptr) {
            ++at;
        }
    }
    return at != nullptr ? std::strtoull(at, nullptr, 10) : 0;
}

}  // namespace

bool waitUntilGone(pid_t pid, int milliseconds) {
    // The caller has just found the process to be the agent and signalled it.
    // A process on its way out loses its environment before it turns into a
    // zombie, so from here on the process is followed by pid and start time,
    // not by its marks, until it is gone.
    unsigned long long started = liveStartTime(pid);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (started == 0 || liveStartTime(pid) != started) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        sleepMilliseconds(kPollMilliseconds);
    }
}

void sleepMilliseconds(int milliseconds) {
    struct timespec left;
    left.tv_sec = milliseconds / 1000;
    left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace zelagentctl
