// What /proc tells about this user's processes: parent, start time and the
// agent mark (agent_marks.h) of each, and which of them make up an agent.
#ifndef ZEL_AGENTCTL_PROCESS_TABLE_H
#define ZEL_AGENTCTL_PROCESS_TABLE_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace zelagentctl {

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    // Field 22 of /proc/PID/stat, clock ticks after boot: with the pid it
    // names one process, since a pid is only reused by a later process.
    unsigned long long startTime = 0;
    std::string mark;  // the value of ZEL_AGENT; empty when there is none
};

enum class ProcessLookup {
    Ours,       // a live process whose real and effective user are this user
    Gone,       // no such process, or it has ended (a zombie)
    OtherUser,  // a live process of another user, or one this user may not look at
};

// Looks at the process at pid; entry is set for Ours, owner for OtherUser
// (when it can be read; otherwise left alone).
ProcessLookup lookUpProcess(pid_t pid, ProcessEntry &entry, uid_t &owner);

// Every live process of this user but the caller.
std::vector<ProcessEntry> listOwnProcesses();

// The processes whose mark begins with prefix (one agent's processes).
std::vector<ProcessEntry> withMarkPrefix(const std::vector<ProcessEntry> &processes,
                                         const std::string &prefix);

// Those of an agent's processes whose parent is not one of them: the agent
// itself, where its children carry its mark as well. Oldest first.
std::vector<ProcessEntry> topsOf(const std::vector<ProcessEntry> &agentProcesses);

// The descendants of the process root that are among processes: its children
// and theirs, and every process that carries mark exactly (descendants whose
// parent ended, which the system gave to another parent). root itself is not
// included; a root of 0 stands for a process that has ended, whose pid may
// be another process's by now: then only the mark counts.
std::vector<ProcessEntry> descendantsOf(const std::vector<ProcessEntry> &processes, pid_t root,
                                        const std::string &mark);

}  // namespace zelagentctl

#endif
