// The bash completion of zelcli: it loads, registers for zelcli, completes
// host options only before the command word and the command's options only
// after it, and offers every option the help shows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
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
// COMP_WORDBREAKS. LIST_SECONDS, when set, replaces the time a listing of the
// server's names may take (a sanitized zelcli on a busy machine may need more).
const char kDriver[] = R"(
source "$1" || exit 3
[[ -n $2 ]] && COMP_WORDBREAKS=$2
[[ -n ${LIST_SECONDS-} ]] && _zelcli_list_seconds=$LIST_SECONDS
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
    const Words commands = {"agents", "config", "help", "restartagent", "startagent", "stopagent"};
    const Words allCommandOptions = {"--force", "--help", "--node", "--system", "--type",
                                     "-f",      "-h",     "-m",     "-n",       "-t"};
    struct Case {
        std::string line;  // the Tab is pressed at its end
        Words expected;
    };
    const std::vector<Case> cases = {
        {"zelcli ", commands},
        {"zelcli st", {"startagent", "stopagent"}},
        {"zelcli --p", {"--password-file", "--plan", "--plugin-dir", "--profile"}},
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

// A folder of its own for a test, removed at the end.
class CompletionFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zel-docs-XXXXXX").string();
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ + "/bin");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // A zelcli of the test's own on PATH, running script.
    void fakeZelcli(const std::string &script) const {
        const std::string file = dir_ + "/bin/zelcli";
        std::ofstream(file) << "#!/bin/sh\n" << script << "\n";
        chmod(file.c_str(), 0755);
    }
    zel_e2e::Environment environment(const std::string &path) const {
        return {{"PATH", path + ":/usr/bin:/bin"},
                {"HOME", dir_},
                {"XDG_CACHE_HOME", dir_ + "/cache"},
                {"XDG_CONFIG_HOME", dir_ + "/config"},
                {"ZEL_SYSTEM_CONFIG", dir_ + "/etc/config.toml"}};
    }
    std::vector<std::string> cacheFiles() const {
        std::vector<std::string> files;
        if (fs::is_directory(dir_ + "/cache/zel")) {
            for (const auto &entry : fs::directory_iterator(dir_ + "/cache/zel")) {
                files.push_back(entry.path().string());
            }
        }
        return files;
    }
    std::string dir_;
};

TEST_F(CompletionFolder, CompletesTheServersNamesAndKeepsThemInAPrivateCache) {
    const std::string built = fs::path(ZEL_DOCS_ZELCLI).parent_path().string();
    zel_e2e::Environment env = environment(built);
    env["ZEL_SERVER"] = "embedded";
    env["LIST_SECONDS"] = "30";
    EXPECT_EQ(complete("zelcli restartagent -m d", env), Words({"db01:DB", "db01:VQ"}));
    EXPECT_EQ(complete("zelcli restartagent -m ORDERS B", env), Words({"BILLING"}));
    EXPECT_EQ(complete("zelcli restartagent -m db01:D", env), Words({"DB"}));
    // After -n, the nodes of the operating-system agents.
    EXPECT_EQ(complete("zelcli stopagent -n ", env),
              Words({"app02:WQ", "db01:VQ", "mq01:JQ", "web01:VQ"}));
    EXPECT_EQ(complete("zelcli agents --managed-by db01:", env), Words({"DB", "VQ"}));
    // The server the line names is the one asked.
    zel_e2e::Environment unset = environment(built);
    unset["LIST_SECONDS"] = "30";
    EXPECT_EQ(complete("zelcli --server=embedded restartagent -m A", unset), Words({"ARCHIVE"}));

    struct stat info;
    ASSERT_EQ(stat((dir_ + "/cache/zel").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    const std::vector<std::string> files = cacheFiles();
    ASSERT_EQ(files.size(), 3u);  // the systems, the nodes, and the systems of --server=embedded
    for (const std::string &file : files) {
        ASSERT_EQ(stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << file;
    }

    // A fresh cache answers without asking; a stale one is asked again.
    for (const std::string &file : files) {
        std::ofstream(file, std::ios::trunc) << "CACHED:1\n";
    }
    EXPECT_EQ(complete("zelcli restartagent -m C", env), Words({"CACHED:1"}));
    for (const std::string &file : files) {
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    }
    EXPECT_EQ(complete("zelcli restartagent -m C", env), Words());
    EXPECT_EQ(complete("zelcli restartagent -m A", env), Words({"ARCHIVE"}));
}

TEST_F(CompletionFolder, OffersOnlyPlainNamesAndNeverWaitsForASlowServer) {
    // Names that would bring a quote, a $ or a ; into the command line are not offered.
    fakeZelcli("printf '%s\\n' 'ok:1' 'x;id' '$(id)' \"a'b\" 'b*' '-f' 'ok.2'");
    const zel_e2e::Environment env = environment(dir_ + "/bin");
    EXPECT_EQ(complete("zelcli restartagent -m ", env), Words({"ok.2", "ok:1"}));

    // A listing that does not end is stopped: the Tab comes back with nothing,
    // and nothing is kept.
    std::error_code ignored;
    fs::remove_all(dir_ + "/cache", ignored);
    fakeZelcli("echo $$ > '" + dir_ + "/listing.pid'; exec sleep 600");
    const zel_e2e::RunOutcome hanging =
        zel_docs::run(ZEL_DOCS_BASH,
                      {"-c", kDriver, "bash", kScript, "", "zelcli restartagent -m ", "zelcli",
                       "restartagent", "-m", ""},
                      env);
    EXPECT_EQ(hanging.exitCode, 0) << zel_docs::describe(hanging);
    EXPECT_FALSE(hanging.timedOut);
    EXPECT_EQ(hanging.out, "");
    EXPECT_TRUE(cacheFiles().empty());
    std::ifstream pidFile(dir_ + "/listing.pid");
    pid_t pid = 0;
    ASSERT_TRUE(pidFile >> pid) << "the listing was not started";
    EXPECT_NE(kill(pid, 0), 0) << "the listing " << pid << " still runs";
}

TEST_F(CompletionFolder, CompletesTheProfilesOfBothConfigFiles) {
    fs::create_directories(dir_ + "/config/zel");
    fs::create_directories(dir_ + "/etc");
    std::ofstream(dir_ + "/config/zel/config.toml")
        << "[default]\nuser = \"ops\"\n[profile.lab]\n  [ profile.prod ]\n[profile.\"x y\"]\n";
    std::ofstream(dir_ + "/etc/config.toml") << "[profile.site-1]\n";
    const zel_e2e::Environment env = environment(dir_ + "/bin");
    EXPECT_EQ(complete("zelcli --profile ", env), Words({"lab", "prod", "site-1"}));
    EXPECT_EQ(complete("zelcli --profile=p", env), Words({"prod"}));
    EXPECT_EQ(complete("zelcli agents --o", env), Words({"--offline", "--online", "--output"}));
    EXPECT_EQ(complete("zelcli agents --output ", env), Words({"json", "names", "text"}));
    EXPECT_EQ(complete("zelcli agents --host ", env), Words());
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
    const std::set<std::string> commandOptions = zel_docs::describedOptions(commandHelp.out);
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
