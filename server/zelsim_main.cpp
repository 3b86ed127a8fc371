// zelsim, the simulated monitoring server.
//
//   zelsim serve --site SITE.json [--db STATE.sqlite] [--listen HOST:PORT] [--allow-remote]
//                [--statement-timeout SECONDS] [--request-timeout SECONDS]
//                [--max-connections N] [--max-queued N] [--cert FILE --key FILE]
//                [--command-seconds SECONDS] [--restart-seconds SECONDS] [--max-db-size MIB]
//   zelsim hash-password        reads a password on standard input, prints its hash
//   zelsim audit --db STATE.sqlite [--refusals]
//   zelsim help
//   zelsim --version
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "engine/passwords.h"
#include "engine/state/audit_log.h"
#include "engine/statements/statement_budget.h"
#include "engine/zelsim_engine.h"
#include "front/http_service.h"
#include "front/listen_address.h"
#include "loopback_address.h"
#include "option_words.h"
#include "printable_text.h"
#include "version_text.h"
#include "zelstring.h"

namespace {

constexpr int kExitFailure = 1;
// Tells a command line that was not accepted from work that was tried and failed, which ends with
// 1.
constexpr int kExitUsage = 2;
// In bytes. readSecretLine keeps one byte more than this, so that its caller can tell a line that
// is too long.
constexpr size_t kPasswordLimit = 4096;

// The defaults and ranges quoted here are plain text, so a change to the limit structs or to the
// bounds in serve has to be repeated here.
const char kUsage[] =
    "usage:\n"
    "  zelsim serve --site SITE.json [--db STATE.sqlite] [--listen HOST:PORT] [--allow-remote]\n"
    "               [--statement-timeout SECONDS] [--request-timeout SECONDS]\n"
    "               [--max-connections N] [--max-queued N] [--cert FILE --key FILE]\n"
    "               [--command-seconds SECONDS] [--restart-seconds SECONDS] [--max-db-size MIB]\n"
    "      serve the site's SOAP endpoint at http://HOST:PORT/soap (default 127.0.0.1:8470;\n"
    "      port 0 picks a free port). State is kept in memory, or in STATE.sqlite so that\n"
    "      it survives restarts. Addresses other than loopback need --allow-remote.\n"
    "      --statement-timeout SECONDS stops a statement that runs longer (default 3).\n"
    "      A request must arrive whole within --request-timeout (default 10 s); at most\n"
    "      --max-connections are served at once (default 256) and --max-queued wait\n"
    "      (default 192); connections beyond them get 503.\n"
    "      --command-seconds and --restart-seconds (0 to 3600, default 0) are the times\n"
    "      of the agents whose times the site file does not give: how long a command\n"
    "      takes before its answer, and how long a started agent then shows offline.\n"
    "      --cert and --key (PEM: the certificate, then any intermediates; its key) serve\n"
    "      https instead of http.\n"
    "      --max-db-size MIB bounds the state file (default 256): past it refused requests\n"
    "      are only counted, while every command carried out is still recorded.\n"
    "  zelsim hash-password\n"
    "      read a password on standard input and print its hash for a site file\n"
    "  zelsim audit --db STATE.sqlite [--refusals]\n"
    "      print the commands recorded in a state file, oldest first; with --refusals,\n"
    "      how many requests of each user were refused and how many of them have no row\n"
    "  zelsim help\n"
    "      show this help (also: zelsim --help, zelsim COMMAND --help)\n"
    "  zelsim --version\n"
    "      print the version\n";

// Messages go to standard error, which leaves standard output to results such as a hash or the
// audit. The exit code is returned so that a caller can report and leave in one statement.
int usageError(const std::string &message) {
    std::fprintf(stderr, "zelsim: %s (see zelsim help)\n", message.c_str());
    return kExitUsage;
}

int failure(const std::string &message) {
    std::fprintf(stderr, "zelsim: %s\n", message.c_str());
    return kExitFailure;
}

// Reads "--name VALUE" and "--name=VALUE" options, and bare flags.
bool parseOptions(const std::vector<std::string> &args, const std::vector<std::string> &valued,
                  const std::vector<std::string> &flags, std::map<std::string, std::string> *out,
                  std::string *error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const zelcommon::OptionWord split = zelcommon::splitOptionWord(args[i]);
        const std::string &name = split.name;
        std::string value = split.value;
        const bool hasValue = split.hasValue;
        bool isValued = false;
        bool isFlag = false;
        for (const auto &v : valued) {
            isValued = isValued || v == name;
        }
        for (const auto &f : flags) {
            isFlag = isFlag || f == name;
        }
        // A flag written with a value, such as "--allow-remote=yes", falls through and is refused
        // as an unknown option. Repeating a bare flag is harmless, since it stores the same empty
        // string again.
        if (isFlag && !hasValue) {
            (*out)[name] = "";
            continue;
        }
        if (!isValued) {
            *error = name.rfind("-", 0) == 0 ? "unknown option " + name
                                             : "unexpected argument \"" + name + "\"";
            return false;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                *error = name + " needs a value";
                return false;
            }
            // The next word is taken whatever it looks like: "--db --listen" makes "--listen" the
            // value of --db.
            value = args[++i];
        }
        // Refuses both "--db=" and an empty next word, so the empty path that serve passes on when
        // --db is absent cannot come from the command line.
        if (value.empty()) {
            *error = name + " needs a non-empty value";
            return false;
        }
        if (out->count(name)) {
            *error = name + " is given more than once";
            return false;
        }
        (*out)[name] = value;
    }
    return true;
}

// A number of seconds from 0 to 3600 in an option's value ("2", "0.5").
bool parseSeconds(const std::map<std::string, std::string> &options, const std::string &name,
                  std::chrono::milliseconds *time, std::string *error) {
    const auto found = options.find(name);
    if (found == options.end()) {
        // An absent option is a success that leaves *time alone, so the caller's default stands.
        return true;
    }
    // The conversion below adds a half before truncating, which rounds to the nearest millisecond:
    // 0.5 becomes 500.5 and so 500 ms, and 0.0006 becomes 1.1 and so 1 ms.
    double seconds = 0;
    if (!zelcommon::parseNumberWord(found->second, 0, 3600, true, &seconds)) {
        *error = name + " wants a number of seconds from 0 to 3600 (such as 2 or 0.5), not \"" +
                 found->second + "\"";
        return false;
    }
    *time = std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
    return true;
}

// A whole number from min to max in an option's value.
bool parseBound(const std::map<std::string, std::string> &options, const std::string &name, int min,
                int max, int *value, std::string *error) {
    const auto found = options.find(name);
    if (found == options.end()) {
        // As in parseSeconds, the value already in *value stays as the default.
        return true;
    }
    const std::string &text = found->second;
    // Read as a long; an accepted number lies between two ints, so the narrowing below loses
    // nothing.
    long read = 0;
    if (!zelcommon::parseWholeWord(text, min, max, &read)) {
        *error = name + " wants a whole number from " + std::to_string(min) + " to " +
                 std::to_string(max) + ", not \"" + text + "\"";
        return false;
    }
    *value = static_cast<int>(read);
    return true;
}

// Checks every option before the engine is opened, so a usage mistake ends with 2 before any state
// file is touched. Failing to open the engine or to serve ends with 1. The limit structs start
// with their defaults, and the parse helpers overwrite only what was given.
int serve(const std::vector<std::string> &args) {
    std::map<std::string, std::string> options;
    std::string error;
    if (!parseOptions(args,
                      {"--site", "--db", "--listen", "--statement-timeout", "--request-timeout",
                       "--max-connections", "--max-queued", "--cert", "--key", "--command-seconds",
                       "--restart-seconds", "--max-db-size"},
                      {"--allow-remote"}, &options, &error)) {
        return usageError("serve: " + error);
    }
    zelsim::ServeLimits serveLimits;
    // parseBound works on an int, so the default is copied out here and written back after
    // parsing, whether or not the option was given.
    int requestTimeout = static_cast<int>(serveLimits.requestTimeout.count());
    if (!parseBound(options, "--request-timeout", 1, 3600, &requestTimeout, &error) ||
        !parseBound(options, "--max-connections", 1, 4096, &serveLimits.maxConnections, &error) ||
        !parseBound(options, "--max-queued", 0, 65536, &serveLimits.maxQueued, &error)) {
        return usageError("serve: " + error);
    }
    serveLimits.requestTimeout = std::chrono::seconds(requestTimeout);
    zelsim::EngineLimits limits;
    // From bytes to MiB and back again below: 268435456 >> 20 is 256. A default that is not a
    // whole number of MiB would be rounded down by this even when the option is absent.
    int maxDbMiB = static_cast<int>(limits.stateFileBytes >> 20);
    if (!parseBound(options, "--max-db-size", 1, 1 << 20, &maxDbMiB, &error)) {
        return usageError("serve: " + error);
    }
    // Widened before the shift: 2048 MiB is already 2^31 bytes, more than a 32-bit int holds, and
    // the bound above allows up to 2^40 bytes.
    limits.stateFileBytes = static_cast<size_t>(maxDbMiB) << 20;
    if (!options.count("--site")) {
        return usageError("serve needs --site SITE.json");
    }
    zelsim::ListenAddress address;
    const std::string listen =
        options.count("--listen") ? options["--listen"] : std::string(zelsim::kDefaultListen);
    if (!zelsim::parseListenAddress(listen, &address, &error)) {
        return usageError(error);
    }
    zelsim::ServeTls tls;
    // Each count is 0 or 1, so they differ exactly when one of the pair was given without the
    // other.
    if (options.count("--cert") != options.count("--key")) {
        return usageError("serve: --cert and --key go together (the certificate and its key)");
    }
    if (options.count("--cert")) {
        tls.certFile = options["--cert"];
        tls.keyFile = options["--key"];
    }
    // Needs tls filled in already, since https lifts the need for --allow-remote. A loopback
    // address or https passes silently; plain http elsewhere is refused without the flag and draws
    // a warning with it.
    if (!zelcommon::isLoopbackAddress(address.host) && !tls.enabled()) {
        if (!options.count("--allow-remote")) {
            return usageError("--listen " + address.host +
                              " is not a loopback address; logins travel unencrypted over "
                              "http, so serve https (--cert and --key) or give --allow-remote "
                              "to serve other machines anyway");
        }
        std::fprintf(stderr,
                     "zelsim: serving beyond this machine: passwords cross the network "
                     "unencrypted (plain HTTP)\n");
    }
    // Unlike parseBound and parseSeconds, parseStatementTime takes the text itself, so the
    // option's presence is tested first.
    if (options.count("--statement-timeout") &&
        !zelsim::parseStatementTime(options["--statement-timeout"], &limits.statementTime,
                                    &error)) {
        return usageError("--statement-timeout: " + error);
    }
    zelsim::EngineTiming timing;
    if (!parseSeconds(options, "--command-seconds", &timing.commandTime, &error) ||
        !parseSeconds(options, "--restart-seconds", &timing.restartTime, &error)) {
        return usageError("serve: " + error);
    }
    auto engine = zelsim::Engine::open(
        options["--site"], options.count("--db") ? options["--db"] : "", limits, timing, &error);
    if (!engine) {
        return failure(error);
    }
    if (!zelsim::serveHttp(*engine, address, serveLimits, tls, &error)) {
        return failure(error);
    }
    return 0;
}

// One line of standard input, without echo when it is a terminal.
bool readSecretLine(const char *prompt, std::string *line) {
    // The prompt and the change of echo are for a person at a terminal; piped input is read
    // without either. The prompt goes to standard error so that redirected output holds the hash
    // alone.
    const bool terminal = isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        std::fprintf(stderr, "%s", prompt);
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        // Only echo is turned off. Line mode is left as it was, so the terminal's own editing keys
        // go on working where they did.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards what was typed before echo went off, so it does not become part
        // of the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    // Room for the longest line kept, so that no reallocation leaves a copy.
    ZEL::wipe(line);
    line->reserve(kPasswordLimit + 1);
    // An int, so that EOF stays distinct from the byte 0xFF.
    int c;
    bool any = false;
    while ((c = std::getchar()) != EOF && c != '\n') {
        any = true;
        // Lets the line grow to 4097 bytes, one past the limit and just what was reserved. The
        // caller then sees a length over the limit and refuses it, rather than hashing a shortened
        // password. Bytes beyond that are read and dropped up to the end of the line.
        if (line->size() <= kPasswordLimit) {
            line->push_back(static_cast<char>(c));
        }
    }
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The user's Enter was not echoed, so the cursor is still on the prompt's line.
        std::fprintf(stderr, "\n");
    }
    // Input with CRLF line ends would otherwise hash differently: "secret\r\n" has to give
    // "secret".
    if (!line->empty() && line->back() == '\r') {
        line->pop_back();
    }
    // False only when the input ended before a single byte. An empty line counts as read, as does
    // a last line with no newline.
    return any || c == '\n';
}

int hashPasswordCommand(const std::vector<std::string> &args) {
    if (!args.empty()) {
        return usageError(
            "hash-password takes no arguments; it reads the password on standard "
            "input");
    }
    // libsodium has to be initialised before its other functions are used, hence before
    // hashPassword.
    if (!zelsim::initPasswords()) {
        return failure("libsodium cannot be initialised");
    }
    std::string password;
    if (!readSecretLine("Password: ", &password)) {
        return failure("no password on standard input");
    }
    // The message below spells the limit out, so it must change together with kPasswordLimit.
    if (password.size() > kPasswordLimit) {
        ZEL::wipe(&password);
        return failure("the password is longer than 4096 bytes");
    }
    if (password.empty()) {
        return failure("an empty password is not accepted");
    }
    // A slip cannot be seen without echo, so a terminal user types the password twice. Piped input
    // is read once, and lines after the first are ignored.
    if (isatty(STDIN_FILENO)) {
        std::string again;
        const bool read = readSecretLine("Again: ", &again);
        // End of input at the second prompt counts as a difference.
        const bool same = read && again == password;
        // Wiped before the outcome is looked at, so that both branches leave without the second
        // copy.
        ZEL::wipe(&again);
        if (!same) {
            ZEL::wipe(&password);
            return failure("the two passwords differ; nothing was hashed");
        }
    }
    const std::string hash = zelsim::hashPassword(password);
    // Wiped ahead of the check on the hash, so the failure path does not keep the password either.
    ZEL::wipe(&password);
    if (hash.empty()) {
        return failure("cannot hash the password (out of memory?)");
    }
    std::printf("%s\n", hash.c_str());
    return 0;
}

// Audit text fit for a tab-separated line: control characters, bytes that
// are not UTF-8 and the backslash written as escapes (\t, \n, \\, \xHH).
std::string field(const std::string &text) {
    zelcommon::PrintableForm form;
    form.unshown = zelcommon::Unshown::CEscapes;
    // Without this an escape would be ambiguous: a tab is written as \t, and a backslash followed
    // by the letter t as \\t. With tabs and newlines escaped too, a record stays on one line with
    // a fixed number of columns.
    form.alsoUnshown = "\\";
    return zelcommon::printableText(text, form);
}

int auditCommand(const std::vector<std::string> &args) {
    std::map<std::string, std::string> options;
    std::string error;
    if (!parseOptions(args, {"--db"}, {"--refusals"}, &options, &error)) {
        return usageError("audit: " + error);
    }
    if (!options.count("--db")) {
        return usageError("audit needs --db STATE.sqlite");
    }
    // Tested first so that a missing or unreadable file gets a plain message before any header is
    // printed.
    if (access(options["--db"].c_str(), R_OK) != 0) {
        return failure("cannot read state file " + options["--db"]);
    }
    // Each row is printed as it is read: memory stays the same however long
    // the audit is.
    bool read = false;
    if (options.count("--refusals")) {
        // Printed before the file is read, so a later failure leaves the header, and any rows
        // already printed, on standard output. Scripts have to go by the exit code.
        std::printf("USER\tREFUSED\tUNAUDITED\tLAST\n");
        read = zelsim::readRefusalCounts(
            options["--db"],
            [](const zelsim::RefusalCount &c) {
                // The order here must match the header above. Only text passes through field; the
                // two counts are numbers and need no escaping.
                std::printf("%s\t%lld\t%lld\t%s\n", field(c.user).c_str(), c.refused, c.unaudited,
                            field(c.last).c_str());
                return true;
            },
            &error);
    } else {
        std::printf(
            "TIME\tUSER\tTARGETMSN\tNODEID\tPRODUCT\tCOMMAND\tRETVAL\tRETMSGID\tRETMSGPARM\n");
        read = zelsim::readAuditFile(
            options["--db"],
            [](const zelsim::AuditEntry &e) {
                std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%d\t%s\t%s\n", field(e.time).c_str(),
                            field(e.user).c_str(), field(e.target).c_str(), field(e.node).c_str(),
                            field(e.product).c_str(), field(e.command).c_str(), e.retval,
                            field(e.msgId).c_str(), field(e.msgParm).c_str());
                return true;
            },
            &error);
    }
    // Sends out the buffered rows before failure writes its message, so the two appear in order
    // when both streams go to the same place.
    std::fflush(stdout);
    if (!read) {
        return failure(error);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // A missing command is a usage error, so the text goes to standard error with code 2, while
    // help that was asked for goes to standard output with 0.
    if (argc < 2) {
        std::fprintf(stderr, "%s", kUsage);
        return kExitUsage;
    }
    const std::string command = argv[1];
    // With further words this does not match, and "--version" ends below as an unknown command
    // unless one of those words asks for help.
    if (command == "--version" && argc == 2) {
        std::fputs(zelcommon::versionText("zelsim").c_str(), stdout);
        return 0;
    }
    // At least two words are present here, so the range is valid and may be empty.
    const std::vector<std::string> args(argv + 2, argv + argc);
    // "zelsim COMMAND --help" shows the usage rather than refusing the word.
    for (const std::string &arg : args) {
        // Found in any position and before the command is looked at: "serve --db -h" prints the
        // usage instead of taking "-h" as the file, and so does an unknown command followed by
        // --help.
        if (arg == "--help" || arg == "-h") {
            std::printf("%s", kUsage);
            return 0;
        }
    }
    if (command == "serve") {
        return serve(args);
    }
    if (command == "hash-password") {
        return hashPasswordCommand(args);
    }
    if (command == "audit") {
        return auditCommand(args);
    }
    // Words after help are ignored.
    if (command == "help" || command == "--help" || command == "-h") {
        std::printf("%s", kUsage);
        return 0;
    }
    return usageError("unknown command \"" + command + "\"");
}
