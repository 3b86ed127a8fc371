// The agent's configuration file, $TOLVENHOME/agents/<code>/agent.conf.
//
// One setting per line, `key=value`; blanks around key and value are ignored,
// and so are empty lines and lines whose first non-blank character is `#`.
//
//   command=zel-demo-agent --name ux --heartbeat 5
//   stop_timeout=5
//
// command       required. The program and its arguments, split at blanks and
//               tabs; there is no quoting and no shell: `;`, `|`, `*`, quotes
//               and the like are passed on as they stand. The text
//               `${TOLVENHOME}` in any word becomes the installation home; any
//               other `${` is refused. How the program word is found: see
//               program_lookup.h.
// stop_timeout  optional, whole seconds 0 to 3600, default 5: how long stop
//               waits after SIGTERM before it sends SIGKILL.
//
// Any other key, a repeated key or a line without `=` makes the file invalid.
// The file must be a regular file of at most 64 KiB, owned by the user who
// controls the agents (or root) and writable by no one else (neither its group
// nor others), because what it says is run as that user.
#ifndef ZEL_AGENTCTL_AGENT_CONF_H
#define ZEL_AGENTCTL_AGENT_CONF_H

#include <string>
#include <vector>

#include "outcome.h"
#include "safe_folder.h"

namespace zelagentctl {

constexpr int kDefaultStopTimeoutSeconds = 5;
constexpr int kMaxStopTimeoutSeconds = 3600;

struct AgentConf {
    std::vector<std::string> command;  // program word first; never empty once parsed
    int stopTimeoutSeconds = kDefaultStopTimeoutSeconds;
};

// Parses the text of a file; home replaces ${TOLVENHOME}. A failure's reason
// names the line.
Outcome parseAgentConf(const std::string &text, const std::string &home, AgentConf &conf);

// Reads and parses the file name in the agent's folder: ZELAGENTCTL_E_NO_CONF
// when it does not exist, ZELAGENTCTL_E_UNSAFE_CONF when anyone else could
// change it, ZELAGENTCTL_E_BAD_CONF when it cannot be read or parsed.
Outcome loadAgentConf(const SafeFolder &folder, const std::string &name, const std::string &home,
                      AgentConf &conf);

}  // namespace zelagentctl

#endif
