// Targets from a file against zelsim: -m @FILE with 200 names of a generated
// site acts on every one of them, and a file that cannot be used stops the run
// before anything is sent.
#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>

#include "e2e_fixture.h"

namespace zel_e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr int kHosts = 200;
// 200 agents take a few hundred requests: far more time than one run needs.
constexpr int kRunTimeoutSeconds = 300;

std::string hostName(int i) {
    char name[8];
    std::snprintf(name, sizeof name, "h%03d", i);
    return name;
}

// The demo site's logins, and hosts h001..h200 each with its operating-system
// agent and an offline database agent.
nlohmann::json generatedSite() {
    nlohmann::json site = demoSite();
    site["hosts"] = nlohmann::json::array();
    for (int i = 1; i <= kHosts; ++i) {
        addOfflineDatabaseHost(
            site, hostName(i),
            "tcp:10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ":7100");
    }
    return site;
}

class TargetsFile : public E2eTest {
  protected:
    // zelcli against the test's server as the operator, the password in the
    // environment, with time for a long run.
    RunOutcome run(const std::vector<std::string> &args, const std::string &input = "") const {
        Environment env = baseEnvironment();
        env["ZEL_USER"] = kOperatorUser;
        env["ZEL_PASSWORD"] = kOperatorPassword;
        std::vector<std::string> words = {"--server", server_.url()};
        words.insert(words.end(), args.begin(), args.end());
        return runChild(ZEL_E2E_ZELCLI, words, env, input, kRunTimeoutSeconds);
    }

    std::string writeFile(const std::string &name, const std::string &text) const {
        std::ofstream(path(name)) << text;
        return path(name);
    }
};

TEST_F(TargetsFile, TwoHundredNamesFromAFileAreEachActedOn) {
    ASSERT_TRUE(startServer(generatedSite()));
    std::string text = "# the database agents of the generated site\n\n";
    std::vector<AuditRow> expected;
    for (int i = 1; i <= kHosts; ++i) {
        text += "  " + hostName(i) + ":DB\n";
        if (i % 50 == 0) {
            text += "\n# next fifty\n";
        }
        expected.push_back(succeeded(hostName(i) + ":DB", hostName(i) + ":VQ", "DB", "RESTART"));
    }
    const std::string targets = writeFile("targets.txt", text);

    const RunOutcome outcome = run({"restartagent", "-m", "@" + targets, "-f"});

    ASSERT_EQ(outcome.exitCode, 0) << describe(outcome);
    EXPECT_EQ(audit(), expected);
    for (const auto &state : onlineStates()) {
        if (state.first.size() > 3 && state.first.compare(state.first.size() - 3, 3, ":DB") == 0) {
            EXPECT_EQ(state.second, "Y") << state.first;
        }
    }
}

TEST_F(TargetsFile, NamesFromStandardInputMixWithNamesTyped) {
    ASSERT_TRUE(startServer(generatedSite()));

    const RunOutcome outcome =
        run({"startagent", "-m", "h001:DB", "@-", "h004:DB", "-f"}, "h002:DB\n\nh003:DB\n");

    EXPECT_EQ(outcome.exitCode, 0) << describe(outcome);
    EXPECT_THAT(audit(), ElementsAre(succeeded("h001:DB", "h001:VQ", "DB", "START"),
                                     succeeded("h002:DB", "h002:VQ", "DB", "START"),
                                     succeeded("h003:DB", "h003:VQ", "DB", "START"),
                                     succeeded("h004:DB", "h004:VQ", "DB", "START")));

    // @@NAME is the name @NAME, which no system has.
    const RunOutcome literal = run({"startagent", "-m", "@@h005:DB", "-f"});
    EXPECT_EQ(literal.exitCode, 9) << describe(literal);
    EXPECT_THAT(literal.out + literal.err,
                HasSubstr("The managed system @h005:DB is not known to the server."));
    EXPECT_EQ(audit().size(), 4u);
}

TEST_F(TargetsFile, APlanTakesItsTargetsFromStandardInput) {
    ASSERT_TRUE(startServer(generatedSite()));

    // A plan asks no question, so standard input is free for the names.
    const RunOutcome outcome =
        run({"--plan", "restartagent", "-m", "@-"}, "h001:DB\n# and\nh002:DB\n");

    EXPECT_EQ(outcome.exitCode, 0) << describe(outcome);
    EXPECT_THAT(outcome.out, HasSubstr("h001:DB (agent DB, node h001:VQ, host h001)"));
    EXPECT_THAT(outcome.out, HasSubstr("h002:DB (agent DB, node h002:VQ, host h002)"));
    EXPECT_THAT(audit(), IsEmpty());
}

TEST_F(TargetsFile, AFileThatCannotBeUsedStopsTheRunBeforeAnyRequest) {
    ASSERT_TRUE(startServer(generatedSite()));
    const std::string dashed = writeFile("dashed.txt", "h001:DB\n--force\n");
    struct Case {
        std::vector<std::string> words;
        std::string input;
        std::string says;
    };
    const Case cases[] = {
        {{"-m", "@" + path("none.txt"), "-f"},
         "",
         "zelcli: cannot read the targets file " + path("none.txt") +
             ": No such file or directory\n"},
        {{"-m", "@" + dashed, "-f"},
         "",
         "zelcli: the targets file " + dashed +
             ", line 2: the name --force starts with '-', which the command would take for an "
             "option\n"},
        {{"-m", "@-"},
         "h001:DB\n",
         "zelcli: -m @- reads the targets from standard input, where the question could not be "
         "answered: pass -f, or --plan before the command word\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> words = {"restartagent"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const RunOutcome outcome = run(words, c.input);
        EXPECT_EQ(outcome.exitCode, 64) << describe(outcome);
        EXPECT_EQ(outcome.err, c.says) << describe(outcome);
        EXPECT_THAT(outcome.out, IsEmpty());
    }
    EXPECT_THAT(audit(), IsEmpty());
}

TEST_F(TargetsFile, ANameFromAFileMeetsTheCommandsOwnChecks) {
    ASSERT_TRUE(startServer(generatedSite()));
    const std::string targets = writeFile("long.txt", "h001:DB\n" + std::string(65, 'A') + "\n");

    const RunOutcome outcome = run({"restartagent", "-m", "@" + targets, "-f"});

    // The command itself refuses a value over its length, as if it were typed.
    EXPECT_EQ(outcome.exitCode, 1) << describe(outcome);
    EXPECT_THAT(outcome.out + outcome.err,
                HasSubstr("ZEL025E The value given for --system is longer than 64 characters."));
    EXPECT_THAT(audit(), IsEmpty());
}

}  // namespace
}  // namespace zel_e2e
