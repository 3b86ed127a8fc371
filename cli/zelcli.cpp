// zelcli: the command-line host. Reads its own options, sets up the server
// connection and the message catalogues, loads the command plug-in and drives
// one command run; the exit status is the run's result.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "catalogue.h"
#include "command_words.h"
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
    if (!zelcli::expandTargetFiles(options.words, words.force, STDIN_FILENO, &expanded, &error) ||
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

}  // namespace

int main(int argc, char **argv) {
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
