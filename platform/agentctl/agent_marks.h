// The marks by which an agent's processes are known. Every agent is started
// with one environment entry
//
//   ZEL_AGENT=<home-id>:<code>:<start-id>
//
// home-id   the device and inode of the installation home, "<dev>.<ino>" in
//           decimal: the same home however its path is spelled
// code      the agent's code
// start-id  16 hex digits drawn afresh for each start, so that what one start
//           began is told apart from every other process of the agent
//
// A process is this agent's when it carries a mark with this home-id and code
// and belongs to this user. Only that user and root can read a process's
// environment, so another user cannot be mistaken for the agent, even when
// they set the same entry. TOLVENHOME and ZEL_AGENT_CODE are set as well, for
// the agent's own use; they are not marks.
#ifndef ZEL_AGENTCTL_AGENT_MARKS_H
#define ZEL_AGENTCTL_AGENT_MARKS_H

#include <sys/stat.h>

#include <string>

namespace zelagentctl {

// The name of the marking environment entry.
extern const char kAgentMarkVariable[];

// The home-id of the home whose status is info.
std::string homeIdOf(const struct stat &info);

// "<home-id>:<code>:", with which every mark of this agent begins.
std::string agentMarkPrefix(const std::string &homeId, const std::string &code);

// A start-id not used before.
std::string newStartId();

}  // namespace zelagentctl

#endif
