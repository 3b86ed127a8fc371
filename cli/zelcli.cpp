// zelcli: the command-line host. Reads its own options, sets up the server
// connection and the message catalogues, loads the command plug-in and drives
// one command run; the exit status is the run's result.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "agents_command.h"
#include "catalogue.h"
#include "command_words.h"
#include "config_apply.h"
#include "config_command.h"
#include "host_options.h"
#include "install_paths.h"
#include "output.h"
#include "run_loop.h"
#include "server_setup.h"
#include "settings.h"
#include "transport.h"
#include "usage.h"
#include "zelhost_exit.h"
#include "zelstring.h"

namespace {

// The password setting, taken out of the environment before anything else
// runs, so that no process this one starts (a local agent) inherits it.
std::string g_passwordSetting;
bool g_passwordGiven = false;

void takePasswordSetting() {
    char *password = std::getenv("ZEL_PASSWORD");
    if (password != nullptr) {
        g_passwordSetting = password;
        g_passwordGiven = true;
        // The environment's own copy is overwritten before it is let go.
        ZEL::wipe(password, std::strlen(password));
        unsetenv("ZEL_PASSWORD");
    }
}

const char *environment(const char *name) {
    if (std::strcmp(name, "ZEL_PASSWORD") == 0) {
        return g_passwordGiven ? g_passwordSetting.c_str() : nullptr;
    }
    return std::getenv(name);
}

std::vector<std::string> environmentEntries() {
    std::vector<std::string> entries;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

int finish(int status) {
    zelhost::emitResult(status);
    return status;
}

int commandKind(const std::string &command) {
    if (command == "startagent") {
        return 0;
    }
    if (command == "stopagent") {
        return 1;
    }
    return -1;  // restartagent: the plug-in's mounted entry
}

// How many names the words give to -m/--system or -t/--type: the values
// after the option, up to the next option.
size_t namedTargets(const std::vector<std::string> &words) {
    size_t count = 0;
    bool naming = false;
    for (const std::string &word : words) {
        if (!word.empty() && word[0] == '-') {
            naming = strcasecmp(word.c_str(), "-m") == 0 ||
                     strcasecmp(word.c_str(), "--system") == 0 ||
                     strcasecmp(word.c_str(), "-t") == 0 || strcasecmp(word.c_str(), "--type") == 0;
            continue;
        }
        count += naming ? 1 : 0;
    }
    return count;
}

// zelcli agents: the listing, through the same server set-up as a command run.
int runAgents(const zelcli::HostOptions &options) {
    zelcli::AgentsRequest request;
    zelcli::OptionError error;
    if (!zelcli::readAgentsWords(options.words, &request, &error)) {
        zelhost::hostError(error.message);
        return finish(error.exitStatus);
    }
    if (request.help) {
        std::fputs(zelcli::agentsUsage().c_str(), stdout);
        return 0;
    }
    const zelcli::AgentsOutput output = zelcli::agentsOutput(request, options.output);
    zelhost::setOutputMode(output == zelcli::AgentsOutput::Json ? zelhost::OutputMode::Json
                                                                : zelhost::OutputMode::Text);
    int status =
        zelcli::setUpServer(options, environment, zelcli::unknownSettings(environmentEntries()));
    ZEL::wipe(&g_passwordSetting);  // the transport holds the one copy it needs
    if (status == 0) {
        status = zelcli::runAgentsListing(request);
    }
    zelhost::setTransport(nullptr);
    return finish(status);
}

int run(int argc, char **argv) {
    takePasswordSetting();
    zelcli::HostOptions options;
    zelcli::OptionError error;
    bool parsed = zelcli::parseHostOptions(argc, argv, environment, &options, &error);
    // JSON output, when asked for before the bad option, still ends with the result.
    zelhost::setOutputMode(options.output);
    if (!parsed) {
        zelhost::hostError(error.message);
        return finish(error.exitStatus);
    }
    if (options.command == "help") {
        std::string text =
            options.words.empty() ? zelcli::generalUsage() : zelcli::commandUsage(options.words[0]);
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    if (options.command == "version") {
        std::fputs(zelcli::versionText().c_str(), stdout);
        return 0;
    }
    // The config files give what neither an option nor the environment does.
    zelcli::ConfigState config;
    if (!zelcli::applyConfigFiles(argc, argv, environment, &options, &config, &error)) {
        zelhost::hostError(error.message);
        return finish(error.exitStatus);
    }
    zelhost::setOutputMode(options.output);
    if (options.command == "config") {
        return finish(zelcli::showConfig(options, config, environment));
    }
    if (options.command == "agents") {
        return runAgents(options);
    }
    zelcli::CommandWords words;
    if (!zelcli::checkCommandWords(options.command, options.words, &words, &error)) {
        zelhost::hostError(error.message);
        return finish(error.exitStatus);
    }
    if (words.help) {
        std::fputs(zelcli::commandUsage(options.command).c_str(), stdout);
        return 0;
    }
    // Names from files are checked as if they had been typed.
    std::vector<std::string> expanded;
    // A plan asks no question either.
    const bool noQuestion = words.force || options.plan;
    if (!zelcli::expandTargetFiles(options.words, noQuestion, STDIN_FILENO, &expanded, &error) ||
        !zelcli::checkCommandWords(options.command, expanded, &words, &error)) {
        zelhost::hostError(error.message);
        return finish(error.exitStatus);
    }
    options.words = std::move(expanded);

    if (!options.messagesDir.empty()) {
        zelhost::setMessagesDir(options.messagesDir);
    }
    if (!options.trace.empty()) {
        // Read by the plug-in's trace facility when it first traces.
        setenv("ZEL_TRACE", options.trace.c_str(), 1);
    }
    const std::vector<zelcli::UnknownSetting> unknown =
        zelcli::unknownSettings(environmentEntries());
    if (options.plan && !words.needsServer()) {
        zelhost::hostError(
            "--plan needs a server: -t alone acts on this machine's agents at once, and "
            "there is nothing to plan from (give -m, or -n with -t)");
        return finish(ZELCLI_EXIT_USAGE);
    }
    if (words.needsServer()) {
        int status = zelcli::setUpServer(options, environment, unknown);
        ZEL::wipe(&g_passwordSetting);  // the transport holds the one copy it needs
        if (status != 0) {
            return finish(status);
        }
    } else {
        // Agents of this machine: no server is asked, none is set up.
        zelcli::warnOfUnknownSettings(unknown);
    }

    zelhost::RunPlan plan;
    std::string pluginDir =
        options.pluginDir.empty() ? zelhost::defaultPluginDir() : options.pluginDir;
    plan.pluginPath = pluginDir + "/librestartagent.so";
    plan.commandWord = options.command;
    plan.words = options.words;
    plan.commandKind = commandKind(options.command);
    plan.planOnly = options.plan;
    plan.local = !words.needsServer();
    plan.progress = !options.quiet;
    plan.recap = true;
    plan.namedTargets = namedTargets(options.words);
    int status = zelhost::runPlugin(plan);
    zelhost::setTransport(nullptr);
    return finish(status);
}

// The last resort: nothing that allocates.
int outOfMemory() {
    zelhost::hostError("out of memory");
    zelhost::emitResult(ZELCLI_EXIT_INTERNAL);
    return ZELCLI_EXIT_INTERNAL;
}

// Memory set aside at the start for reporting a shortage. Just above the
// address-space limit zelcli loads under, the C++ runtime may have found no
// room for its own reserve for exceptions, and throwing bad_alloc would then
// end zelcli with SIGABRT; this is given back at the first failed allocation.
constexpr size_t kReserveBytes = 256 * 1024;
void *reserve = nullptr;

void releaseReserve() {
    std::free(reserve);
    reserve = nullptr;
    std::set_new_handler(nullptr);  // the next failure throws bad_alloc
}

}  // namespace

int main(int argc, char **argv) {
    reserve = std::malloc(kReserveBytes);
    if (!reserve) {
        return outOfMemory();
    }
    std::set_new_handler(releaseReserve);
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        return outOfMemory();
    } catch (const std::exception &failure) {
        try {
            zelhost::hostError(std::string("internal error: ") + failure.what());
        } catch (const std::bad_alloc &) {
            return outOfMemory();
        }
        zelhost::emitResult(ZELCLI_EXIT_INTERNAL);
        return ZELCLI_EXIT_INTERNAL;
    }
}
