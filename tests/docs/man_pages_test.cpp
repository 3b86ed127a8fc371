// The manual pages render cleanly and stay true to the programs: every host
// option, command option, setting and exit status that zelcli's help shows is
// in zelcli(1), and so is every setting zelcli knows; every command and option of zelsim's usage is
// in zelsim(1).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "doc_text.h"

namespace {

using zel_docs::describe;
using zel_docs::renderPage;
using zel_docs::run;
using zel_docs::section;

// Compares what the programs print with what their manual pages say. One side of a comparison is
// parsed from the output of a program run on the spot, the other from one section of the page as
// rendered, and the two meet as sets of names or as maps of exit statuses. Most comparisons go one
// way, from program to page; configuration keys and exit statuses are compared both ways. Where a
// test parses names out of help or other output, it first asserts that a few known ones were
// found, so that a parse that reads nothing cannot pass. The tests share only these paths and the
// small helpers below.
const std::string kZelcliPage = std::string(ZEL_DOCS_MAN_DIR) + "/zelcli.1";
const std::string kZelsimPage = std::string(ZEL_DOCS_MAN_DIR) + "/zelsim.1";
const std::string kConfigPage = std::string(ZEL_DOCS_MAN5_DIR) + "/zel-config.5";
const std::string kKeygenPage = std::string(ZEL_DOCS_MAN_DIR) + "/zel-keygen.1";
const std::string kDemoAgentPage = std::string(ZEL_DOCS_MAN_DIR) + "/zel-demo-agent.1";

// The exit status is checked with EXPECT because gtest's ASSERT macros return void and cannot
// stand in a function that returns a string. After a failure the output is still handed back, and
// the caller goes on with it.
std::string helpOf(const std::string &program, const std::vector<std::string> &args) {
    const zel_e2e::RunOutcome outcome = run(program, args);
    EXPECT_EQ(outcome.exitCode, 0) << describe(outcome);
    return outcome.out;
}

// A file that cannot be opened gives an empty string, not an error, so the caller has to check
// that the text holds what it looks for.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Used in failure messages. The items come out in the set's sorted order with one space between
// them, so {"-m", "--system"} gives "--system -m", and an empty set gives an empty string.
std::string joinedSet(const std::set<std::string> &items) {
    std::string text;
    for (const std::string &item : items) {
        text += (text.empty() ? "" : " ") + item;
    }
    return text;
}

TEST(ManPages, RenderWithoutWarningsInEveryLocale) {
    for (const std::string &page :
         {kZelcliPage, kZelsimPage, kConfigPage, kKeygenPage, kDemoAgentPage}) {
        // The two locales serve different checks below: line length is measured in C, broken words
        // are looked for in C.UTF-8. MANWIDTH fixes the width, so the result does not depend on
        // the terminal the test runs in.
        for (const std::string locale : {"C", "C.UTF-8"}) {
            // man --warnings passes -ww to groff; only its warnings reach stderr.
            const zel_e2e::RunOutcome outcome = run(ZEL_DOCS_MAN, {"--warnings", "-l", page},
                                                    {{"LC_ALL", locale}, {"MANWIDTH", "80"}});
            EXPECT_EQ(outcome.exitCode, 0) << page << " " << locale << ": " << describe(outcome);
            // Warnings need not change the exit status, so standard error has to be empty as well.
            EXPECT_EQ(outcome.err, "") << page << " " << locale;
            // The heading must stand alone on its line. This also catches a run that ends with 0
            // but renders nothing.
            EXPECT_NE(outcome.out.find("\nNAME\n"), std::string::npos) << page;
            // No word is broken at a line end (man marks such a break with a
            // hyphen of its own, U+2010, in UTF-8), so that words can be searched.
            // Examples are not filled: each of their lines must fit as it stands.
            if (locale == "C") {
                std::istringstream lines(outcome.out);
                std::string line;
                while (std::getline(lines, line)) {
                    // size() counts bytes, which equal columns only while the output is ASCII. In
                    // UTF-8 a hyphen such as U+2010 takes three bytes, so a line that fits could
                    // seem too long.
                    EXPECT_LE(line.size(), 80u) << page << ": " << line;
                }
            }
            if (locale == "C.UTF-8") {
                // The newline is part of the search: only a U+2010 that ends a line counts as a
                // break, and one inside a line is let through.
                EXPECT_EQ(outcome.out.find("\u2010\n"), std::string::npos)
                    << page << " breaks a word:\n"
                    << outcome.out;
            }
        }
    }
}

TEST(ManPages, HaveTheUsualSectionsAndTheVersionOfTheBuild) {
    const std::string version = ZEL_DOCS_VERSION;
    // The version the page names is the one zelcli itself reports.
    EXPECT_EQ(helpOf(ZEL_DOCS_ZELCLI, {"--version"}), "zelcli " + version + "\n");
    // These sections are asked of all five pages, apart from the one exception in the loop; the
    // sections particular to zelcli(1) and zelsim(1) are checked after it.
    const std::vector<std::string> common = {"NAME",  "SYNOPSIS", "DESCRIPTION", "EXIT STATUS",
                                             "FILES", "EXAMPLES", "SEE ALSO"};
    for (const std::string &page :
         {kZelcliPage, kZelsimPage, kConfigPage, kKeygenPage, kDemoAgentPage}) {
        const std::string rendered = renderPage(page);
        for (const std::string &title : common) {
            if (page == kConfigPage && title == "EXIT STATUS") {
                continue;  // a file's page
            }
            // An empty section counts as a missing one, so a heading with no text under it does
            // not satisfy this.
            EXPECT_NE(section(rendered, title), "") << page << " lacks " << title;
        }
        EXPECT_NE(rendered.find("zel " + version), std::string::npos) << rendered;
        // A value configure left unfilled, as @NAME@ (a lone @ is text: @FILE targets).
        static const std::regex unfilled("@[A-Z][A-Z0-9_]*@");
        // The closing @ is what marks a placeholder: "@VERSION@" matches, while "@FILE targets"
        // does not, since a space follows the capitals.
        EXPECT_FALSE(std::regex_search(rendered, unfilled)) << "unfilled value in " << page;
    }
    const std::string zelcli = renderPage(kZelcliPage);
    for (const char *title : {"HOST OPTIONS", "COMMANDS", "COMMAND OPTIONS", "ENVIRONMENT"}) {
        EXPECT_NE(section(zelcli, title), "") << "zelcli(1) lacks " << title;
    }
    const std::string zelsim = renderPage(kZelsimPage);
    for (const char *title : {"COMMANDS", "OPTIONS"}) {
        EXPECT_NE(section(zelsim, title), "") << "zelsim(1) lacks " << title;
    }
}

TEST(ManPages, ZelcliDescribesEveryHostOptionAndSettingOfItsHelp) {
    const std::string help = helpOf(ZEL_DOCS_ZELCLI, {"help"});
    const std::set<std::string> options = zel_docs::longOptions(help);
    // This set is not const because the names found in the source file are added to it below. A
    // setting that stands in both places is kept once.
    std::set<std::string> settings = zel_docs::settingNames(help);
    // And every setting zelcli knows (the others it takes for typos).
    const std::string source = slurp(std::string(ZEL_DOCS_SOURCE_DIR) + "/cli/settings.cpp");
    // The list is cut out of the source text: it runs from the first "knownSettings()" to the
    // first "return names;" after it. Renaming either in cli/settings.cpp changes what is read
    // here.
    const size_t known = source.find("knownSettings()");
    ASSERT_NE(known, std::string::npos) << "cli/settings.cpp has no knownSettings()";
    const std::string list = source.substr(known, source.find("return names;", known) - known);
    // The quotes are matched but stay outside the group, so the text "ZEL_SERVER" with its quotes
    // yields the bare name. Names in comments or code without quotes are not picked up.
    static const std::regex quoted("\"(ZEL_[A-Z0-9_]+)\"");
    // The iterator refers to both the text and the regex without copying them, which is why the
    // cut-out list and the pattern are named variables that outlive the loop.
    for (auto it = std::sregex_iterator(list.begin(), list.end(), quoted);
         it != std::sregex_iterator(); ++it) {
        settings.insert((*it)[1]);
    }
    // The help is read as it is: a handful of options and settings at least.
    ASSERT_TRUE(options.count("--server") && options.count("--version")) << joinedSet(options);
    ASSERT_TRUE(settings.count("ZEL_SERVER") && settings.count("ZEL_KEYFILE"))
        << joinedSet(settings);

    const std::string page = renderPage(kZelcliPage);
    // Only this section is searched, so an option that the page describes under another heading
    // still counts as lacking here.
    const std::set<std::string> described = zel_docs::taggedOptions(section(page, "HOST OPTIONS"));
    for (const std::string &option : options) {
        EXPECT_TRUE(described.count(option))
            << "zelcli help names " << option << ", which HOST OPTIONS of zelcli(1) lacks ("
            << joinedSet(described) << ")";
    }
    const std::set<std::string> environment =
        zel_docs::taggedSettings(section(page, "ENVIRONMENT"));
    // The check runs from the settings to the page only; the page may describe further environment
    // variables without failing.
    for (const std::string &setting : settings) {
        EXPECT_TRUE(environment.count(setting))
            << "zelcli help names " << setting << ", which ENVIRONMENT of zelcli(1) lacks";
    }
}

TEST(ManPages, ZelcliDescribesEveryCommandAndCommandOptionOfItsHelp) {
    const std::string page = renderPage(kZelcliPage);
    const std::set<std::string> commands = zel_docs::taggedWords(section(page, "COMMANDS"));
    const std::set<std::string> options = zel_docs::taggedOptions(section(page, "COMMAND OPTIONS"));
    // Each command's own help is asked for, but all their options are looked up in the one COMMAND
    // OPTIONS section, which was read once before the loop.
    for (const std::string command : {"restartagent", "startagent", "stopagent"}) {
        EXPECT_TRUE(commands.count(command)) << command;
        const std::string help = helpOf(ZEL_DOCS_ZELCLI, {"help", command});
        const std::set<std::string> named = zel_docs::describedOptions(help);
        // Both names must have been parsed from this command's help. As an ASSERT it ends the
        // whole test, so the commands after it are not tried.
        ASSERT_TRUE(named.count("-m") && named.count("--system")) << help;
        for (const std::string &option : named) {
            EXPECT_TRUE(options.count(option))
                << "zelcli help " << command << " names " << option
                << ", which COMMAND OPTIONS of zelcli(1) lacks (" << joinedSet(options) << ")";
        }
    }
    // The help command is not in the loop because only its entry under COMMANDS is checked, not
    // options of its own.
    EXPECT_TRUE(commands.count("help"));
}

TEST(ManPages, ZelcliDescribesTheListingAndTheSettingsCommands) {
    const std::string page = renderPage(kZelcliPage);
    const std::set<std::string> commands = zel_docs::taggedWords(section(page, "COMMANDS"));
    EXPECT_TRUE(commands.count("agents") && commands.count("config")) << joinedSet(commands);
    // The synopsis is searched for the whole phrase, so its words must follow one another with
    // single spaces in the section's text.
    EXPECT_NE(section(page, "SYNOPSIS").find("zelcli [host options] agents"), std::string::npos);
    EXPECT_NE(section(page, "SYNOPSIS").find("zelcli [host options] config"), std::string::npos);
    // Every option of zelcli help agents, in COMMAND OPTIONS (Options of agents).
    const std::string help = helpOf(ZEL_DOCS_ZELCLI, {"help", "agents"});
    const std::set<std::string> named = zel_docs::describedOptions(help);
    ASSERT_TRUE(named.count("--product") && named.count("--managed-by")) << help;
    const std::set<std::string> options = zel_docs::taggedOptions(section(page, "COMMAND OPTIONS"));
    for (const std::string &option : named) {
        EXPECT_TRUE(options.count(option))
            << "zelcli help agents names " << option << ", which zelcli(1) lacks";
    }
}

TEST(ManPages, ZelConfigDescribesEveryKeyZelcliConfigShows) {
    // The keys are the first column of zelcli config, below its header.
    const zel_e2e::RunOutcome config = run(ZEL_DOCS_ZELCLI, {"config"});
    // Without a successful run there is no table to read keys from, so the test stops here.
    ASSERT_EQ(config.exitCode, 0) << describe(config);
    std::set<std::string> keys;
    std::istringstream lines(config.out);
    std::string line;
    // The header is read and dropped; otherwise its first word, SETTING, would be taken for a key.
    std::getline(lines, line);  // SETTING VALUE FROM
    // The table ends at the first empty line or at the end of the output; anything after an empty
    // line is not read as keys.
    while (std::getline(lines, line) && !line.empty()) {
        // The key is the text before the first space. A line without a space is kept whole, since
        // find then gives npos.
        keys.insert(line.substr(0, line.find(' ')));
    }
    keys.erase("profile");   // chosen by --profile, not a key
    keys.erase("password");  // never in a config file
    ASSERT_TRUE(keys.count("server") && keys.count("password-file")) << config.out;
    const std::set<std::string> described =
        zel_docs::taggedWords(section(renderPage(kConfigPage), "SETTINGS"));
    for (const std::string &key : keys) {
        EXPECT_TRUE(described.count(key)) << key << " is not in SETTINGS of zel-config(5)";
    }
    // The other direction: a key the page describes must be one zelcli shows. As profile and
    // password were erased above, an entry for either under SETTINGS fails here.
    for (const std::string &key : described) {
        EXPECT_TRUE(keys.count(key)) << "zel-config(5) describes " << key << ", no setting";
    }
}

// The example of zel-config(5) is a file zelcli takes, and its lab profile
// is what zelcli config then shows.
TEST(ManPages, ZelConfigsExampleIsAFileZelcliTakes) {
    const std::string examples = section(renderPage(kConfigPage), "EXAMPLES");
    const size_t start = examples.find("[default]");
    const size_t end = examples.find("Then:");
    ASSERT_NE(start, std::string::npos) << examples;
    std::string text;
    std::istringstream lines(examples.substr(start, end - start));
    std::string line;
    while (std::getline(lines, line)) {
        // Rendering indents the example, so leading spaces are taken off each line: "
        // [default]" becomes "[default]". A blank line, where no other character is found, stays
        // as an empty line.
        const size_t first = line.find_first_not_of(' ');
        text += (first == std::string::npos ? std::string() : line.substr(first)) + "\n";
    }
    std::string pattern = "/tmp/zel-docs-XXXXXX";
    // mkdtemp writes the name it chose over the X's, so it needs a writable buffer, and the
    // pattern holds the real path only after this call.
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(mkdir((dir + "/zel").c_str(), 0700), 0);
    // The stream is a temporary: it is destroyed at the end of the statement, which flushes and
    // closes the file before zelcli is started to read it.
    std::ofstream(dir + "/zel/config.toml") << text;
    // Both variables lead to the scratch folder, so that the configuration of whoever runs the
    // test does not take part.
    const zel_e2e::RunOutcome shown = run(ZEL_DOCS_ZELCLI, {"--profile", "lab", "config"},
                                          {{"XDG_CONFIG_HOME", dir}, {"HOME", dir}});
    EXPECT_EQ(shown.exitCode, 0) << text << describe(shown);
    EXPECT_NE(shown.out.find("http://127.0.0.1:8470"), std::string::npos) << shown.out;
    // The scratch folder's name is chosen at run time and cannot stand in the example, so zelcli
    // itself must have worked out this path.
    EXPECT_NE(shown.out.find(dir + "/zel/lab-password"), std::string::npos) << shown.out;
    // The file goes first and the folders from the inside out, because rmdir removes only an empty
    // folder. The checks above are EXPECTs, so a failed one does not skip this.
    unlink((dir + "/zel/config.toml").c_str());
    rmdir((dir + "/zel").c_str());
    rmdir(dir.c_str());
}

TEST(ManPages, ZelcliCarriesTheExitStatusTableOfItsHelp) {
    const std::map<int, std::string> help =
        zel_docs::helpExitStatuses(helpOf(ZEL_DOCS_ZELCLI, {"help"}));
    ASSERT_TRUE(help.count(0) && help.count(64)) << "the help's table was not read";
    const std::map<int, std::string> page =
        zel_docs::pageExitStatuses(section(renderPage(kZelcliPage), "EXIT STATUS"));
    for (const auto &status : help) {
        auto found = page.find(status.first);
        // A missing status is recorded and passed over, so that one run reports every gap and
        // found is not read when it is the end iterator.
        if (found == page.end()) {
            ADD_FAILURE() << "exit status " << status.first << " is not in zelcli(1)";
            continue;
        }
        // The meaning must agree word for word with the help's, not just the number.
        EXPECT_EQ(found->second, status.second) << "exit status " << status.first;
    }
    // The meanings were compared above; this pass only looks for numbers that the page has and the
    // help lacks.
    for (const auto &status : page) {
        EXPECT_TRUE(help.count(status.first))
            << "zelcli(1) lists exit status " << status.first << ", which zelcli help does not";
    }
}

// The page says how an answer is read, and zelcli reads it so: the first
// character of the line decides, "yes please" confirms, and a line starting
// with anything else is asked again (here, until the input ends: 72).
TEST(ManPages, ZelcliDescribesTheAnswerAsItIsRead) {
    // Flattening lets the long sentence below be found whole, wherever the rendered page wraps it.
    const std::string page = zel_docs::flattened(renderPage(kZelcliPage));
    EXPECT_NE(page.find("Only the first character of the answer's line counts: a line that "
                        "starts with y (or Y, as yes does) carries the command out, a line that "
                        "starts with n (or N) does nothing, and a line that starts with anything "
                        "else is asked again."),
              std::string::npos)
        << page;
    // Both runs use the same words and differ only in the answer. There is no -f among them, so
    // the command asks before it acts.
    const std::vector<std::string> words = {"--server",  "embedded", "--quiet",
                                            "stopagent", "-m",       "ORDERS"};
    const zel_e2e::RunOutcome yes = run(ZEL_DOCS_ZELCLI, words, {}, "yes please\n");
    EXPECT_EQ(yes.exitCode, 0) << describe(yes);
    EXPECT_NE(yes.out.find("was carried out"), std::string::npos) << describe(yes);
    const zel_e2e::RunOutcome other = run(ZEL_DOCS_ZELCLI, words, {}, "ok\n");
    EXPECT_EQ(other.exitCode, 72) << describe(other);
    EXPECT_EQ(other.out.find("was carried out"), std::string::npos) << describe(other);
}

TEST(ManPages, TheSmallProgramsDescribeEveryOptionOfTheirUsage) {
    // Each program is paired with its own page, so covering another small program takes one more
    // entry, provided that it answers --help and lists --version there.
    const std::pair<const char *, std::string> programs[] = {{ZEL_DOCS_KEYGEN, kKeygenPage},
                                                             {ZEL_DOCS_DEMO_AGENT, kDemoAgentPage}};
    for (const auto &program : programs) {
        const std::set<std::string> options =
            zel_docs::longOptions(helpOf(program.first, {"--help"}));
        ASSERT_TRUE(options.count("--version")) << program.first;
        const std::set<std::string> described =
            zel_docs::taggedOptions(section(renderPage(program.second), "OPTIONS"));
        for (const std::string &option : options) {
            EXPECT_TRUE(described.count(option)) << program.second << " lacks " << option;
        }
    }
}

TEST(ManPages, ZelsimDescribesEveryCommandAndOptionOfItsUsage) {
    const std::string usage = helpOf(ZEL_DOCS_ZELSIM, {"help"});
    const std::set<std::string> options = zel_docs::longOptions(usage);
    ASSERT_TRUE(options.count("--site") && options.count("--listen")) << usage;
    // The commands are the lines "  zelsim COMMAND ..." of the usage.
    std::set<std::string> commands = {"help"};
    // "  zelsim serve ..." yields "serve". A line whose next word starts with a hyphen gives
    // nothing, because the first character must be a lower-case letter.
    static const std::regex commandLine("^  zelsim ([a-z][-a-z]*)");
    std::istringstream lines(usage);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_search(line, match, commandLine)) {
            // The match points into line, so the name is copied into the set before the next
            // getline overwrites it.
            commands.insert(match[1]);
        }
    }
    ASSERT_TRUE(commands.count("serve") && commands.count("audit")) << usage;

    const std::string page = renderPage(kZelsimPage);
    const std::set<std::string> described = zel_docs::taggedOptions(section(page, "OPTIONS"));
    for (const std::string &option : options) {
        EXPECT_TRUE(described.count(option))
            << "zelsim's usage names " << option << ", which OPTIONS of zelsim(1) lacks ("
            << joinedSet(described) << ")";
    }
    const std::set<std::string> listed = zel_docs::taggedWords(section(page, "COMMANDS"));
    const std::string synopsis = section(page, "SYNOPSIS");
    for (const std::string &command : commands) {
        EXPECT_TRUE(listed.count(command)) << command << " is not in COMMANDS of zelsim(1)";
        // A command needs both an entry in COMMANDS and a line in the SYNOPSIS, so each is
        // reported on its own.
        EXPECT_NE(synopsis.find("zelsim " + command), std::string::npos)
            << command << " is not in the SYNOPSIS of zelsim(1)";
    }
}

}  // namespace
