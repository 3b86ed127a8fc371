// Every status zelcli can end with, and what each means: the one table that
// `zelcli help` shows and the README carries (a test keeps the two equal).
#ifndef ZELCLI_EXIT_STATUSES_H
#define ZELCLI_EXIT_STATUSES_H

#include <string>
#include <vector>

namespace zelcli {

struct ExitStatus {
    int code;
    const char *meaning;
};

// In ascending order of code.
const std::vector<ExitStatus> &exitStatuses();

// "Exit status:" and one entry per status, wrapped for an 80-column terminal.
std::string exitStatusText();

// The README's Markdown table: a header and one row per status.
std::string exitStatusMarkdown();

}  // namespace zelcli

#endif
