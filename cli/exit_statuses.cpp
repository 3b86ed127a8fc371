// The table of exit statuses.
#include "exit_statuses.h"

#include <cstdio>
#include <sstream>

#include "zelhost_exit.h"

namespace zelcli {
namespace {

// Keeps the exit statuses and their meanings in one table and renders it in two forms.
// exitStatusText makes a plain list for a terminal, with wrapped() breaking each meaning into
// lines of this width, and exitStatusMarkdown makes a table with one row per status. Both follow
// the order of the entries, so a status added to the table appears in both.
constexpr size_t kWidth = 79;
const char kIndent[] = "      ";  // under the meaning's first word

// The meaning after "  NN  ", its words wrapped within kWidth columns.
std::string wrapped(const std::string &meaning) {
    std::istringstream words(meaning);
    std::string text;
    std::string word;
    // The first line starts behind the "  NN  " prefix, which is as wide as the indent: sizeof
    // counts the closing zero, so 7 - 1 = 6 columns are taken.
    size_t column = sizeof kIndent - 1;
    bool first = true;
    // Reading by words treats any run of spaces as one, so the line breaks depend only on the
    // words.
    while (words >> word) {
        // The 1 is the space before the word. At column 70 a word of 8 letters ends at 70 + 1 + 8
        // = 79 and stays; one of 9 goes to the next line. The first word never wraps, as that
        // would leave the code alone on its line, and a word wider than the whole line is not
        // split.
        if (!first && column + 1 + word.size() > kWidth) {
            text += "\n";
            text += kIndent;
            column = sizeof kIndent - 1;
        } else if (!first) {
            text += ' ';
            ++column;
        }
        text += word;
        column += word.size();
        first = false;
    }
    return text;
}

}  // namespace

// The entries are printed in the order written here, not sorted by code, so a new one belongs at
// its place in the sequence. The named codes come from zelhost_exit.h.
const std::vector<ExitStatus> &exitStatuses() {
    static const std::vector<ExitStatus> table = {
        {0,
         "done: the command was carried out, or the question was answered no and nothing "
         "was done"},
        {1,
         "wrong or missing options of the command, as the command itself checks them (no "
         "target, -m with -n or -t, a missing or too long value)"},
        {2, "the server says the user may not control agents (permission agent-control)"},
        {6,
         "no operating-system agent for a managed system, or no local agent type left to "
         "act on"},
        {7,
         "the command failed: the server's deployment component refused or failed it, or a "
         "local operation failed"},
        {8, "a request to the server failed after the login, or its answer could not be used"},
        {9,
         "a target was not found or cannot be acted on (an operating-system agent, an "
         "offline operating-system agent of its host), or a local agent type could not be "
         "tried (installation home unknown)"},
        {ZELCLI_EXIT_USAGE,
         "usage: a bad host option, a missing or unknown command word, or a word of the command "
         "that is unknown, repeated or misplaced (host options go before the command word)"},
        {ZELCLI_EXIT_PLUGIN_LOAD, "the plug-in cannot be found or loaded, or lacks its entry"},
        {ZELCLI_EXIT_CONFIG,
         "configuration: the server URL, user, password, CA file or a setting is unusable, or a "
         "ZEL_ "
         "variable that is no setting while no server is set"},
        {ZELCLI_EXIT_SERVER_SETUP, "the embedded demo server cannot be opened (its site file)"},
        {ZELCLI_EXIT_LOGIN_REFUSED,
         "the server refused the login (HTTP 401): check the user and the password"},
        {ZELCLI_EXIT_UNREACHABLE,
         "the server cannot be reached: the permission check failed on the way (no "
         "connection, time-out, a TLS failure other than the certificate's); nothing was done"},
        {ZELCLI_EXIT_PLUGIN_FAULT,
         "the plug-in broke the call contract or ended with a result outside 0..63"},
        {ZELCLI_EXIT_INTERNAL, "out of memory, or zelcli could not set itself up"},
        {ZELCLI_EXIT_UNANSWERED,
         "a question got no answer (end of input): nothing was done; answer on a terminal or "
         "pass -f"},
        {ZELCLI_EXIT_OUTCOME_UNKNOWN,
         "a command was sent and its outcome is unknown (the connection failed, its answer "
         "could not be used, or zelcli failed after sending it): it may have been carried out; "
         "check the agent's state before running it again"},
        {ZELCLI_EXIT_NOT_TRUSTED,
         "the server's certificate is not trusted (not signed by the CA of --ca-file or of the "
         "system, expired): nothing was done"},
        {ZELCLI_EXIT_WRONG_NAME,
         "the server's certificate is trusted but does not name the host of the server URL: "
         "nothing was done"},
        {ZELCLI_EXIT_SERVER_BUSY,
         "the server is busy or short of memory (HTTP 503) and could not check the login: "
         "nothing was done; try again later"},
        {ZELCLI_EXIT_PLAN_NOTHING,
         "a plan (--plan) found nothing to act on: every target is already in the requested "
         "state"},
    };
    return table;
}

std::string exitStatusText() {
    std::string text = "Exit status:\n";
    for (const ExitStatus &status : exitStatuses()) {
        // A code of two digits gives 6 characters and the closing zero, which fits in 8. The width
        // of 2 pads a single digit, so "   7  " and "  12  " take the same six columns that
        // wrapped() counts on.
        char code[8];
        std::snprintf(code, sizeof code, "  %2d  ", status.code);
        text += code + wrapped(status.meaning) + "\n";
    }
    return text;
}

std::string exitStatusMarkdown() {
    std::string text = "| status | meaning |\n|---|---|\n";
    for (const ExitStatus &status : exitStatuses()) {
        // The meaning is not wrapped, because a Markdown row must stay on one line. It is also not
        // escaped, so a meaning in the table must not contain a vertical bar, which would start
        // another column.
        text += "| " + std::to_string(status.code) + " | " + status.meaning + " |\n";
    }
    return text;
}

}  // namespace zelcli
