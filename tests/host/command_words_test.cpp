// The command's words as zelcli checks them before the plug-in runs.
#include <gtest/gtest.h>

#include "command_words.h"
#include "zelhost_exit.h"

namespace {

using zelcli::CommandWords;
using zelcli::OptionError;

// What one call gave back. Which half to read depends on ok: after a pass the tests look at seen,
// after a refusal at error. ok has no initial value of its own and holds something only once
// check() has assigned it.
struct Check {
    bool ok;
    CommandWords seen;
    OptionError error;
};

// The words are those after the command word, which goes in separately. Each call starts from a
// fresh Check, so nothing seen in one table row can leak into the next.
Check check(const std::vector<std::string> &words, const std::string &command = "restartagent") {
    Check result;
    result.ok = zelcli::checkCommandWords(command, words, &result.seen, &result.error);
    return result;
}

TEST(CommandWords, TheCommandsOwnOptionsPassInAnyLetterCase) {
    struct Case {
        std::vector<std::string> words;
        // needsServer follows the first two: it is expected for each row with -m or -n, and not
        // for rows with only -t, only -f or no words.
        bool systems, node, types, needsServer;
    };
    // In the last row -n does not swallow "-t" as its value: node and types are both expected, so
    // a word that is an option counts as one even where a value could stand.
    const Case cases[] = {
        {{"-m", "db01:DB", "mq01:QM", "-f"}, true, false, false, true},
        {{"--SYSTEM", "db01:DB", "--Force"}, true, false, false, true},
        {{"-N", "db01:VQ", "-t", "db", "ux"}, false, true, true, true},
        {{"--type", "ux", "lz", "-F"}, false, false, true, false},
        {{"-f"}, false, false, false, false},
        {{}, false, false, false, false},
        // Left to the plug-in: a missing value, -m with -n, -n taking "-t".
        {{"-m"}, true, false, false, true},
        {{"-m", "A", "-n", "B"}, true, true, false, true},
        {{"-n", "-t", "db"}, false, true, true, true},
    };
    for (const Case &c : cases) {
        Check result = check(c.words);
        // An assertion here, not an expectation: after a refusal seen says nothing, so the test
        // ends at the first row refused.
        ASSERT_TRUE(result.ok) << result.error.message;
        EXPECT_EQ(result.seen.systems, c.systems);
        EXPECT_EQ(result.seen.node, c.node);
        EXPECT_EQ(result.seen.types, c.types);
        EXPECT_EQ(result.seen.needsServer(), c.needsServer);
        EXPECT_FALSE(result.seen.help);
    }
}

TEST(CommandWords, HelpAnywhereAmongTheWordsWins) {
    // The first element spells out its type because the list's element type is deduced from it;
    // the bare braces after it give the compiler nothing to deduce. Two of the rows hold a word
    // that is refused without help, --dry-run and the leading stray, which shows that help is
    // decided ahead of any refusal.
    for (const auto &words : {std::vector<std::string>{"--help"},
                              {"-m", "A", "-h"},
                              {"-m", "A", "--dry-run", "--HELP"},
                              {"stray", "-H"}}) {
        Check result = check(words);
        EXPECT_TRUE(result.ok) << result.error.message;
        EXPECT_TRUE(result.seen.help) << words.back();
    }
}

TEST(CommandWords, EachRefusalNamesTheWord) {
    struct Case {
        std::vector<std::string> words;
        const char *says;
    };
    // Repeats are counted by option, not by spelling: -f then -F is the same option twice, and the
    // message quotes the second spelling as typed.
    const Case cases[] = {
        {{"-m", "db01:DB", "-f", "--dry-run"}, "restartagent has no option --dry-run (its options"},
        {{"-m", "A", "-x"}, "restartagent has no option -x"},
        {{"-m", "A", "--forc"}, "no option --forc (did you mean --force?"},
        {{"-m", "A", "--sytem", "B"}, "did you mean --system?"},
        {{"-m", "A", "-"}, "no option -"},
        {{"--system=A"}, "no option --system=A: give the value as a word of its own (--system A)"},
        {{"-m", "A", "-m", "B"}, "the option -m (-m/--system) is given twice"},
        {{"-m", "A", "--system", "B"}, "the option --system (-m/--system) is given twice"},
        {{"-t", "ux", "-f", "-F"}, "the option -F (-f/--force) is given twice"},
        {{"-n", "a", "-t", "b", "--node", "c"}, "the option --node (-n/--node) is given twice"},
        {{"-m", "A", "--server", "http://x"},
         "the host option --server comes after the command word restartagent; host options go "
         "before it"},
        {{"-t", "ux", "--output=json"}, "the host option --output=json comes after"},
        {{"-m", "A", "--version"}, "the host option --version comes after"},
        {{"db01:DB", "-f"}, "stray word db01:DB before the first option of restartagent"},
        {{"-m", "A", "-f", "yes"}, "the option -f takes no value; stray word yes after it"},
        {{"-n", "db01:VQ", "db02:VQ", "-t", "db"},
         "the option -n takes one value; stray word db02:VQ after -n db01:VQ"},
        {{"x\x1b[2J", "-f"}, "stray word x?[2J before"},
        // An empty name would be sent on and name nothing.
        {{"-m", ""}, "an empty value after -m: give a name (-m NAME)"},
        {{"-m", "A", " ", "-f"}, "an empty value after -m"},
        {{"-n", "", "-t", "db"}, "an empty value after -n"},
        {{"-t", "ux", "\t"}, "an empty value after -t"},
    };
    for (const Case &c : cases) {
        Check result = check(c.words);
        EXPECT_FALSE(result.ok) << c.says;
        EXPECT_EQ(result.error.exitStatus, ZELCLI_EXIT_USAGE) << c.says;
        EXPECT_NE(result.error.message.find(c.says), std::string::npos) << result.error.message;
        // The message must stay on one line whatever the words hold; the escape byte in one row
        // comes out as a question mark.
        EXPECT_EQ(result.error.message.find('\n'), std::string::npos) << result.error.message;
    }
    // The message names the command it was given for.
    EXPECT_NE(check({"-x"}, "stopagent").error.message.find("stopagent has no option -x"),
              std::string::npos);
}

}  // namespace
