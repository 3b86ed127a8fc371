// zelcli's own options (before the command word) and their settings in the
// environment. The words after the command word belong to the plug-in.
#ifndef ZELCLI_HOST_OPTIONS_H
#define ZELCLI_HOST_OPTIONS_H

#include <functional>
#include <string>
#include <vector>

#include "output.h"

namespace zelcli {

// Reads a setting; null when unset. (getenv in the program, a table in tests.)
using Environment = std::function<const char *(const char *name)>;

struct HostOptions {
    std::string server;  // URL, "embedded" or "embedded:SITE"; empty: none configured
    std::string user;
    std::string passwordFile;
    std::string caFile;       // the CAs of an https server; empty: the system's
    std::string pluginDir;    // empty: the default beside the program
    std::string messagesDir;  // empty: the default beside the program
    std::string trace;        // empty: ZEL_TRACE left as it is
    std::string profile;      // --profile / ZEL_PROFILE: the config files' profile
    zelhost::OutputMode output = zelhost::OutputMode::Text;
    long timeoutSeconds = 60;
    // --plan / ZEL_PLAN: look everything up, send no command, say what would
    // be done.
    bool plan = false;
    // --quiet: no progress line on a terminal.
    bool quiet = false;
    // --parallel K / ZEL_PARALLEL: up to K commands in flight at once.
    long parallel = 1;
    // The failure budget: the run starts no new command once maxFailures
    // targets have failed (--max-failures N; 1 by default); --keep-going: never.
    long maxFailures = 1;
    bool keepGoing = false;
    // --wait: after each command, read the agent's row until it is online
    // again (offline after STOP), for at most --wait-timeout seconds.
    bool wait = false;
    long waitTimeoutSeconds = 300;
    // --grace S: after the first SIGINT or SIGTERM, how long the commands in
    // flight have to finish before they are abandoned.
    long graceSeconds = 30;
    std::string command;             // restartagent, startagent, stopagent, help or version
    std::vector<std::string> words;  // after the command word
    // The host options the command line gave, by name ("--server"), in order.
    std::vector<std::string> given;
};

struct OptionError {
    int exitStatus = 0;   // ZELCLI_EXIT_USAGE or ZELCLI_EXIT_CONFIG
    std::string message;  // one line, without the "zelcli: " prefix
};

// The commands zelcli knows, in the order `zelcli help` lists them.
const std::vector<std::string> &commandWords();

// Reads argv (argv[0] is the program). Settings come first, options override
// them. False with *error for a bad option (64) or setting (66).
bool parseHostOptions(int argc, const char *const *argv, const Environment &env,
                      HostOptions *options, OptionError *error);

// A word that names a host option (--server, --server=URL, --version ...),
// in any letter case.
bool isHostOptionWord(const std::string &word);

// A trace flag word (trace_flags.h): the words the plug-in's trace facility
// reads, and no other.
bool isTraceFlagWord(const std::string &text);

}  // namespace zelcli

#endif
