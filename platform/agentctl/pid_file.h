// The pid file $TOLVENHOME/run/<code>.pid: the agent's process id in decimal on
// one line, nothing else, so that `kill $(cat run/ux.pid)` works. It is written
// to a temporary file in the same folder and renamed into place, so a reader
// never sees half of it.
#ifndef ZEL_AGENTCTL_PID_FILE_H
#define ZEL_AGENTCTL_PID_FILE_H

#include <sys/types.h>

#include <string>

#include "outcome.h"
#include "safe_folder.h"

namespace zelagentctl {

enum class PidFileState {
    Missing,     // no pid file
    Recorded,    // a pid greater than 1 was read
    Malformed,   // a file that holds no usable pid: stale
    Unreadable,  // it exists but cannot be read (reason set)
};

// The file name inside the run folder run; a symbolic link in its place is
// never read or written through.
PidFileState readPidFile(const SafeFolder &run, const std::string &name, pid_t &pid,
                         std::string &reason);

// ZELAGENTCTL_E_PID_WRITE when the file cannot be put in place.
Outcome writePidFile(const SafeFolder &run, const std::string &name, pid_t pid);

// A missing file counts as removed; ZELAGENTCTL_E_PID_FILE otherwise.
Outcome removePidFile(const SafeFolder &run, const std::string &name);

}  // namespace zelagentctl

#endif
