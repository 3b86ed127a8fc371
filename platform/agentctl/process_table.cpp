/*
 * Takes a snapshot of this user's processes from /proc and picks an agent's processes out of it.
 * lookUpProcess joins three files of one process into an entry, and listOwnProcesses does so for
 * the numeric names in /proc. The other functions work only on such lists, choosing by mark or by
 * parent, and do not look at /proc again. Processes come and go meanwhile, so an entry describes a
 * past moment; its start time lets a later lookup tell whether the pid still means the same
 * process.
 */
#include "process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "agent_marks.h"

namespace zelagentctl {

namespace {

// How much of a process's environment is read.
constexpr std::size_t kMaxEnvironBytes = 1024 * 1024;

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
    // The limit is tested before each read, so the text can pass it by up to one buffer less a
    // byte.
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

bool isRefusal(int error) {
    return error == EACCES || error == EPERM;
}

// The value of the entry name=... in a NUL-separated environment.
bool findEntry(const std::string &environment, const std::string &name, std::string &value) {
    // The "=" belongs to the comparison: without it, looking for ZEL_AGENT would also match
    // ZEL_AGENT_CODE. The first matching entry wins.
    std::string prefix = name + "=";
    std::size_t at = 0;
    while (at < environment.size()) {
        std::size_t end = environment.find('\0', at);
        // The last entry has no NUL when the text was cut at the limit; it then runs to the end.
        if (end == std::string::npos) {
            end = environment.size();
        }
        if (environment.compare(at, prefix.size(), prefix) == 0) {
            value = environment.substr(at + prefix.size(), end - at - prefix.size());
            return true;
        }
        at = end + 1;
    }
    return false;
}

// Parent and start time from /proc/PID/stat; false for a zombie or a text
// that is not in the known form.
bool parseStat(const std::string &stat, ProcessEntry &entry) {
    // The name in parentheses may hold anything; the fields follow the last ')'.
    std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) {
        return false;
    }
    char state = stat[paren + 2];
    // A zombie still has its pid and its /proc folder but no longer runs, so it is treated as
    // ended.
    if (state == 'Z' || state == 'X' || state == 'x') {
        return false;
    }
    const char *at = stat.c_str() + paren + 2;
    // Fields are numbered as in the stat file: 3 is the state, 4 the parent, 22 the start time in
    // clock ticks since boot. For "42 (a) b) S 7 ..." the last parenthesis leads to S as field 3,
    // and one space further strtol reads parent 7.
    for (int field = 3; field <= 22; ++field) {
        if (field == 4) {
            entry.parent = static_cast<pid_t>(std::strtol(at, nullptr, 10));
        } else if (field == 22) {
            char *end = nullptr;
            entry.startTime = std::strtoull(at, &end, 10);
            return end != at;
        }
        at = std::strchr(at, ' ');
        if (at == nullptr) {
            return false;
        }
        ++at;
    }
    return false;
}

// Real and effective user from /proc/PID/status.
bool parseUids(const std::string &status, uid_t &real, uid_t &effective) {
    // The leading newline ties the match to the start of a line. The five characters are then
    // skipped, and strtoul passes over the tabs: "Uid:\t1000\t1001" gives real 1000 and effective
    // 1001.
    std::size_t at = status.find("\nUid:");
    if (at == std::string::npos) {
        return false;
    }
    const char *text = status.c_str() + at + 5;
    char *end = nullptr;
    unsigned long first = std::strtoul(text, &end, 10);
    if (end == text) {
        return false;
    }
    text = end;
    unsigned long second = std::strtoul(text, &end, 10);
    if (end == text) {
        return false;
    }
    real = static_cast<uid_t>(first);
    effective = static_cast<uid_t>(second);
    return true;
}

}  // namespace

ProcessLookup lookUpProcess(pid_t pid, ProcessEntry &entry, uid_t &owner) {
    if (pid <= 0) {
        return ProcessLookup::Gone;
    }
    std::string folder = "/proc/" + std::to_string(pid);
    std::string text;
    int error = 0;
    if (!readProcFile(folder + "/status", 64 * 1024, text, error)) {
        // A refusal shows that the process exists but is not open to this user; other errors are
        // taken as its end. owner is set only when the ids were read and differ.
        return isRefusal(error) ? ProcessLookup::OtherUser : ProcessLookup::Gone;
    }
    uid_t real = 0;
    uid_t effective = 0;
    if (!parseUids(text, real, effective)) {
        return ProcessLookup::Gone;
    }
    ProcessEntry found;
    found.pid = pid;
    if (!readProcFile(folder + "/stat", 4096, text, error)) {
        return isRefusal(error) ? ProcessLookup::OtherUser : ProcessLookup::Gone;
    }
    if (!parseStat(text, found)) {
        return ProcessLookup::Gone;
    }
    // Both ids must match, so a set-user-ID program this user started, running with another
    // effective id, counts as another user's.
    if (real != ::geteuid() || effective != ::geteuid()) {
        owner = real;
        return ProcessLookup::OtherUser;
    }
    // Our own process's environment; one that may not be read (such as a
    // program that made itself undumpable) has no mark we can see.
    if (readProcFile(folder + "/environ", kMaxEnvironBytes, text, error)) {
        findEntry(text, kAgentMarkVariable, found.mark);
    } else if (error == ENOENT || error == ESRCH) {
        // The process ended between the reads of its files.
        return ProcessLookup::Gone;
    }
    // entry is written only here, so for other results the caller's entry keeps its old content.
    entry = found;
    return ProcessLookup::Ours;
}

std::vector<ProcessEntry> listOwnProcesses() {
    std::vector<ProcessEntry> found;
    DIR *proc = ::opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    pid_t self = ::getpid();
    while (struct dirent *item = ::readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(item->d_name, &end, 10);
        // Names such as "self" give 0, and "12ab" leaves end at the "a"; both are skipped. The
        // calling process is left out, so it cannot turn up among an agent's processes even if it
        // inherited a mark.
        if (pid <= 0 || *end != '\0' || pid == self) {
            continue;
        }
        ProcessEntry entry;
        uid_t owner = 0;
        if (lookUpProcess(static_cast<pid_t>(pid), entry, owner) == ProcessLookup::Ours) {
            found.push_back(entry);
        }
    }
    ::closedir(proc);
    return found;
}

std::vector<ProcessEntry> withMarkPrefix(const std::vector<ProcessEntry> &processes,
                                         const std::string &prefix) {
    std::vector<ProcessEntry> found;
    for (const ProcessEntry &entry : processes) {
        // The mark must be longer than the prefix, so one without a start-id does not count. A
        // prefix from agentMarkPrefix ends in ":", which keeps code ux from matching ux2.
        if (entry.mark.size() > prefix.size() &&
            entry.mark.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(entry);
        }
    }
    return found;
}

std::vector<ProcessEntry> topsOf(const std::vector<ProcessEntry> &agentProcesses) {
    std::set<pid_t> members;
    for (const ProcessEntry &entry : agentProcesses) {
        members.insert(entry.pid);
    }
    std::vector<ProcessEntry> tops;
    for (const ProcessEntry &entry : agentProcesses) {
        // A process whose parent is not in the list is a top. With 10 (parent 1), 11 (parent 10)
        // and 20 (parent 1), the tops are 10 and 20.
        if (members.count(entry.parent) == 0) {
            tops.push_back(entry);
        }
    }
    // Oldest first; equal start times are ordered by pid, so the result does not depend on the
    // input order.
    std::sort(tops.begin(), tops.end(), [](const ProcessEntry &a, const ProcessEntry &b) {
        return a.startTime != b.startTime ? a.startTime < b.startTime : a.pid < b.pid;
    });
    return tops;
}

std::vector<ProcessEntry> descendantsOf(const std::vector<ProcessEntry> &processes, pid_t root,
                                        const std::string &mark) {
    std::set<pid_t> chosen;
    for (const ProcessEntry &entry : processes) {
        // Marked processes are chosen directly, which finds those given a new parent after their
        // own ended. An empty mark is excluded because it would equal that of unrelated unmarked
        // processes.
        if (entry.pid != root && !mark.empty() && entry.mark == mark) {
            chosen.insert(entry.pid);
        }
    }
    // Children of root or of any process already chosen, until none is added.
    bool added = true;
    // A child may stand before its parent in the list, so one pass is not enough. With root 5 and
    // the list 7 (parent 6), 6 (parent 5), the first pass adds 6, the second 7, and the third adds
    // nothing and ends the loop. The set only grows, so the loop must end.
    while (added) {
        added = false;
        for (const ProcessEntry &entry : processes) {
            // A root of 0 or less matches no parent here, since 0 is the parent shown for
            // processes that have none; the choice then starts from the mark alone.
            if (entry.pid != root && chosen.count(entry.pid) == 0 &&
                ((root > 0 && entry.parent == root) || chosen.count(entry.parent) != 0)) {
                chosen.insert(entry.pid);
                added = true;
            }
        }
    }
    std::vector<ProcessEntry> found;
    // The result keeps the order of the input and does not include root.
    for (const ProcessEntry &entry : processes) {
        if (chosen.count(entry.pid) != 0) {
            found.push_back(entry);
        }
    }
    return found;
}

}  // namespace zelagentctl
