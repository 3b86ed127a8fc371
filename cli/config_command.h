// zelcli config: every host setting in effect and where it came from (an
// option, a variable, a config file and its line, or the default), the
// profile, where the password would come from (never the password), and the
// config files looked at.
#ifndef ZELCLI_CONFIG_COMMAND_H
#define ZELCLI_CONFIG_COMMAND_H

#include <string>

#include "config_apply.h"
#include "host_options.h"

namespace zelcli {

// Writes the settings (a table, or "setting" records in JSON) and returns
// the exit status: 0, or ZELCLI_EXIT_USAGE for a word after config.
int showConfig(const HostOptions &options, const ConfigState &state, const Environment &env);

// zelcli help config.
std::string configUsage();

}  // namespace zelcli

#endif
