// Notes of the agent control in the agent's own log $TOLVENHOME/logs/<code>.log,
// beside what the agent writes: when it was started or stopped and how, so
// that the log tells the whole story. Notes name the program, never its
// arguments, which may carry settings not meant for a log.
#ifndef ZEL_AGENTCTL_AGENT_LOG_H
#define ZEL_AGENTCTL_AGENT_LOG_H

#include <string>

namespace zelagentctl {

// Appends "<UTC time> zelagentctl: <text>" to the log when its folder exists;
// a note that cannot be written is dropped, it never fails the operation.
void noteInLog(const std::string &logPath, const std::string &text);

}  // namespace zelagentctl

#endif
