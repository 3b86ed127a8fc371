// The config file on the real programs: a profile chosen with --profile gives
// the server, the user and the password file of a run; zelcli config names
// where each setting came from; a config file others can write is refused
// before anything is sent.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "e2e_fixture.h"

namespace zel_e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class ConfigProfile : public E2eTest {
  protected:
    // $XDG_CONFIG_HOME/zel/config.toml with a lab profile for the test's
    // server, its password in lab-password beside it.
    void SetUp() override {
        E2eTest::SetUp();
        ASSERT_TRUE(startServer(demoSite()));
        folder_ = path("xdg/zel");
        std::filesystem::create_directories(folder_);
        chmod(folder_.c_str(), 0700);
        write(folder_ + "/lab-password", std::string(kOperatorPassword) + "\n", 0600);
        write(configFile(),
              "# the lab\n"
              "[default]\n"
              "user = \"nobody\"\n"
              "\n"
              "[profile.lab]\n"
              "server = \"" +
                  server_.url() +
                  "\"\n"
                  "user = \"operator\"\n"
                  "password-file = \"lab-password\"\n",
              0644);
    }
    static void write(const std::string &file, const std::string &text, mode_t mode) {
        std::ofstream(file, std::ios::trunc) << text;
        chmod(file.c_str(), mode);
    }
    std::string configFile() const { return folder_ + "/config.toml"; }
    Environment environment() const {
        Environment env = baseEnvironment();
        env["XDG_CONFIG_HOME"] = path("xdg");
        return env;
    }

    std::string folder_;
};

TEST_F(ConfigProfile, AProfileGivesTheServerTheUserAndThePasswordFile) {
    const RunOutcome run =
        zelcli({"--profile", "lab", "restartagent", "-m", "ORDERS", "-f"}, environment());
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_THAT(run.err, Not(HasSubstr("embedded")));
    EXPECT_THAT(audit(), ElementsAre(succeeded("ORDERS", "db01:VQ", "DB", "RESTART")));

    // The environment comes before the profile: ZEL_USER and ZEL_PASSWORD log
    // in as the viewer, who may not act, though the profile names a password file.
    Environment viewer = environment();
    viewer["ZEL_USER"] = kViewerUser;
    viewer["ZEL_PASSWORD"] = kViewerPassword;
    const RunOutcome asViewer =
        zelcli({"--profile", "lab", "restartagent", "-m", "ORDERS", "-f"}, viewer);
    EXPECT_EQ(asViewer.exitCode, 2) << describe(asViewer);
    EXPECT_EQ(audit().size(), 1u);
}

TEST_F(ConfigProfile, ConfigNamesTheOriginOfEachSetting) {
    Environment env = environment();
    env["ZEL_TIMEOUT"] = "9";
    const RunOutcome run = zelcli({"--profile", "lab", "--quiet", "config"}, env);
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    const std::string file = configFile();
    EXPECT_THAT(run.out, HasSubstr("profile        lab "));
    EXPECT_THAT(run.out, HasSubstr("option --profile\n"));
    EXPECT_THAT(run.out, testing::ContainsRegex("server +" + server_.url() + " +" + file +
                                                ":6 \\[profile.lab\\]\n"));
    EXPECT_THAT(run.out,
                testing::ContainsRegex("user +operator +" + file + ":7 \\[profile.lab\\]\n"));
    EXPECT_THAT(run.out, testing::ContainsRegex("password-file +" + folder_ + "/lab-password +" +
                                                file + ":8 \\[profile.lab\\]\n"));
    EXPECT_THAT(run.out, testing::ContainsRegex("timeout +9 +variable ZEL_TIMEOUT\n"));
    EXPECT_THAT(run.out, testing::ContainsRegex("quiet +true +option --quiet\n"));
    EXPECT_THAT(run.out,
                testing::ContainsRegex("ca-file +\\(none: the system's CAs\\) +default\n"));
    EXPECT_THAT(run.out, HasSubstr("Config files: " + file + " (read), " +
                                   path("system-config.toml") + " (no such file)\n"));
    // The password is never shown, only where it would come from.
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(kOperatorPassword)));

    const RunOutcome json = zelcli({"--output", "json", "--profile", "lab", "config"}, env);
    ASSERT_EQ(json.exitCode, 0) << describe(json);
    EXPECT_THAT(json.out, HasSubstr("{\"schema\":1,\"record\":\"setting\",\"key\":\"user\","
                                    "\"value\":\"operator\",\"origin\":\"file\",\"file\":\"" +
                                    file + "\",\"line\":7,\"table\":\"profile.lab\"}\n"));
    EXPECT_THAT(json.out, testing::EndsWith("{\"result\":0}\n"));
}

TEST_F(ConfigProfile, AConfigFileOthersCanWriteIsRefusedBeforeAnythingIsSent) {
    chmod(configFile().c_str(), 0664);
    const RunOutcome run =
        zelcli({"--profile", "lab", "restartagent", "-m", "ORDERS", "-f"}, environment());
    EXPECT_EQ(run.exitCode, 66) << describe(run);
    EXPECT_EQ(run.err, "zelcli: " + configFile() +
                           ": refused: others can change it: its group or everyone may write to "
                           "it (run: chmod go-w " +
                           configFile() + ")\n");
    EXPECT_THAT(audit(), IsEmpty());

    // Nor does an unknown profile fall back to anything.
    chmod(configFile().c_str(), 0644);
    const RunOutcome typo =
        zelcli({"--profile", "lba", "restartagent", "-m", "ORDERS", "-f"}, environment());
    EXPECT_EQ(typo.exitCode, 66) << describe(typo);
    EXPECT_THAT(typo.err, HasSubstr("no profile lba in " + configFile() + " (did you mean lab?)"));
    EXPECT_THAT(audit(), IsEmpty());
}

}  // namespace
}  // namespace zel_e2e
