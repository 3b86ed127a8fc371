// The examples of zelcli(1) do what their notes say: every command under a
// note "(exit status N)" is run as written, on the embedded demo site and with
// a copy of the demo installation home, and ends with that status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "doc_text.h"

namespace fs = std::filesystem;

namespace {

struct Example {
    std::string note;
    std::string command;
    int status;
};

// Picks out only notes that state an exit status and pairs each with the line right after it. That
// line is consumed as the command and is not itself tested as a note.
std::vector<Example> notedExamples(const std::string &examples) {
    std::vector<Example> found;
    static const std::regex note("^ +# (.*)\\(exit status ([0-9]+)\\)\\s*$");
    std::istringstream lines(examples);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (!std::regex_match(line, match, note)) {
            continue;
        }
        // The match points into line, so its parts are copied here, before the next getline
        // overwrites that string.
        Example example{match[1], "", std::stoi(match[2])};
        if (std::getline(lines, line)) {
            // For a blank line find_first_not_of gives npos, on which substr would throw; min
            // turns it into the line's size and the command stays empty.
            example.command = line.substr(std::min(line.find_first_not_of(' '), line.size()));
        }
        found.push_back(example);
    }
    return found;
}

// Splits at whitespace only, without a shell's quoting: quotes stay part of the word.
std::vector<std::string> words(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    std::string word;
    while (in >> word) {
        out.push_back(word);
    }
    return out;
}

class ZelcliExamples : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zel-docs-XXXXXX").string();
        // mkdtemp writes the final name over the X's in place, so dir_ can be set only afterwards.
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir_ = pattern;
        home_ = dir_ + "/tolvenhome";
        fs::create_directories(home_);
        fs::copy(std::string(ZEL_DOCS_SOURCE_DIR) + "/examples/tolvenhome/agents",
                 home_ + "/agents", fs::copy_options::recursive);
        // Agent control refuses an agent.conf that others may change.
        for (const auto &entry : fs::recursive_directory_iterator(home_)) {
            if (entry.is_regular_file()) {
                chmod(entry.path().c_str(), 0644);
            }
        }
    }
    void TearDown() override {
        // gtest calls TearDown even after a fatal failure in SetUp; an empty home_ then means
        // there is no installation to address. The command must run before remove_all, since it is
        // given that directory as its home.
        if (!home_.empty()) {
            zelcli({"stopagent", "-t", "ux", "lz", "-f"}, "");
        }
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Points both home variables into the temporary directory, so the examples work on the copy.
    // The examples of a test share it and see what earlier ones left there.
    zel_e2e::RunOutcome zelcli(std::vector<std::string> args, const std::string &input) const {
        return zel_docs::run(ZEL_DOCS_ZELCLI, args, {{"HOME", dir_}, {"TOLVENHOME", home_}}, input);
    }

    std::string dir_;
    std::string home_;
};

TEST_F(ZelcliExamples, EndWithTheStatusTheirNotesSay) {
    const std::string examples = zel_docs::section(
        zel_docs::renderPage(std::string(ZEL_DOCS_MAN_DIR) + "/zelcli.1"), "EXAMPLES");
    const std::vector<Example> noted = notedExamples(examples);
    // A failed rendering also ends here, as an empty page has no examples; otherwise the loop
    // would pass without running anything.
    ASSERT_FALSE(noted.empty()) << examples;
    bool local = false;
    for (const Example &example : noted) {
        std::vector<std::string> args = words(example.command);
        std::string input;
        // No shell is involved, so a pipe is imitated: "echo abc | zelcli x" becomes the input
        // "abc\n" and the words "zelcli x". Only a single echoed word is recognised.
        if (args.size() > 3 && args[0] == "echo" && args[2] == "|") {
            input = args[1] + "\n";
            args.erase(args.begin(), args.begin() + 3);
        }
        if (args.empty() || args[0] != "zelcli") {
            ADD_FAILURE() << "an example this test cannot run: " << example.command;
            continue;
        }
        // The name goes because run supplies the program itself.
        args.erase(args.begin());
        const zel_e2e::RunOutcome outcome = zelcli(args, input);
        EXPECT_EQ(outcome.exitCode, example.status)
            << example.command << "  # " << example.note << "\n"
            << zel_docs::describe(outcome);
        // The name is already removed, so in "zelcli stopagent -t ux" the "-t" is at index 1.
        local = local || (args.size() > 1 && args[1] == "-t");
    }
    EXPECT_TRUE(local) << "no example of the agents of this machine was run";
}

}  // namespace
