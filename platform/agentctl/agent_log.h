// Notes of the agent control in the agent's own log $TOLVENHOME/logs/<code>.log,
// beside what the agent writes: when it was started or stopped and how, so
// that the log tells the whole story. Notes name the program, never its
// arguments, which may carry settings not meant for a log.
#ifndef ZEL_AGENTCTL_AGENT_LOG_H
#define ZEL_AGENTCTL_AGENT_LOG_H

#include <string>

#include "safe_folder.h"

namespace zelagentctl {

// Appends "<UTC time> zelagentctl: <text>" to the log name in the logs folder
// when that folder is open (it exists and was checked); a note that cannot be
// written is dropped, it never fails the operation. A symbolic link in the
// log's place is never written through.
void noteInLog(const SafeFolder &logs, const std::string &name, const std::string &text);

}  // namespace zelagentctl

#endif
