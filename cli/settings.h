// The settings zelcli reads from the environment, and the ZEL_ variables that
// are none of them (a mistyped ZEL_SERVER must not pass unseen).
#ifndef ZELCLI_SETTINGS_H
#define ZELCLI_SETTINGS_H

#include <string>
#include <vector>

namespace zelcli {

// Every ZEL_ setting read in zelcli's process: its own, the trace facility's,
// the encryption layer's and local agent control's, and the marks local agent
// control gives the agents it starts (README lists them all).
const std::vector<std::string> &knownSettings();

struct UnknownSetting {
    std::string name;
    std::string nearest;  // the known setting nearest to it
};

// The names (of "NAME=VALUE" entries or bare names) that start with ZEL_ and
// are no known setting, in the order given.
std::vector<UnknownSetting> unknownSettings(const std::vector<std::string> &entries);

// One line's text about them: "ZEL_SEVRER (did you mean ZEL_SERVER?) is not a
// setting of zelcli"; empty when there are none.
std::string describeUnknown(const std::vector<UnknownSetting> &unknown);

}  // namespace zelcli

#endif
