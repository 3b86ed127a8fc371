// The embedded demo server as the default hides no typo: with no server set,
// a ZEL_ variable that is no setting of zelcli stops it before anything runs;
// with a server it is only warned about. JSON output says first which server
// and site are used, and the local road (-t alone) neither starts nor
// announces a server.
#include <gmock/gmock.h>

#include <sstream>

#include "e2e_fixture.h"

namespace zel_e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

size_t countLines(const std::string &text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

nlohmann::json firstJsonLine(const std::string &text) {
    return nlohmann::json::parse(text.substr(0, text.find('\n')));
}

TEST_F(E2eTest, MistypedSettingWithoutAServerStopsTheEmbeddedDefault) {
    Environment env = baseEnvironment();
    env["ZEL_SEVRER"] = "http://127.0.0.1:7100";

    const RunOutcome run = zelcli({"restartagent", "-m", "ORDERS", "-f"}, env);

    EXPECT_EQ(run.exitCode, 66) << describe(run);
    EXPECT_THAT(run.err, StartsWith("zelcli: ZEL_SEVRER ")) << describe(run);
    EXPECT_THAT(run.err, HasSubstr("ZEL_SERVER")) << describe(run);
    EXPECT_EQ(countLines(run.err), 1u) << describe(run);
    EXPECT_EQ(run.out, "") << describe(run);
}

TEST_F(E2eTest, KnownSettingsDoNotStopTheEmbeddedDefault) {
    Environment env = baseEnvironment();
    env["ZEL_TIMEOUT"] = "30";
    env["ZEL_CRYPTO_KEY"] = "none";
    env["ZEL_AGENT_PATH"] = "/nowhere";
    env["ZEL_TRACE"] = "0";
    env["ZEL_PASSWORD"] = "unused";

    const RunOutcome run = zelcli({"restartagent", "-m", "ORDERS", "-f"}, env);

    EXPECT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_THAT(run.out, HasSubstr("ZEL008I")) << describe(run);
    EXPECT_EQ(countLines(run.err), 1u) << describe(run);  // the embedded server is named
}

TEST_F(E2eTest, MistypedSettingWithAServerIsWarnedAbout) {
    ASSERT_TRUE(startServer(demoSite()));

    const RunOutcome run = remote({"restartagent", "-m", "ORDERS", "-f"}, "", operatorLogin(),
                                  {{"ZEL_TRACEFILE", "/tmp/x"}});

    EXPECT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_THAT(run.err, StartsWith("zelcli: warning: ZEL_TRACEFILE ")) << describe(run);
    EXPECT_THAT(run.err, HasSubstr("ZEL_TRACE_FILE")) << describe(run);
    EXPECT_EQ(countLines(run.err), 1u) << describe(run);
    EXPECT_EQ(audit().size(), 1u);
}

TEST_F(E2eTest, JsonOutputSaysFirstThatTheEmbeddedServerAndWhichSiteAreUsed) {
    const std::string site = demoSitePath();
    for (const auto &args :
         {std::vector<std::string>{"--output", "json", "restartagent", "-m", "ORDERS", "-f"},
          {"--output", "json", "--server", "embedded:" + site, "restartagent", "-m", "ORDERS",
           "-f"}}) {
        const RunOutcome run = zelcli(args, baseEnvironment());

        ASSERT_EQ(run.exitCode, 0) << describe(run);
        nlohmann::json first;
        ASSERT_NO_THROW(first = firstJsonLine(run.out)) << describe(run);
        EXPECT_EQ(first["key"], "") << first.dump();
        EXPECT_THAT(first["text"].get<std::string>(), HasSubstr("embedded demo server"));
        ASSERT_TRUE(first["params"].is_array()) << first.dump();
        ASSERT_EQ(first["params"].size(), 2u) << first.dump();
        EXPECT_EQ(first["params"][0], "embedded");
        EXPECT_THAT(first["params"][1].get<std::string>(), HasSubstr("demo-site.json"));
    }
}

TEST_F(E2eTest, LocalRoadNeitherStartsNorAnnouncesAServer) {
    Environment env = baseEnvironment();
    env["ZEL_SEVRER"] = "http://127.0.0.1:7100";  // warned about only: no default is taken

    // TOLVENHOME unset: the type cannot be tried, which the plug-in says.
    const RunOutcome text = zelcli({"restartagent", "-t", "ux", "-f"}, env);
    EXPECT_EQ(text.exitCode, 9) << describe(text);
    EXPECT_THAT(text.err, HasSubstr("ZEL017E")) << describe(text);
    EXPECT_THAT(text.err, Not(HasSubstr("embedded"))) << describe(text);
    EXPECT_THAT(text.err, HasSubstr("warning: ZEL_SEVRER")) << describe(text);

    // A server configured but unusable (no user) is not looked at either.
    const RunOutcome json = zelcli(
        {"--output", "json", "--server", "http://127.0.0.1:9", "stopagent", "-t", "ux", "-f"},
        baseEnvironment());
    EXPECT_EQ(json.exitCode, 9) << describe(json);
    EXPECT_EQ(json.err, "") << describe(json);
    nlohmann::json first;
    ASSERT_NO_THROW(first = firstJsonLine(json.out)) << describe(json);
    EXPECT_EQ(first["key"], "007I") << describe(json);
}

}  // namespace
}  // namespace zel_e2e
