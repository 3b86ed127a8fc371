// The texts of `zelcli help` and `zelcli help COMMAND`.
#ifndef ZELCLI_USAGE_H
#define ZELCLI_USAGE_H

#include <string>

namespace zelcli {

// The general usage: commands, host options, settings, exit statuses.
std::string generalUsage();

// Usage of one command word; empty for an unknown word.
std::string commandUsage(const std::string &command);

// "zelcli VERSION\n", the version of the build.
std::string versionText();

}  // namespace zelcli

#endif
