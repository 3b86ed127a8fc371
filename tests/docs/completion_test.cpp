// The bash completion of zelcli: it loads, registers for zelcli, completes
// host options only before the command word and the command's options only
// after it, and offers every option the help shows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "doc_text.h"

namespace fs = std::filesystem;

namespace {

const std::string kScript = ZEL_DOCS_COMPLETION;

// Runs the function `complete -p zelcli` names the way bash does on a Tab at
// the end of COMP_LINE = line, split into COMP_WORDS = words with COMP_CWORD
// the last, and returns COMPREPLY sorted. $2, when not empty, replaces
// COMP_WORDBREAKS.
const char kDriver[] = R"(
source "$1" || exit 3
[[ -n $2 ]] && COMP_WORDBREAKS=$2
spec=$(complete -p zelcli) || exit 4
[[ $spec =~ -F\ ([^ ]+) ]] || exit 5
fn=${BASH_REMATCH[1]}
COMP_LINE=$3
COMP_POINT=${#COMP_LINE}
shift 3
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
"$fn" zelcli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" || exit 6
for reply in "${COMPREPLY[@]}"; do printf '%s\n' "$reply"; done | LC_ALL=C sort
)";

// The words bash makes of a line: split at blanks, and a run of the break
// characters '=', ':' and '@' (those of them in breaks) a word of its own; after a
// trailing blank, an empty word is the one being completed.
std::vector<std::string> bashWords(const std::string &line, const std::string &breaks) {
    std::vector<std::string> words;
    std::string word;
    bool breakRun = false;
    for (char c : line) {
        const bool isBreak =
            (c == '=' || c == ':' || c == '@') && breaks.find(c) != std::string::npos;
        if (c == ' ' || (!word.empty() && isBreak != breakRun)) {
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
        }
        if (c != ' ') {
            word += c;
            breakRun = isBreak;
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    if (line.empty() || line.back() == ' ') {
        words.push_back("");
    }
    return words;
}

// The replies to a Tab at the end of line.
std::vector<std::string> complete(const std::string &line, const zel_e2e::Environment &extra = {},
                                  const std::string &wordBreaks = "") {
    std::vector<std::string> args = {"-c", kDriver, "bash", kScript, wordBreaks, line};
    const std::vector<std::string> words = bashWords(line, wordBreaks.empty() ? "=:@" : wordBreaks);
    args.insert(args.end(), words.begin(), words.end());
    const zel_e2e::RunOutcome outcome = zel_docs::run(ZEL_DOCS_BASH, args, extra);
    EXPECT_EQ(outcome.exitCode, 0) << line << ": " << zel_docs::describe(outcome);
    EXPECT_EQ(outcome.err, "") << line;
    std::vector<std::string> replies;
    std::istringstream lines(outcome.out);
    std::string reply;
    while (std::getline(lines, reply)) {
        replies.push_back(reply);
    }
    return replies;
}

std::set<std::string> asSet(const std::vector<std::string> &words) {
    return std::set<std::string>(words.begin(), words.end());
}

using Words = std::vector<std::string>;

TEST(Completion, LoadsQuietlyAndRegistersForZelcli) {
    const zel_e2e::RunOutcome outcome = zel_docs::run(
        ZEL_DOCS_BASH, {"-c", "source \"$1\" && complete -p zelcli", "bash", kScript});
    EXPECT_EQ(outcome.exitCode, 0) << zel_docs::describe(outcome);
    EXPECT_EQ(outcome.err, "");
    EXPECT_NE(outcome.out.find(" -F "), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find(" zelcli\n"), std::string::npos) << outcome.out;
}

TEST(Completion, CompletesWhatZelcliTakesWhereItTakesIt) {
    const Words commands = {"help", "restartagent", "startagent", "stopagent"};
    const Words allCommandOptions = {"--force", "--help", "--node", "--system", "--type",
                                     "-f",      "-h",     "-m",     "-n",       "-t"};
    struct Case {
        std::string line;  // the Tab is pressed at its end
        Words expected;
    };
    const std::vector<Case> cases = {
        {"zelcli ", commands},
        {"zelcli st", {"startagent", "stopagent"}},
        {"zelcli --p", {"--parallel", "--password-file", "--plan", "--plugin-dir"}},
        {"zelcli --output ", {"json", "text"}},
        // bash splits at '=' and ':' and puts a reply after the last of them.
        {"zelcli --output=j", {"json"}},
        {"zelcli --output=", {"json", "text"}},
        {"zelcli --server http", {"http://", "https://"}},
        {"zelcli --server http:", {"//"}},
        {"zelcli --server http://hub:7100 re", {"restartagent"}},
        {"zelcli --server=http://hub:7100 --u", {"--user"}},
        {"zelcli --timeout 30 --tr", {"--trace"}},
        {"zelcli --timeout=30 --tr", {"--trace"}},
        {"zelcli --server restartagent ", commands},  // a value, not the command
        {"zelcli --user ops restartagent -", allCommandOptions},
        // After the command word host options are not offered.
        {"zelcli restartagent --s", {"--system"}},
        {"zelcli restartagent --t", {"--type"}},
        {"zelcli stopagent --o", {}},
        // Each option once, in either spelling and either case.
        {"zelcli restartagent -m db01:DB -",
         {"--force", "--help", "--node", "--type", "-f", "-h", "-n", "-t"}},
        {"zelcli startagent --NODE db01:VQ -t db -F --", {"--help", "--system"}},
        {"zelcli stopagent --System x -f --", {"--help", "--node", "--type"}},
        {"zelcli restartagent -m ", {}},
        {"zelcli help ", commands},
        {"zelcli help stopagent ", {}},
        {"zelcli --version ", {}},
        {"zelcli nosuchcommand -", {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(complete(c.line), c.expected) << c.line;
    }
}

TEST(Completion, CompletesAnOptionAndItsValueInOneWordWhenEqualsBreaksNoWord) {
    EXPECT_EQ(complete("zelcli --output=j", {}, " \t\n"), Words({"--output=json"}));
    EXPECT_EQ(complete("zelcli --server http:", {}, " \t\n"), Words({"http://"}));
}

TEST(Completion, CompletesFilesDirectoriesAndTheLocalAgentTypes) {
    std::string pattern = (fs::temp_directory_path() / "zel-docs-XXXXXX").string();
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    const std::string dir = pattern;
    fs::create_directories(dir + "/home/agents/ux");
    fs::create_directories(dir + "/home/agents/lz");
    fs::create_directories(dir + "/home/agents/Bad Code");
    { std::ofstream(dir + "/pw file"); }
    { std::ofstream(dir + "/*"); }
    const zel_e2e::Environment home = {{"TOLVENHOME", dir + "/home"}};

    EXPECT_EQ(complete("zelcli --password-file " + dir + "/pw"), Words({dir + "/pw file"}));
    EXPECT_EQ(complete("zelcli --password-file " + dir + "/"),
              Words({dir + "/*", dir + "/home", dir + "/pw file"}));
    EXPECT_EQ(complete("zelcli --plugin-dir " + dir + "/"), Words({dir + "/home"}));
    // @FILE after -m or -t: the names in a file; never after -n, nor @@NAME.
    EXPECT_EQ(complete("zelcli restartagent -m @" + dir + "/pw"), Words({dir + "/pw file"}));
    EXPECT_EQ(complete("zelcli restartagent -m @" + dir + "/pw", {}, " \t\n"),
              Words({"@" + dir + "/pw file"}));
    EXPECT_EQ(complete("zelcli stopagent -t ux @" + dir + "/pw"), Words({dir + "/pw file"}));
    EXPECT_EQ(complete("zelcli restartagent -n @" + dir + "/pw"), Words());
    EXPECT_EQ(complete("zelcli restartagent -m @@" + dir + "/pw"), Words());
    // Agent types with -t alone are the agents of this machine; after -n, the
    // node's types are the server's, and nothing is offered.
    EXPECT_EQ(complete("zelcli restartagent -t ", home), Words({"lz", "ux"}));
    EXPECT_EQ(complete("zelcli restartagent -t ux l", home), Words({"lz"}));
    EXPECT_EQ(complete("zelcli restartagent -n db01:VQ -t ", home), Words());
    EXPECT_EQ(complete("zelcli restartagent -t "), Words());
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

TEST(Completion, OffersEveryOptionAndCommandTheHelpShows) {
    const zel_e2e::RunOutcome help = zel_docs::run(ZEL_DOCS_ZELCLI, {"help"});
    ASSERT_EQ(help.exitCode, 0) << zel_docs::describe(help);
    const std::set<std::string> hostOptions = zel_docs::longOptions(help.out);
    ASSERT_TRUE(hostOptions.count("--server")) << help.out;
    const std::set<std::string> offered = asSet(complete("zelcli --"));
    for (const std::string &option : hostOptions) {
        EXPECT_TRUE(offered.count(option)) << option << " is not completed before the command";
    }
    // The command words are those of the help's usage lines.
    std::set<std::string> usageCommands;
    static const std::regex usageLine("^  zelcli (?:\\[HOST OPTIONS\\] +)?([a-z]+)");
    std::istringstream usage(help.out);
    std::string usageText;
    while (std::getline(usage, usageText)) {
        std::smatch match;
        if (std::regex_search(usageText, match, usageLine)) {
            usageCommands.insert(match[1]);
        }
    }
    ASSERT_TRUE(usageCommands.count("restartagent") && usageCommands.count("help")) << help.out;
    const std::set<std::string> commands = asSet(complete("zelcli "));
    EXPECT_EQ(commands, usageCommands);

    const zel_e2e::RunOutcome commandHelp =
        zel_docs::run(ZEL_DOCS_ZELCLI, {"help", "restartagent"});
    ASSERT_EQ(commandHelp.exitCode, 0) << zel_docs::describe(commandHelp);
    std::set<std::string> commandOptions;
    std::istringstream lines(commandHelp.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, 3, "  -") == 0) {
            const std::string tag = line.substr(0, line.find("  ", 2));
            for (const auto &found : {zel_docs::shortOptions(tag), zel_docs::longOptions(tag)}) {
                commandOptions.insert(found.begin(), found.end());
            }
        }
    }
    ASSERT_TRUE(commandOptions.count("--system")) << commandHelp.out;
    const std::set<std::string> after = asSet(complete("zelcli restartagent -"));
    for (const std::string &option : commandOptions) {
        EXPECT_TRUE(after.count(option)) << option << " is not completed after the command";
    }
    for (const std::string &option : hostOptions) {
        if (!commandOptions.count(option)) {
            EXPECT_FALSE(after.count(option)) << option << " is completed after the command";
        }
    }
}

}  // namespace
