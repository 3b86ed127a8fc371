// One config file of zelcli (TOML): a [default] table and [profile.NAME]
// tables of host settings (config_settings.h). The file is refused, with the
// reason, when others can change it or its folder, when it holds a password,
// or when a key, a table or a value is not one zelcli takes.
#ifndef ZELCLI_CONFIG_FILE_H
#define ZELCLI_CONFIG_FILE_H

#include <cstddef>
#include <map>
#include <string>

#include "host_options.h"

namespace zelcli {

// The most a config file may hold.
constexpr size_t kMaxConfigFileBytes = 64 * 1024;

// A value of the file as the host option takes it (a path made absolute), and
// the line it is on.
struct ConfigValue {
    std::string text;
    bool on = true;  // a Switch: true gives the option, false leaves it out
    long line = 0;
};

// The settings of one table, by key.
struct ConfigTable {
    long line = 0;  // of the table's header
    std::map<std::string, ConfigValue> values;
};

struct ConfigFile {
    std::string path;
    bool hasDefaults = false;
    ConfigTable defaults;                         // [default]
    std::map<std::string, ConfigTable> profiles;  // [profile.NAME], by NAME
};

enum class ConfigRead { Read, Absent, Refused };

// Reads the config file at path: Absent when there is no file there, Refused
// with *why (one line, naming the file and the line when there is one) when it
// cannot be used. env gives HOME for a path that starts with ~/.
ConfigRead readConfigFile(const std::string &path, const Environment &env, ConfigFile *file,
                          std::string *why);

// The settings of text, a config file's content read from path (for the
// reasons and the relative paths): Read, or Refused with *why.
ConfigRead parseConfigText(const std::string &text, const std::string &path, const Environment &env,
                           ConfigFile *file, std::string *why);

// Whether name can be a profile's name: 1 to 64 of A-Z a-z 0-9 _ -.
bool isProfileName(const std::string &name);

}  // namespace zelcli

#endif
