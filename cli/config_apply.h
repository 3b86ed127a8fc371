// The config files of zelcli and what they give a run: the user's
// ($XDG_CONFIG_HOME/zel/config.toml, else ~/.config/zel/config.toml) and the
// system's (/etc/zel/config.toml, or the file ZEL_SYSTEM_CONFIG names).
//
// A setting comes from the first of: its host option, its variable in the
// environment, the chosen profile ([profile.NAME] of --profile or
// ZEL_PROFILE; the user's file first, then the system's), the [default]
// tables (the user's first), the built-in default. A value from a file
// reaches the run as its host option would, and is checked as that option is.
#ifndef ZELCLI_CONFIG_APPLY_H
#define ZELCLI_CONFIG_APPLY_H

#include <map>
#include <string>

#include "host_options.h"

namespace zelcli {

// The system's config file unless ZEL_SYSTEM_CONFIG names another.
extern const char kSystemConfigFile[];

// Where a setting in effect came from.
struct SettingOrigin {
    enum class Kind { Default, File, Variable, Option };
    Kind kind = Kind::Default;
    std::string name;  // the variable or the option
    std::string file;
    long line = 0;
    std::string table;  // "default" or "profile.NAME"
};

// What the config files gave, for `zelcli config`.
struct ConfigState {
    std::string userFile;  // empty: neither XDG_CONFIG_HOME nor HOME is set
    std::string systemFile;
    bool userFileRead = false;
    bool systemFileRead = false;
    std::string profile;  // empty: none was chosen
    SettingOrigin profileOrigin;
    std::map<std::string, SettingOrigin> origins;  // by config key
};

std::string userConfigPath(const Environment &env);
std::string systemConfigPath(const Environment &env);

// Reads both config files and gives options the settings that neither an
// option (options->given) nor the environment gives, reading argv again with
// them. False with *error (ZELCLI_EXIT_CONFIG for a file that is refused or a
// profile that does not exist) otherwise.
bool applyConfigFiles(int argc, const char *const *argv, const Environment &env,
                      HostOptions *options, ConfigState *state, OptionError *error);

}  // namespace zelcli

#endif
