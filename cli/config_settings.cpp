// The host settings of the config files.
#include "config_settings.h"

#include "install_paths.h"

namespace zelcli {
namespace {

// Holds the single table that ties each config key to its variable, its option, its value type and
// a function that shows the value in effect. The lookups below walk that table, so a new entry is
// found, suggested and listed without further changes. Where a host option is empty, the shown
// text says what applies instead.
std::string orNone(const std::string &value, const char *none) {
    return value.empty() ? std::string(none) : value;
}

// Gives the same words that a switch takes in the config file.
std::string yesNo(bool value) {
    return value ? "true" : "false";
}

}  // namespace

// The table is built on the first call and lives until the program ends, so references and
// pointers into it stay valid.
const std::vector<ConfigSetting> &configSettings() {
    // One entry per setting: a new host option that a config file may set is
    // one more line here.
    static const std::vector<ConfigSetting> settings = {
        {"server", "ZEL_SERVER", "--server", ConfigType::Text, nullptr,
         [](const HostOptions &o) { return orNone(o.server, "(none: the embedded demo server)"); }},
        {"user", "ZEL_USER", "--user", ConfigType::Text, nullptr,
         [](const HostOptions &o) { return orNone(o.user, "(none)"); }},
        {"password-file", "ZEL_PASSWORD_FILE", "--password-file", ConfigType::Path, "ZEL_PASSWORD",
         [](const HostOptions &o) { return orNone(o.passwordFile, "(none)"); }},
        {"ca-file", "ZEL_CA_FILE", "--ca-file", ConfigType::Path, nullptr,
         [](const HostOptions &o) { return orNone(o.caFile, "(none: the system's CAs)"); }},
        {"timeout", "ZEL_TIMEOUT", "--timeout", ConfigType::Number, nullptr,
         [](const HostOptions &o) { return std::to_string(o.timeoutSeconds); }},
        {"output", nullptr, "--output", ConfigType::Text, nullptr,
         [](const HostOptions &o) {
             return std::string(o.output == zelhost::OutputMode::Json ? "json" : "text");
         }},
        {"plan", "ZEL_PLAN", "--plan", ConfigType::Switch, nullptr,
         [](const HostOptions &o) { return yesNo(o.plan); }},
        {"quiet", nullptr, "--quiet", ConfigType::Switch, nullptr,
         [](const HostOptions &o) { return yesNo(o.quiet); }},
        {"plugin-dir", "ZEL_PLUGIN_DIR", "--plugin-dir", ConfigType::Path, nullptr,
         [](const HostOptions &o) {
             // An empty option means the default folder, so that folder is shown rather than a
             // blank.
             return o.pluginDir.empty() ? zelhost::defaultPluginDir() : o.pluginDir;
         }},
        {"messages-dir", "ZEL_MESSAGES_DIR", "--messages-dir", ConfigType::Path, nullptr,
         [](const HostOptions &o) {
             return o.messagesDir.empty() ? zelhost::defaultMessagesDir() : o.messagesDir;
         }},
        {"trace", "ZEL_TRACE", "--trace", ConfigType::NumberOrText, nullptr,
         [](const HostOptions &o) { return orNone(o.trace, "(none)"); }},
    };
    return settings;
}

// Compares exactly, including case: "Timeout" finds nothing, although nearestWord would then
// suggest "timeout". The result points into the shared table and must not be freed.
const ConfigSetting *findConfigSetting(const std::string &key) {
    for (const ConfigSetting &setting : configSettings()) {
        if (key == setting.key) {
            return &setting;
        }
    }
    return nullptr;
}

std::vector<std::string> configKeys() {
    std::vector<std::string> keys;
    for (const ConfigSetting &setting : configSettings()) {
        keys.emplace_back(setting.key);
    }
    return keys;
}

}  // namespace zelcli
