// zelcli's own face: --version, the trace file it writes, a trace setting it
// cannot read, and the help's examples, which name systems of the demo site.
#include <sys/stat.h>

#include <gmock/gmock.h>

#include <fstream>
#include <set>
#include <sstream>

#include "e2e_fixture.h"

namespace zel_e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The tests run zelcli as a child process with an environment built anew for each run from
// baseEnvironment(), and judge it by its exit code and what it wrote. Settings under test are laid
// over that environment before the run. For the help test, the expected names are read from the
// demo site's JSON by demoNames(), so renaming a system there without changing the help makes the
// test fail.
size_t countLines(const std::string &text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(E2eTest, VersionIsTheProjectsAndEndsWith0) {
    const RunOutcome run = zelcli({"--version"}, baseEnvironment());

    EXPECT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_EQ(run.out, std::string("zelcli ") + ZEL_E2E_VERSION + "\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(E2eTest, TraceFileIsReadableByItsOwnerOnly) {
    Environment env = baseEnvironment();
    const Environment trace = traceSettings();
    env.insert(trace.begin(), trace.end());

    const RunOutcome run =
        zelcli({"--server", "embedded", "restartagent", "-m", "ORDERS", "-f"}, env);

    ASSERT_EQ(run.exitCode, 0) << describe(run);
    struct stat info;
    // The ASSERT ends the test when the file is missing, before info, which stat would then have
    // left unset, is read.
    ASSERT_EQ(stat(path("trace.log").c_str(), &info), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits: a regular file's
    // 0100600 becomes 0600, while 0640 or 04600 would fail.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_THAT(traceText(), HasSubstr("SELECT"));
}

TEST_F(E2eTest, TraceSettingThatCannotBeReadIsRefused) {
    // One value is no number, one is 2^33 - 1, which needs 33 bits, and one is negative.
    for (const char *value : {"lots", "0x1FFFFFFFF", "-1"}) {
        Environment env = baseEnvironment();
        env["ZEL_TRACE"] = value;

        const RunOutcome run =
            zelcli({"--server", "embedded", "restartagent", "-m", "ORDERS", "-f"}, env);

        EXPECT_EQ(run.exitCode, 66) << describe(run);
        EXPECT_THAT(run.err, StartsWith("zelcli: ZEL_TRACE")) << describe(run);
        EXPECT_THAT(run.err, HasSubstr(value)) << describe(run);
        EXPECT_EQ(countLines(run.err), 1u) << describe(run);
        // ZEL008I reports a command carried out, so its absence shows that zelcli stopped before
        // the restart.
        EXPECT_THAT(run.out, Not(HasSubstr("ZEL008I"))) << describe(run);
    }
}

// The managed systems and nodes of the demo site.
std::set<std::string> demoNames() {
    std::ifstream in(demoSitePath());
    const nlohmann::json site = nlohmann::json::parse(in);
    std::set<std::string> names;
    for (const auto &host : site["hosts"]) {
        for (const auto &agent : host["agents"]) {
            names.insert(agent["node"].get<std::string>());
            // An agent without "manages" yields an empty array here and adds only its own node.
            for (const auto &managed : agent.value("manages", nlohmann::json::array())) {
                names.insert(managed.is_string() ? managed.get<std::string>()
                                                 : managed["node"].get<std::string>());
            }
        }
    }
    return names;
}

TEST_F(E2eTest, HelpExamplesNameSystemsOfTheDemoSite) {
    const std::set<std::string> known = demoNames();
    for (const char *command : {"restartagent", "startagent", "stopagent"}) {
        const RunOutcome run = zelcli({"help", command}, baseEnvironment());
        ASSERT_EQ(run.exitCode, 0) << describe(run);
        const size_t examples = run.out.find("Examples");
        // Without this stop, substr(npos) below would throw.
        ASSERT_NE(examples, std::string::npos) << run.out;
        std::istringstream lines(run.out.substr(examples));
        std::string line;
        size_t named = 0;
        // The unindented heading is let through because nothing has been named yet. After the
        // first name, an unindented line ends the section. The empty() test must come before
        // line[0].
        while (std::getline(lines, line) && (line.empty() || line[0] == ' ' || named == 0)) {
            std::istringstream words(line);
            std::string word, option;
            while (words >> word) {
                if (word[0] == '-') {
                    // The option stays in force until the next word with a dash, so in "-m A B"
                    // both A and B are looked up, while the value after --server is passed over.
                    option = word;
                } else if (option == "-m" || option == "-n") {
                    EXPECT_EQ(known.count(word), 1u) << word << " in: " << line;
                    ++named;
                }
            }
        }
        // Guards against a pass in which the loop found no names to check.
        EXPECT_GE(named, 2u) << run.out;
    }
}

}  // namespace
}  // namespace zel_e2e
