// Fuzzes zelcli's reading of its command line: the host options and settings,
// then the command's own words. Input: one word a line; a line starting with
// '=' is a setting NAME=VALUE of the environment instead. Checks: a refusal
// has the usage or configuration status and a one-line reason; an accepted
// line has a known command and a timeout in range; the word predicates agree
// with the words' forms.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "command_words.h"
#include "host_options.h"
#include "zelhost_exit.h"

namespace {

[[noreturn]] void broken(const std::string &what) {
    std::fprintf(stderr, "option reader contract broken: %s\n", what.c_str());
    std::abort();
}

void checkRefusal(const zelcli::OptionError &error, bool configAllowed) {
    const bool status = error.exitStatus == ZELCLI_EXIT_USAGE ||
                        (configAllowed && error.exitStatus == ZELCLI_EXIT_CONFIG);
    if (!status || error.message.empty() || error.message.find('\n') != std::string::npos) {
        broken("a refusal with status " + std::to_string(error.exitStatus) + ": " + error.message);
    }
}

// The trace flag form read independently: decimal, or 0x/0X hex, 32 bits.
bool traceFlagForm(const std::string &word) {
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    const std::string digits = hex ? word.substr(2) : word;
    if (digits.empty() || digits.size() > (hex ? 8u : 10u) ||
        !std::all_of(digits.begin(), digits.end(), [hex](char c) {
            return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
        })) {
        return false;
    }
    return std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10) <= 0xffffffffull;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> words = {"zelcli"};
    std::map<std::string, std::string> settings;
    size_t at = 0;
    while (at <= text.size() && words.size() < 64) {
        size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line[0] == '=') {
            size_t equals = line.find('=', 1);
            settings[line.substr(1, equals == std::string::npos ? std::string::npos : equals - 1)] =
                equals == std::string::npos ? "" : line.substr(equals + 1);
        } else if (end < text.size() || !line.empty()) {
            words.push_back(line);
        }
        at = end + 1;
    }
    std::vector<const char *> argv;
    for (const std::string &word : words) {
        argv.push_back(word.c_str());
        if (zelcli::isTraceFlagWord(word) != traceFlagForm(word)) {
            broken("isTraceFlagWord disagrees with the flag form on '" + word + "'");
        }
        if (zelcli::isHostOptionWord(word) && word.compare(0, 2, "--") != 0) {
            broken("a host option word without '--'");
        }
    }
    argv.push_back(nullptr);
    const zelcli::Environment env = [&settings](const char *name) -> const char * {
        auto found = settings.find(name);
        return found == settings.end() ? nullptr : found->second.c_str();
    };

    zelcli::HostOptions options;
    zelcli::OptionError error;
    if (!zelcli::parseHostOptions(static_cast<int>(words.size()), argv.data(), env, &options,
                                  &error)) {
        checkRefusal(error, true);
        return 0;
    }
    const auto &known = zelcli::commandWords();
    if ((options.command != "version" &&
         std::find(known.begin(), known.end(), options.command) == known.end()) ||
        options.timeoutSeconds < 1 || options.timeoutSeconds > 86400) {
        broken("accepted with command '" + options.command + "' and timeout " +
               std::to_string(options.timeoutSeconds));
    }
    if (options.command == "help" || options.command == "version") {
        return 0;
    }
    zelcli::CommandWords seen;
    error = zelcli::OptionError();
    if (!zelcli::checkCommandWords(options.command, options.words, &seen, &error)) {
        checkRefusal(error, false);
        return 0;
    }
    for (const std::string &word : options.words) {
        // With -h or --help the command's help is shown and the words are not used.
        if (!seen.help && zelcli::isHostOptionWord(word)) {
            broken("a host option after the command word was accepted: " + word);
        }
    }
    return 0;
}
