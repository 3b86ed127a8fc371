// Parsing zelcli's host options.
#include "host_options.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "option_words.h"
#include "trace_flags.h"
#include "zelhost_exit.h"

namespace zelcli {
namespace {

// One day in seconds (24 * 3600), the upper bound for ZEL_TIMEOUT, --timeout, --wait-timeout and
// --grace. Their error messages spell out 86400 by hand, so a new limit must be written there too.
constexpr long kMaxTimeoutSeconds = 86400;
// Each command in flight holds a connection of its own: 256 stay well within
// a process's usual limit of 1,024 open files.
constexpr long kMaxParallel = 256;
constexpr long kMaxFailures = 1000000;

// The host options that take a value.
const char *const kWithValue[] = {
    "--server",   "--user",         "--password-file", "--plugin-dir", "--output",
    "--timeout",  "--messages-dir", "--trace",         "--ca-file",    "--profile",
    "--parallel", "--max-failures", "--wait-timeout",  "--grace"};
// The host options that take none.
const char *const kFlags[] = {"--plan", "--quiet", "--keep-going", "--wait"};

// Compares the whole word, letter case included. "--plan=yes" is therefore no flag here;
// parseHostOptions goes on to look up "--plan" among the options with values and refuses it as
// unknown.
bool isFlag(const std::string &name) {
    return std::any_of(std::begin(kFlags), std::end(kFlags),
                       [&name](const char *flag) { return name == flag; });
}

// A yes/no setting: 1, yes, true or 0, no, false (any letter case); false
// for anything else.
bool parseSwitch(const std::string &text, bool *value) {
    // On a word that matches neither list *value keeps what it held, so the caller must look at
    // the return value first.
    for (const char *yes : {"1", "yes", "true"}) {
        if (strcasecmp(text.c_str(), yes) == 0) {
            *value = true;
            return true;
        }
    }
    for (const char *no : {"0", "no", "false"}) {
        if (strcasecmp(text.c_str(), no) == 0) {
            *value = false;
            return true;
        }
    }
    return false;
}

// The constant false lets parseHostOptions fill in *error and leave with a single return
// statement.
bool fail(OptionError *error, int status, const std::string &message) {
    error->exitStatus = status;
    error->message = message;
    return false;
}

// One range check for four settings, so that the environment and the command line accept the same
// numbers.
bool parseTimeout(const std::string &text, long *seconds) {
    return zelcommon::parseWholeWord(text, 1, kMaxTimeoutSeconds, seconds);
}

bool parseParallel(const std::string &text, long *count) {
    return zelcommon::parseWholeWord(text, 1, kMaxParallel, count);
}

// Unlike parseSwitch this is exact about letter case: "JSON" is refused and *mode stays as it was.
bool parseOutput(const std::string &text, zelhost::OutputMode *mode) {
    if (text == "text") {
        *mode = zelhost::OutputMode::Text;
        return true;
    }
    if (text == "json") {
        *mode = zelhost::OutputMode::Json;
        return true;
    }
    return false;
}

// Unset and empty come out alike, as an empty string, and so does every name when env holds no
// function. The result is a copy, so it does not depend on the environment's own buffer
// afterwards.
std::string setting(const Environment &env, const char *name) {
    const char *value = env ? env(name) : nullptr;
    return value != nullptr ? value : "";
}

}  // namespace

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. "version" is missing because it is reached through --version, not as a command word.
// The error messages in parseHostOptions repeat these words by hand and must follow a change here.
const std::vector<std::string> &commandWords() {
    static const std::vector<std::string> words = {"restartagent", "startagent", "stopagent",
                                                   "agents",       "config",     "help"};
    return words;
}

// Ignores letter case, while parseHostOptions does not: "--SERVER" is recognised here but refused
// there as unknown. --help and -h are in neither table and give false.
bool isHostOptionWord(const std::string &word) {
    if (word.compare(0, 2, "--") != 0) {
        return false;
    }
    // Cuts off a value first, so that "--server=URL" is looked up as "--server".
    const std::string name = zelcommon::splitOptionWord(word).name;
    auto same = [&name](const char *known) { return strcasecmp(name.c_str(), known) == 0; };
    return same("--version") || std::any_of(std::begin(kWithValue), std::end(kWithValue), same) ||
           std::any_of(std::begin(kFlags), std::end(kFlags), same);
}

// Only the verdict counts; the decoded flags are dropped, and callers keep the text itself.
bool isTraceFlagWord(const std::string &text) {
    unsigned flags = 0;
    return ZEL::readTraceFlags(text.data(), text.size(), &flags);
}

// Works in a fixed order: reset, settings from the environment, options up to the first word
// without a dash, checks between options, then the command and its words. On failure *options may
// be partly filled and should not be used.
bool parseHostOptions(int argc, const char *const *argv, const Environment &env,
                      HostOptions *options, OptionError *error) {
    *options = HostOptions();
    options->server = setting(env, "ZEL_SERVER");
    options->user = setting(env, "ZEL_USER");
    options->passwordFile = setting(env, "ZEL_PASSWORD_FILE");
    options->caFile = setting(env, "ZEL_CA_FILE");
    options->pluginDir = setting(env, "ZEL_PLUGIN_DIR");
    options->messagesDir = setting(env, "ZEL_MESSAGES_DIR");
    options->profile = setting(env, "ZEL_PROFILE");
    const std::string timeout = setting(env, "ZEL_TIMEOUT");
    // An empty ZEL_TIMEOUT counts as unset and leaves the default of 60. The check runs before the
    // command line is read, so a bad setting ends in status 66 even when --timeout is given.
    if (!timeout.empty() && !parseTimeout(timeout, &options->timeoutSeconds)) {
        return fail(error, ZELCLI_EXIT_CONFIG,
                    "ZEL_TIMEOUT must be a number of seconds from 1 to 86400");
    }
    const std::string parallel = setting(env, "ZEL_PARALLEL");
    if (!parallel.empty() && !parseParallel(parallel, &options->parallel)) {
        return fail(error, ZELCLI_EXIT_CONFIG,
                    "ZEL_PARALLEL must be a number of commands in flight from 1 to " +
                        std::to_string(kMaxParallel) + ", not " + zelhost::printable(parallel));
    }
    const std::string plan = setting(env, "ZEL_PLAN");
    // ZEL_PLAN=0 gives the same as no setting. The --plan flag can only switch planning on, so it
    // cannot undo ZEL_PLAN=1.
    if (!plan.empty() && !parseSwitch(plan, &options->plan)) {
        return fail(
            error, ZELCLI_EXIT_CONFIG,
            "ZEL_PLAN must be 1, yes or true (or 0, no, false), not " + zelhost::printable(plan));
    }

    // The values alone cannot show whether an option was given: --max-failures 1 equals the
    // default. The checks after the loop need these two marks.
    bool maxFailuresGiven = false;
    bool waitTimeoutGiven = false;
    int i = 1;
    // A host option given twice is refused, as a command word given twice
    // is: which of the two was meant cannot be told.
    std::vector<std::string> given;
    // Asking also records the name, so it must be called once per option met. Names are compared
    // without their values: "--server=a --server b" counts as twice.
    auto givenTwice = [&given](const std::string &name) {
        const bool twice = std::find(given.begin(), given.end(), name) != given.end();
        given.push_back(name);
        return twice;
    };
    for (; i < argc; ++i) {
        std::string word = argv[i] != nullptr ? argv[i] : "";
        // The first word without a leading dash ends the host options, and i stays on it as the
        // command word.
        if (word.empty() || word[0] != '-') {
            break;
        }
        // Returns at once: later words, the checks between options and ZEL_TRACE are not looked
        // at. A bad option before this word has already failed.
        if (word == "--help" || word == "-h") {
            options->command = "help";
            return true;
        }
        if (word == "--version") {
            options->command = "version";
            return true;
        }
        // isFlag comes first so that givenTwice does not record an option with a value here; its
        // own call further down would then take the first use for a repeat.
        if (isFlag(word) && givenTwice(word)) {
            return fail(error, ZELCLI_EXIT_USAGE,
                        "the host option " + word + " is given twice; give it once");
        }
        if (isFlag(word)) {
            // The assignment below picks the member to set by name, and its last branch stands for
            // --wait. A flag added to kFlags needs a branch of its own, or it would switch waiting
            // on.
            options->given.push_back(word);
            (word == "--plan"         ? options->plan
             : word == "--quiet"      ? options->quiet
             : word == "--keep-going" ? options->keepGoing
                                      : options->wait) = true;
            continue;
        }
        const zelcommon::OptionWord split = zelcommon::splitOptionWord(word);
        const std::string &name = split.name;
        std::string value = split.value;
        const bool hasValue = split.hasValue;
        // Looked up before the test for repeats, so an unknown word is reported as unknown even
        // when it appears twice.
        if (std::find_if(std::begin(kWithValue), std::end(kWithValue), [&](const char *known) {
                return name == known;
            }) == std::end(kWithValue)) {
            return fail(error, ZELCLI_EXIT_USAGE,
                        "unknown host option " + word +
                            " (host options come before the command word; run 'zelcli help')");
        }
        if (givenTwice(name)) {
            return fail(error, ZELCLI_EXIT_USAGE,
                        "the host option " + name + " is given twice; give it once");
        }
        if (!hasValue) {
            if (i + 1 >= argc || argv[i + 1] == nullptr) {
                return fail(error, ZELCLI_EXIT_USAGE, "the host option " + name + " needs a value");
            }
            // "--timeout 30" takes the next word as it stands, even one that begins with a dash.
            // Moving i on keeps the loop from reading the value as an option.
            value = argv[++i];
        }
        // Catches both "--user=" and an empty word after --user. An option therefore cannot blank
        // out a setting from the environment.
        if (value.empty()) {
            return fail(error, ZELCLI_EXIT_USAGE, "the host option " + name + " needs a value");
        }
        options->given.push_back(name);
        // Each name in kWithValue needs a branch in this chain; without one the option would be
        // accepted and its value silently dropped.
        if (name == "--server") {
            options->server = value;
        } else if (name == "--user") {
            options->user = value;
        } else if (name == "--password-file") {
            options->passwordFile = value;
        } else if (name == "--ca-file") {
            options->caFile = value;
        } else if (name == "--plugin-dir") {
            options->pluginDir = value;
        } else if (name == "--messages-dir") {
            options->messagesDir = value;
        } else if (name == "--profile") {
            options->profile = value;
        } else if (name == "--output") {
            if (!parseOutput(value, &options->output)) {
                return fail(error, ZELCLI_EXIT_USAGE, "--output takes text or json, not " + value);
            }
        } else if (name == "--timeout") {
            if (!parseTimeout(value, &options->timeoutSeconds)) {
                return fail(error, ZELCLI_EXIT_USAGE,
                            "--timeout takes a number of seconds from 1 to 86400, not " + value);
            }
        } else if (name == "--parallel") {
            if (!parseParallel(value, &options->parallel)) {
                return fail(error, ZELCLI_EXIT_USAGE,
                            "--parallel takes a number of commands in flight from 1 to " +
                                std::to_string(kMaxParallel) + ", not " + value);
            }
        } else if (name == "--max-failures") {
            if (!zelcommon::parseWholeWord(value, 1, kMaxFailures, &options->maxFailures)) {
                return fail(error, ZELCLI_EXIT_USAGE,
                            "--max-failures takes a number of failed targets from 1 to " +
                                std::to_string(kMaxFailures) + ", not " + value);
            }
            maxFailuresGiven = true;
        } else if (name == "--wait-timeout") {
            if (!parseTimeout(value, &options->waitTimeoutSeconds)) {
                return fail(
                    error, ZELCLI_EXIT_USAGE,
                    "--wait-timeout takes a number of seconds from 1 to 86400, not " + value);
            }
            waitTimeoutGiven = true;
        } else if (name == "--grace") {
            if (!parseTimeout(value, &options->graceSeconds)) {
                return fail(error, ZELCLI_EXIT_USAGE,
                            "--grace takes a number of seconds from 1 to 86400, not " + value);
            }
        } else if (name == "--trace") {
            if (!isTraceFlagWord(value)) {
                return fail(
                    error, ZELCLI_EXIT_USAGE,
                    "--trace takes a flag word in decimal or 0x hex (e.g. 0xC1), not " + value);
            }
            options->trace = value;
        }
    }
    // Checked after the loop, so the order in which the two options were written makes no
    // difference.
    if (maxFailuresGiven && options->keepGoing) {
        return fail(error, ZELCLI_EXIT_USAGE,
                    "--max-failures and --keep-going cannot be given together: --keep-going "
                    "never stops for failures, --max-failures N stops after N");
    }
    if (waitTimeoutGiven && !options->wait) {
        return fail(error, ZELCLI_EXIT_USAGE,
                    "--wait-timeout sets how long --wait waits: give --wait with it");
    }
    // Looked at only when --trace was not given, unlike ZEL_TIMEOUT, which must be valid in any
    // case. The value is checked but not copied: options->trace stays empty, which means ZEL_TRACE
    // is left as it is.
    const std::string trace = setting(env, "ZEL_TRACE");
    if (options->trace.empty() && !trace.empty() && !isTraceFlagWord(trace)) {
        // Without this the plug-in would trace nothing, and say nothing of it.
        return fail(error, ZELCLI_EXIT_CONFIG,
                    "ZEL_TRACE must be a flag word in decimal or 0x hex (e.g. 0xC1), not " +
                        zelhost::printable(trace));
    }
    // Reached when the line held nothing but options, as in "zelcli --quiet", or nothing at all.
    if (i >= argc) {
        return fail(error, ZELCLI_EXIT_USAGE, "no command given; run 'zelcli help'");
    }
    options->command = argv[i];
    const auto &known = commandWords();
    if (std::find(known.begin(), known.end(), options->command) == known.end()) {
        return fail(error, ZELCLI_EXIT_USAGE,
                    "unknown command " + options->command +
                        " (commands: restartagent, startagent, stopagent, agents, config, help)");
    }
    // These words are passed on unexamined, except after help.
    for (++i; i < argc; ++i) {
        options->words.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    // "help" alone and "help config" pass; "help config agents" and a word outside commandWords
    // end in status 64.
    if (options->command == "help") {
        if (options->words.size() > 1) {
            return fail(error, ZELCLI_EXIT_USAGE, "help takes at most one command word");
        }
        if (!options->words.empty() &&
            std::find(known.begin(), known.end(), options->words[0]) == known.end()) {
            return fail(error, ZELCLI_EXIT_USAGE,
                        "no help for " + options->words[0] +
                            " (commands: restartagent, startagent, stopagent, agents, config)");
        }
    }
    return true;
}

}  // namespace zelcli
