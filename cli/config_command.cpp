// zelcli config.
#include "config_command.h"

#include <cstdio>
#include <vector>

#include "config_settings.h"
#include "output.h"
#include "text_columns.h"
#include "zelhost_exit.h"

namespace zelcli {
namespace {

// Prints the settings in effect with their origins, as JSON records or as a table. showConfig
// first deals with stray words and help, then gathers the rows: the profile, the known settings,
// and the source of the password. It decides nothing about precedence itself but relies on the
// HostOptions and ConfigState that applyConfigFiles has filled in. Both output forms are made from
// the same rows, so they agree on values and origins.
struct Shown {
    std::string key;
    std::string value;
    SettingOrigin origin;
};

// A value from a file reads like /etc/zel/config.toml:7 [profile.lab]. Default leaves the switch
// for the return at the end, which also serves a kind the switch does not name.
std::string originText(const SettingOrigin &origin) {
    switch (origin.kind) {
        case SettingOrigin::Kind::Option:
            return "option " + origin.name;
        case SettingOrigin::Kind::Variable:
            return "variable " + origin.name;
        case SettingOrigin::Kind::File:
            return origin.file + ":" + std::to_string(origin.line) + " [" + origin.table + "]";
        case SettingOrigin::Kind::Default:
            break;
    }
    return "default";
}

// The bare kind for the JSON output, where the name, file and line go into members of their own.
const char *originKind(SettingOrigin::Kind kind) {
    switch (kind) {
        case SettingOrigin::Kind::Option:
            return "option";
        case SettingOrigin::Kind::Variable:
            return "variable";
        case SettingOrigin::Kind::File:
            return "file";
        case SettingOrigin::Kind::Default:
            break;
    }
    return "default";
}

// Unlike its namesake in config_apply.cpp it does not test name for null, so callers must pass a
// real name.
std::string variable(const Environment &env, const char *name) {
    const char *value = env ? env(name) : nullptr;
    return value != nullptr ? value : "";
}

// Where the password of an http(s) server would come from; never the password.
Shown passwordSource(const HostOptions &options, const ConfigState &state, const Environment &env) {
    Shown shown{"password", "", SettingOrigin()};
    // The password file comes before ZEL_PASSWORD, so with both set the row names the file's
    // origin.
    if (!options.passwordFile.empty()) {
        shown.value = "(read from the password file)";
        // The row takes over the origin of the password-file setting, which tells who named the
        // file. If the state has no such entry, the origin stays Default.
        auto file = state.origins.find("password-file");
        if (file != state.origins.end()) {
            shown.origin = file->second;
        }
    } else if (!variable(env, "ZEL_PASSWORD").empty()) {
        // The variable is tested for being set, but its text never gets into the row.
        shown.value = "(not shown)";
        shown.origin.kind = SettingOrigin::Kind::Variable;
        shown.origin.name = "ZEL_PASSWORD";
    } else {
        shown.value = "(asked on the terminal)";
    }
    return shown;
}

// An empty path can come from userConfigPath alone, as systemConfigPath falls back to a fixed
// path; hence the wording about XDG_CONFIG_HOME and HOME.
std::string fileState(const std::string &path, bool read) {
    if (path.empty()) {
        return "(none: neither XDG_CONFIG_HOME nor HOME is set)";
    }
    return zelhost::printable(path) + (read ? " (read)" : " (no such file)");
}

}  // namespace

int showConfig(const HostOptions &options, const ConfigState &state, const Environment &env) {
    // The first word decides, and it is matched exactly: config -h x shows the help, while config
    // x -h and config -H are refused.
    if (!options.words.empty() && options.words[0] != "-h" && options.words[0] != "--help") {
        zelhost::hostError("config takes no words (" + zelhost::printable(options.words[0]) +
                           "); run 'zelcli help config'");
        return ZELCLI_EXIT_USAGE;
    }
    if (!options.words.empty()) {
        std::fputs(configUsage().c_str(), zelhost::outStream());
        return 0;
    }
    std::vector<Shown> rows;
    // The profile is no entry of configSettings, so its row is made by hand. Without a profile it
    // gets an empty origin, which shows as default.
    rows.push_back({"profile", state.profile.empty() ? "(none)" : state.profile,
                    state.profile.empty() ? SettingOrigin() : state.profileOrigin});
    for (const ConfigSetting &setting : configSettings()) {
        Shown shown{setting.key, setting.shown(options), SettingOrigin()};
        auto origin = state.origins.find(setting.key);
        if (origin != state.origins.end()) {
            shown.origin = origin->second;
        }
        if (shown.origin.kind == SettingOrigin::Kind::Variable) {
            // Replaces the parsed value with the variable's own text. The name is not null here,
            // since applyConfigFiles sets this kind only after finding the variable non-empty.
            shown.value = variable(env, setting.variable);  // as it was set
        }
        rows.push_back(shown);
    }
    rows.push_back(passwordSource(options, state, env));

    if (zelhost::outputMode() == zelhost::OutputMode::Json) {
        for (const Shown &shown : rows) {
            zelhost::JsonMembers record;
            record.add("key", shown.key)
                .add("value", shown.value)
                .add("origin", originKind(shown.origin.kind));
            // The members depend on the origin: a file brings file, line and table, an option or a
            // variable brings name, and a default brings none of these.
            if (shown.origin.kind == SettingOrigin::Kind::File) {
                record.add("file", shown.origin.file)
                    .add("line", static_cast<size_t>(shown.origin.line))
                    .add("table", shown.origin.table);
            } else if (shown.origin.kind != SettingOrigin::Kind::Default) {
                record.add("name", shown.origin.name);
            }
            zelhost::emitRecord("setting", record);
        }
        return 0;
    }
    TextColumns columns;
    std::vector<std::vector<std::string>> lines = {{"SETTING", "VALUE", "FROM"}};
    for (const Shown &shown : rows) {
        // Made printable before the widths are measured, so the columns fit the text as it is
        // printed, escapes included.
        lines.push_back({shown.key, zelhost::printable(shown.value),
                         zelhost::printable(originText(shown.origin))});
    }
    // All the lines, the heading too, are measured before the first is laid out; otherwise early
    // lines would be narrower than later ones.
    for (const auto &line : lines) {
        columns.widen(line);
    }
    std::string text;
    for (const auto &line : lines) {
        text += columns.line(line);
    }
    text += "\nConfig files: " + fileState(state.userFile, state.userFileRead) + ", " +
            fileState(state.systemFile, state.systemFileRead) + "\n";
    std::fputs(text.c_str(), zelhost::outStream());
    return 0;
}

// Repeats the order of precedence and the default paths that config_apply.cpp works by, so a
// change there has to be made in this text as well.
std::string configUsage() {
    return "Usage: zelcli [HOST OPTIONS] config\n"
           "\n"
           "Shows every host setting in effect and where it came from: a host option, a\n"
           "variable of the environment, a config file and its line, or the default; the\n"
           "profile; and where the password would come from (never the password itself).\n"
           "\n"
           "A setting is taken from the first of: its host option, its ZEL_ variable, the\n"
           "profile chosen with --profile or ZEL_PROFILE ([profile.NAME]: the user's file,\n"
           "then the system's), [default] (the user's file, then the system's), the\n"
           "default. The user's file is $XDG_CONFIG_HOME/zel/config.toml (default\n"
           "~/.config/zel/config.toml), the system's /etc/zel/config.toml (or the file\n"
           "ZEL_SYSTEM_CONFIG names). See zel-config(5).\n"
           "\n"
           "Examples:\n"
           "  zelcli config\n"
           "  zelcli --profile lab config\n"
           "  zelcli --output json config\n";
}

}  // namespace zelcli
