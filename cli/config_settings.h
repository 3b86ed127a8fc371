// The host settings a config file may hold, one entry each: its key in the
// file, its variable in the environment and its host option. The config files
// give a setting only when neither the command line nor the environment does;
// their value reaches zelcli as the option would (config_apply.h).
#ifndef ZELCLI_CONFIG_SETTINGS_H
#define ZELCLI_CONFIG_SETTINGS_H

#include <string>
#include <vector>

#include "host_options.h"

namespace zelcli {

// What a key's value must be in the file.
enum class ConfigType {
    Text,          // a string
    Path,          // a string naming a file or folder: ~/ is the home folder, and a
                   // relative path is relative to the config file's folder
    Number,        // an integer
    NumberOrText,  // an integer or a string (a trace flag word: 0xC1 or "0xC1")
    Switch,        // true or false; true gives the option, which takes no value
};

struct ConfigSetting {
    const char *key;       // "password-file"
    const char *variable;  // "ZEL_PASSWORD_FILE"; null when the environment has none
    const char *option;    // "--password-file"
    ConfigType type;
    // A variable that overrides this setting as well, or null: ZEL_PASSWORD
    // for password-file, so that the environment's password comes before
    // the files' password file, as the environment comes before the files.
    const char *overriddenBy;
    // The value in effect, as `zelcli config` shows it.
    std::string (*shown)(const HostOptions &options);
};

// Every setting a config file may hold, in the order `zelcli config` lists them.
const std::vector<ConfigSetting> &configSettings();

// The setting of key, or null.
const ConfigSetting *findConfigSetting(const std::string &key);

// Every key, for the nearest of a mistyped one.
std::vector<std::string> configKeys();

}  // namespace zelcli

#endif
