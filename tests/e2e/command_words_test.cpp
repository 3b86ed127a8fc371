// The command's words are checked before the plug-in runs: an unknown,
// repeated or misplaced word ends the run with 64 and one line naming it, and
// nothing reaches the server; -h/--help shows the command's help.
#include <gmock/gmock.h>

#include "e2e_fixture.h"

namespace zel_e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

struct WordCase {
    const char *name;
    std::vector<std::string> args;
    // What the error line must begin with after "zelcli: ". It may stop short of the full text, as
    // "stopagent has no " does.
    const char *shown;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it the
// struct would appear as raw bytes.
void PrintTo(const WordCase &c, std::ostream *out) {
    *out << c.name;
}

class RefusedWords : public E2eTest, public ::testing::WithParamInterface<WordCase> {};

TEST_P(RefusedWords, EndWith64AndOneLineAndActOnNothing) {
    const WordCase &words = GetParam();
    // The server runs although nothing should reach it: only then does an empty audit show that
    // the command was held back.
    ASSERT_TRUE(startServer(demoSite()));

    const RunOutcome run = remote(words.args);

    EXPECT_EQ(run.exitCode, 64) << describe(run);
    EXPECT_THAT(run.err, StartsWith(std::string("zelcli: ") + words.shown)) << describe(run);
    // Together with the required start, a single newline rules out further lines, such as a help
    // text after the refusal.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << describe(run);
    EXPECT_EQ(run.out, "") << describe(run);
    EXPECT_THAT(audit(), IsEmpty());
}

// The lambda makes name a part of the test's name, so each has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, RefusedWords,
    ::testing::Values(
        WordCase{"UnknownLongOption",
                 {"restartagent", "-m", "db01:DB", "-f", "--dry-run"},
                 "restartagent has no option --dry-run"},
        WordCase{"UnknownShortOption", {"stopagent", "-m", "ORDERS", "-x"}, "stopagent has no "},
        WordCase{"MistypedOption",
                 {"restartagent", "-m", "ORDERS", "--forc"},
                 "restartagent has no option --forc (did you mean --force?"},
        WordCase{"RepeatedOption",
                 {"restartagent", "-m", "ORDERS", "-m", "BILLING", "-f"},
                 "the option -m (-m/--system) is given twice"},
        WordCase{"HostOptionAfterTheCommand",
                 {"restartagent", "-m", "ORDERS", "-f", "--output", "json"},
                 "the host option --output comes after the command word restartagent; host "
                 "options go before it"},
        WordCase{"StrayWordFirst",
                 {"restartagent", "ORDERS", "-f"},
                 "stray word ORDERS before the first option of restartagent"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(E2eTest, HelpAmongTheCommandsWordsShowsItsHelpAndActsOnNothing) {
    ASSERT_TRUE(startServer(demoSite()));

    // The second list puts --dry-run after --help. RefusedWords expects that word to be refused
    // for restartagent; here the request for help has to win and end with 0. args[0] is the
    // command word, so each usage line must be that of its own command.
    for (const auto &args : {std::vector<std::string>{"restartagent", "-m", "ORDERS", "-f", "-h"},
                             {"stopagent", "--help", "--dry-run"}}) {
        const RunOutcome run = remote(args);

        EXPECT_EQ(run.exitCode, 0) << describe(run);
        EXPECT_THAT(run.out, StartsWith("Usage: zelcli [HOST OPTIONS] " + args[0] + " "))
            << describe(run);
        EXPECT_EQ(run.err, "") << describe(run);
    }
    EXPECT_THAT(audit(), IsEmpty());
}

TEST_F(E2eTest, OptionsInAnotherLetterCaseAreTheCommandsOwn) {
    ASSERT_TRUE(startServer(demoSite()));

    // --SYSTEM and -F have to work like --system and -f: the named system is served, and the
    // single audit row shows that the command was carried out once.
    const RunOutcome run = remote({"restartagent", "--SYSTEM", "ORDERS", "-F"});

    EXPECT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_THAT(run.out, HasSubstr("Managed systems served: ORDERS.")) << describe(run);
    EXPECT_EQ(audit().size(), 1u);
}

}  // namespace
}  // namespace zel_e2e
