// Applying the config files to a run's host options.
#include "config_apply.h"

#include <algorithm>
#include <vector>

#include "config_file.h"
#include "config_settings.h"
#include "edit_distance.h"
#include "output.h"
#include "zelhost_exit.h"

namespace zelcli {

// Works out which host settings the config files supply and feeds them back through the option
// parser. applyConfigFiles reads the user's and the system's file, has chooseProfile check the
// wanted profile, and lines up the tables in order of precedence. For each known setting it
// records the origin and, where neither an option nor a variable decides, turns the first value
// found into an option word. The options passed in must have been parsed once already, since their
// given list and profile steer these choices.
const char kSystemConfigFile[] = "/etc/zel/config.toml";

namespace {

const char kConfigBelowFolder[] = "/zel/config.toml";

// Treats a null name, an empty env function, an unset variable and an empty one alike: all give an
// empty string. A variable set to nothing therefore does not keep a file's value out.
std::string variable(const Environment &env, const char *name) {
    const char *value = name != nullptr && env ? env(name) : nullptr;
    return value != nullptr ? value : "";
}

bool fail(OptionError *error, int status, const std::string &message) {
    error->exitStatus = status;
    error->message = message;
    return false;
}

// One table of settings a run may take from, in order of precedence.
struct Layer {
    // Both pointers are borrowed from the ConfigFile objects local to applyConfigFiles, so a Layer
    // must not outlive that call.
    const ConfigFile *file;
    const ConfigTable *table;
    std::string name;  // "profile.NAME" or "default"
};

std::string filesLookedAt(const ConfigState &state) {
    std::string text;
    for (const std::string *path : {&state.userFile, &state.systemFile}) {
        if (!path->empty()) {
            text += (text.empty() ? "" : " and ") + zelhost::printable(*path);
        }
    }
    return text;
}

// True when no profile was asked for or when at least one file holds it; the other file may lack
// it. The state gets the name and its origin before the checks, so they are filled in even on
// failure.
bool chooseProfile(const HostOptions &options, const std::vector<const ConfigFile *> &files,
                   ConfigState *state, OptionError *error) {
    state->profile = options.profile;
    if (options.profile.empty()) {
        return true;
    }
    // options.profile does not tell how it was set. If --profile is not among the given options,
    // the name is put down to ZEL_PROFILE.
    const bool byOption =
        std::find(options.given.begin(), options.given.end(), "--profile") != options.given.end();
    state->profileOrigin.kind =
        byOption ? SettingOrigin::Kind::Option : SettingOrigin::Kind::Variable;
    state->profileOrigin.name = byOption ? "--profile" : "ZEL_PROFILE";
    const std::string given = state->profileOrigin.name + " " + zelhost::printable(options.profile);
    if (!isProfileName(options.profile)) {
        return fail(error, ZELCLI_EXIT_CONFIG,
                    given + ": a profile's name is 1 to 64 of A-Z a-z 0-9 _ -");
    }
    std::vector<std::string> names;
    for (const ConfigFile *file : files) {
        if (file->profiles.count(options.profile) > 0) {
            return true;
        }
        // Collected for the suggestion at the end, and dropped if a later file turns out to hold
        // the profile.
        for (const auto &profile : file->profiles) {
            names.push_back(profile.first);
        }
    }
    if (files.empty()) {
        return fail(error, ZELCLI_EXIT_CONFIG,
                    given + ": there is no config file to hold it (looked for " +
                        filesLookedAt(*state) + "); see zel-config(5)");
    }
    if (names.empty()) {
        return fail(error, ZELCLI_EXIT_CONFIG,
                    given + ": the config files (" + filesLookedAt(*state) +
                        ") hold no [profile.NAME] table");
    }
    std::string read;
    for (const ConfigFile *file : files) {
        read += (read.empty() ? "" : " and ") + zelhost::printable(file->path);
    }
    // names is not empty here, so there is a candidate to suggest.
    return fail(error, ZELCLI_EXIT_CONFIG,
                "no profile " + zelhost::printable(options.profile) + " in " + read +
                    " (did you mean " + nearestWord(options.profile, names) + "?)");
}

}  // namespace

// With HOME=/home/u and no usable XDG_CONFIG_HOME this gives /home/u/.config/zel/config.toml. An
// empty result means there is no place to look, and applyConfigFiles skips that file.
std::string userConfigPath(const Environment &env) {
    // A relative XDG_CONFIG_HOME is not used, as the XDG rules have it.
    const std::string xdg = variable(env, "XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg[0] == '/') {
        return xdg + kConfigBelowFolder;
    }
    const std::string home = variable(env, "HOME");
    return home.empty() ? std::string() : home + "/.config" + kConfigBelowFolder;
}

std::string systemConfigPath(const Environment &env) {
    const std::string named = variable(env, "ZEL_SYSTEM_CONFIG");
    return named.empty() ? std::string(kSystemConfigFile) : named;
}

bool applyConfigFiles(int argc, const char *const *argv, const Environment &env,
                      HostOptions *options, ConfigState *state, OptionError *error) {
    *state = ConfigState();
    state->userFile = userConfigPath(env);
    state->systemFile = systemConfigPath(env);
    ConfigFile user;
    ConfigFile system;
    std::vector<const ConfigFile *> files;
    // The user's file goes first, and files keeps that order; the precedence of the tables below
    // rests on it.
    for (ConfigFile *file : {&user, &system}) {
        const std::string &path = file == &user ? state->userFile : state->systemFile;
        if (path.empty()) {
            continue;
        }
        std::string why;
        const ConfigRead read = readConfigFile(path, env, file, &why);
        if (read == ConfigRead::Refused) {
            return fail(error, ZELCLI_EXIT_CONFIG, why);
        }
        if (read == ConfigRead::Read) {
            (file == &user ? state->userFileRead : state->systemFileRead) = true;
            files.push_back(file);
        }
    }
    // Has to come before the layers are built, as it fills state->profile, which they are looked
    // up by.
    if (!chooseProfile(*options, files, state, error)) {
        return false;
    }
    std::vector<Layer> layers;
    // Two passes, so that both files' profile tables come before both [default] tables. With the
    // profile lab, the system's [profile.lab] thus beats the user's [default].
    for (const ConfigFile *file : files) {
        auto profile = file->profiles.find(state->profile);
        if (!state->profile.empty() && profile != file->profiles.end()) {
            layers.push_back({file, &profile->second, "profile." + state->profile});
        }
    }
    for (const ConfigFile *file : files) {
        if (file->hasDefaults) {
            layers.push_back({file, &file->defaults, "default"});
        }
    }

    // The parser expects the program's name in the first place, as in argv.
    std::vector<std::string> words = {argc > 0 && argv[0] ? argv[0] : "zelcli"};
    for (const ConfigSetting &setting : configSettings()) {
        // Creates the entry with the kind Default, so a setting nobody gives still has an origin
        // to show.
        SettingOrigin &origin = state->origins[setting.key];
        if (std::find(options->given.begin(), options->given.end(), setting.option) !=
            options->given.end()) {
            origin.kind = SettingOrigin::Kind::Option;
            origin.name = setting.option;
            continue;
        }
        if (!variable(env, setting.variable).empty()) {
            origin.kind = SettingOrigin::Kind::Variable;
            origin.name = setting.variable;
            continue;
        }
        if (!variable(env, setting.overriddenBy).empty()) {
            // The origin stays Default and the files are not searched, so a file's value cannot
            // displace what that other variable sets.
            continue;  // in effect, the other variable's
        }
        for (const Layer &layer : layers) {
            auto value = layer.table->values.find(setting.key);
            if (value == layer.table->values.end()) {
                continue;
            }
            origin.kind = SettingOrigin::Kind::File;
            origin.file = layer.file->path;
            origin.line = value->second.line;
            origin.table = layer.name;
            // A switch that is off adds no word, yet the search still ends at it: false in the
            // profile hides true in [default].
            if (setting.type == ConfigType::Switch) {
                if (value->second.on) {
                    words.emplace_back(setting.option);
                }
            } else {
                // Option and value make one word, so a value starting with a dash stays attached
                // to its option.
                words.push_back(std::string(setting.option) + "=" + value->second.text);
            }
            break;
        }
    }
    // Just the program's name: the files added nothing, and the options parsed earlier stand as
    // they are.
    if (words.size() == 1) {
        return true;
    }
    // The settings of the files go before the command line's own words.
    for (int i = 1; i < argc; ++i) {
        words.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    // Holds pointers into the strings of words, so words must not change from here until the parse
    // is done.
    std::vector<const char *> again;
    for (const std::string &word : words) {
        again.push_back(word.c_str());
    }
    const std::vector<std::string> given = options->given;
    if (!parseHostOptions(static_cast<int>(again.size()), again.data(), env, options, error)) {
        error->message = "with the settings of the config files: " + error->message;
        return false;
    }
    // The second parse also saw the words made from the files. Putting the earlier list back keeps
    // given to what the command line itself held.
    options->given = given;
    return true;
}

}  // namespace zelcli
