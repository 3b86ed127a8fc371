// The table of exit statuses: every status zelcli defines is in it once, and
// the README carries the same table as `zelcli help`.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "exit_statuses.h"
#include "usage.h"

namespace {

// A file that cannot be opened yields an empty string, not an error, so each caller checks that it
// found what it was looking for.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ExitStatuses, EveryDefinedStatusAndEveryCommandResultIsInTheTableOnce) {
    std::set<int> expected = {0, 1, 2, 6, 7, 8, 9};  // the command's results
    const std::string header = slurp(std::string(ZEL_SOURCE_DIR) + "/cli/host/zelhost_exit.h");
    // The gap before the number may hold backslashes and line ends, so a value on the continued
    // line of a define is read too.
    const std::regex define("#define (ZELCLI_EXIT_[A-Z_]+)[\\s\\\\]+([0-9]+)");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), define);
         it != std::sregex_iterator(); ++it) {
        expected.insert(std::stoi((*it)[2]));
    }
    // The set starts with seven results, so at least ten more must come from the header; an unread
    // header would leave it at seven.
    ASSERT_GE(expected.size(), 17u) << "the header's statuses were not all read";
    std::vector<int> codes;
    for (const zelcli::ExitStatus &status : zelcli::exitStatuses()) {
        codes.push_back(status.code);
        EXPECT_STRNE(status.meaning, "") << status.code;
    }
    // A set is sorted and free of duplicates, so this one comparison also requires the table to be
    // in ascending order with no status repeated.
    EXPECT_EQ(codes, std::vector<int>(expected.begin(), expected.end()));
}

TEST(ExitStatuses, HelpShowsTheTableWithinEightyColumns) {
    const std::string text = zelcli::exitStatusText();
    for (const std::string &help : {zelcli::generalUsage(), zelcli::commandUsage("restartagent")}) {
        EXPECT_NE(help.find(text), std::string::npos);
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_LT(line.size(), 80u) << line;
    }
    EXPECT_NE(text.find("  73  a command was sent and its outcome is unknown"), std::string::npos)
        << text;
}

TEST(ExitStatuses, ReadmeCarriesTheSameTable) {
    const std::string readme = slurp(std::string(ZEL_SOURCE_DIR) + "/README.md");
    const size_t start = readme.find("\n## Exit statuses\n");
    ASSERT_NE(start, std::string::npos) << "README has no section 'Exit statuses'";
    // The search starts one past the heading's own newline. If this is the last section, end is
    // npos and substr runs to the end of the text.
    const size_t end = readme.find("\n## ", start + 1);
    std::istringstream section(readme.substr(start, end - start));
    std::string table;
    std::string line;
    while (std::getline(section, line)) {
        if (!line.empty() && line[0] == '|') {
            table += line + "\n";
        }
    }
    EXPECT_EQ(table, zelcli::exitStatusMarkdown())
        << "README.md's table differs; the table of cli/exit_statuses.cpp is:\n"
        << zelcli::exitStatusMarkdown();
}

}  // namespace
