// Fuzzes the reading of a zelcli config file (TOML, after the checks on the
// file itself). Checks: a refusal is one line naming the file; an accepted
// file holds only known keys of the right form, valid profile names, no
// password, values without control characters, and absolute paths.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config_file.h"
#include "config_settings.h"

namespace {

const char kPath[] = "/home/ops/.config/zel/config.toml";

[[noreturn]] void broken(const std::string &what) {
    std::fprintf(stderr, "config reader contract broken: %s\n", what.c_str());
    std::abort();
}

void checkTable(const zelcli::ConfigTable &table) {
    for (const auto &entry : table.values) {
        const zelcli::ConfigSetting *setting = zelcli::findConfigSetting(entry.first);
        if (setting == nullptr) {
            broken("an unknown key was taken: " + entry.first);
        }
        const std::string &text = entry.second.text;
        for (char c : text) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                broken("a value with a control character was taken for " + entry.first);
            }
        }
        if (setting->type == zelcli::ConfigType::Path && (text.empty() || text[0] != '/')) {
            broken("a path that is not absolute: " + text);
        }
        if (setting->type != zelcli::ConfigType::Switch && text.empty()) {
            broken("an empty value was taken for " + entry.first);
        }
        if (entry.second.line < 1) {
            broken("a value without its line");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > zelcli::kMaxConfigFileBytes) {
        return 0;  // the file check refuses it before it is read
    }
    const std::string text(reinterpret_cast<const char *>(data), size);
    const zelcli::Environment env = [](const char *name) -> const char * {
        return std::string(name) == "HOME" ? "/home/ops" : nullptr;
    };
    zelcli::ConfigFile file;
    std::string why;
    const zelcli::ConfigRead read = zelcli::parseConfigText(text, kPath, env, &file, &why);
    if (read == zelcli::ConfigRead::Refused) {
        if (why.compare(0, sizeof kPath - 1, kPath) != 0 || why.find('\n') != std::string::npos) {
            broken("a refusal that is not one line naming the file: " + why);
        }
        return 0;
    }
    if (read != zelcli::ConfigRead::Read) {
        broken("text that is neither read nor refused");
    }
    checkTable(file.defaults);
    for (const auto &profile : file.profiles) {
        if (!zelcli::isProfileName(profile.first)) {
            broken("a profile name was taken: " + profile.first);
        }
        checkTable(profile.second);
    }
    return 0;
}
