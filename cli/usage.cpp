// zelcli's help texts.
#include "usage.h"

#include "agents_words.h"
#include "config_command.h"
#include "exit_statuses.h"
#include "install_paths.h"
#include "version_text.h"

namespace zelcli {

// Builds the texts for zelcli's help and version and returns them as strings; nothing is printed
// here. generalUsage describes the host options, commandUsage one command. commandUsage hands
// "help" back to generalUsage, gets the texts of config and agents from their own functions, and
// fills one shared template for the three commands that restart, start or stop agents. The general
// text and the template both end with exitStatusText, so the two show the same list of exit
// statuses.
std::string generalUsage() {
    // Neighbouring literals are joined by the compiler into one, so a source line without a
    // newline escape does not end a line of output. Options start after 2 blanks, settings at
    // column 23 and descriptions at column 42, counted from 0; a new row has to keep these
    // columns.
    std::string text =
        "Usage:\n"
        "  zelcli [HOST OPTIONS] restartagent (-m MSN... | -n NODE -t TYPE... | -t TYPE...) [-f]\n"
        "  zelcli [HOST OPTIONS] startagent   (same options)\n"
        "  zelcli [HOST OPTIONS] stopagent    (same options)\n"
        "  zelcli [HOST OPTIONS] agents [FILTERS]   (see zelcli help agents)\n"
        "  zelcli [HOST OPTIONS] config\n"
        "  zelcli help [COMMAND]\n"
        "  zelcli --version\n"
        "\n"
        "Host options come before the command word; each but --output can also be set\n"
        "in the environment (second column). Options override settings, settings the\n"
        "config files ($XDG_CONFIG_HOME/zel/config.toml, then /etc/zel/config.toml or\n"
        "the file ZEL_SYSTEM_CONFIG names; see zel-config(5) and 'zelcli config').\n"
        "  --server URL         ZEL_SERVER         the server's SOAP endpoint, "
        "http://HOST:PORT[/PATH]\n"
        "                                          or https://... (no path: /soap), or\n"
        "                                          embedded[:SITE.json] for the built-in demo "
        "server.\n"
        "                                          With none, the embedded demo server is used "
        "and\n"
        "                                          zelcli says so, unless a ZEL_ variable is no\n"
        "                                          setting (a typo: exit 66). -t alone asks no\n"
        "                                          server.\n"
        "  --user NAME          ZEL_USER           the user for an http(s) server\n"
        "  --password-file F    ZEL_PASSWORD_FILE  file holding the password (chmod 600); else\n"
        "                                          ZEL_PASSWORD; else it is asked on the terminal\n"
        "  --ca-file F          ZEL_CA_FILE        the CA certificates (PEM) that vouch for an\n"
        "                                          https server; default: the system's. The\n"
        "                                          certificate and its host name are always\n"
        "                                          checked\n"
        "  --profile NAME       ZEL_PROFILE        the config files' profile [profile.NAME]\n"
        "  --plugin-dir D       ZEL_PLUGIN_DIR     where librestartagent.so is\n";
    // The default directory comes from a function call, so the literal stops here and the line is
    // put together from parts. The leading blanks bring it under the description above.
    text +=
        "                                          (default " + zelhost::defaultPluginDir() + ")\n";
    text += "  --messages-dir D     ZEL_MESSAGES_DIR   where the message catalogues are\n";
    text += "                                          (default " + zelhost::defaultMessagesDir() +
            ")\n";
    // The rest needs no computed value and is again one literal. The quotes of the JSON sample are
    // escaped so that they print as part of the text.
    text +=
        "  --output text|json                      json: one JSON object per line for every\n"
        "                                          message "
        "{\"key\",\"severity\",\"params\",\"text\"},\n"
        "                                          and a last {\"result\":N}\n"
        "                                          (docs/json-output.md)\n"
        "  --timeout S          ZEL_TIMEOUT        seconds per request (default 60)\n"
        "  --plan               ZEL_PLAN=1         look everything up but send no command: show\n"
        "                                          what would be done to each target (exit 77:\n"
        "                                          nothing would be)\n"
        "  --quiet                                 no progress line on a terminal\n"
        "  --trace FLAGS        ZEL_TRACE          the plug-in's trace flags, decimal or 0x hex:\n"
        "                                          0x40 entry/exit, 0x01 detail, 0x80 errors\n"
        "                                          (lines go to ZEL_TRACE_FILE or stderr)\n"
        "\n"
        "Answers to questions are read from standard input; -f skips the question.\n"
        "Run 'zelcli help COMMAND' for a command's options.\n"
        "\n";
    // Appended last, after the literal's closing blank line, which keeps the list apart from the
    // text above.
    text += exitStatusText();
    return text;
}

std::string versionText() {
    // The qualifier is needed: the bare name would find this function itself, which takes no
    // argument.
    return zelcommon::versionText("zelcli");
}

std::string commandUsage(const std::string &command) {
    // The two words that differ between the three agent commands: action opens a sentence, done
    // goes into several. For stopagent they give "Stops monitoring agents" and "whose agents are
    // stopped".
    std::string action;
    std::string done;
    // Matched exactly, with case: "RestartAgent" falls through to the empty string. A new command
    // with the same options needs a branch setting both words, or the template prints gaps.
    if (command == "restartagent") {
        action = "Restarts";
        done = "restarted";
    } else if (command == "startagent") {
        action = "Starts";
        done = "started";
    } else if (command == "stopagent") {
        action = "Stops";
        done = "stopped";
    } else if (command == "help") {
        // This branch and those after it return at once, so the template below is reached only
        // with action and done filled.
        return generalUsage();
    } else if (command == "config") {
        return configUsage();
    } else if (command == "agents") {
        return agentsUsage();
    } else {
        // Empty means that the command is not known; no message is made, so the caller has to test
        // for it.
        return std::string();
    }
    // Each + needs a std::string on one side: command turns the opening literal into one, and the
    // chain goes on from left to right. done goes in four times and command five, so one edit here
    // changes the help of all three commands.
    return "Usage: zelcli [HOST OPTIONS] " + command +
           " (-m MSN... | -n NODE -t TYPE... | -t TYPE...) [-f]\n"
           "\n" +
           action +
           " monitoring agents through the monitoring server, or on this machine.\n"
           "\n"
           "  -m, --system MSN...  the managed systems whose agents are " +
           done +
           "\n"
           "  -n, --node NODE      the node whose agents of the types given with -t are " +
           done +
           "\n"
           "  -t, --type TYPE...   agent types (product codes); without -n the agents of these\n"
           "                       types on this machine are " +
           done +
           " (needs TOLVENHOME)\n"
           "  -f, --force          do not ask for confirmation\n"
           "  -h, --help           show this help and do nothing else\n"
           "\n"
           "A value @FILE of -m or -t stands for the names in FILE, one a line (blank lines\n"
           "and lines starting with # left out); @- reads them from standard input, which\n"
           "needs -f or --plan. @@NAME gives a name that starts with @. Files and names mix.\n"
           "\n"
           "-m cannot be combined with -n or -t. Options are matched ignoring case; each is\n"
           "given once, and host options go before the command word. An unknown option or a\n"
           "word no option takes stops zelcli before anything is done (exit 64).\n"
           "Operating-system agents (WQ, VQ, JQ) are never " +
           done +
           " remotely.\n"
           "\n"
           "Examples (systems of the demo site):\n"
           "  zelcli " +
           command +
           " -m db01:DB\n"
           "  zelcli " +
           command +
           " -m db01:DB mq01:QM -f\n"
           "  zelcli --server https://hub.example:7100 --user ops " +
           command +
           " -n db01:VQ -t db -f\n"
           "  zelcli " +
           command +
           " -t ux lz           (agents of this machine)\n"
           "\n"
           "Run 'zelcli help' for the host options.\n"
           "\n" +
           exitStatusText();
}

}  // namespace zelcli
