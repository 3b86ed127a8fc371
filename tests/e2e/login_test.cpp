// Who may act: a user without the agent-control permission, a wrong password
// (whose text must never be shown), and both ways of giving the password.
#include <gmock/gmock.h>

#include <sys/stat.h>

#include <fstream>

#include "e2e_fixture.h"

namespace zel_e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Each test starts a server on the demo site, asks the real client to restart ORDERS under one
// login, and judges the run by its exit code, its output and the audit rows. A run that is turned
// away must leave the audit empty, and the one good login must leave exactly one row. The password
// tests also search the output for the password's text.
const char *const kNotAllowed = "ZEL001E You may not control agents";

// A final newline adds no empty last element, because the loop stops once start reaches the size:
// "a\nb\n" gives two lines and empty text gives none. A blank line in the middle counts as an
// empty string.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

TEST_F(E2eTest, ViewerMayNotControlAgents) {
    ASSERT_TRUE(startServer(demoSite()));

    const RunOutcome run = remote({"restartagent", "-m", "ORDERS", "-f"}, "", viewerLogin());

    EXPECT_EQ(run.exitCode, 2) << describe(run);
    EXPECT_THAT(run.out + run.err, HasSubstr(kNotAllowed)) << describe(run);
    EXPECT_THAT(run.out, Not(HasSubstr("ZEL007I"))) << describe(run);
    EXPECT_THAT(audit(), IsEmpty());
}

TEST_F(E2eTest, PasswordFromTheEnvironmentLogsIn) {
    ASSERT_TRUE(startServer(demoSite()));
    Login login = operatorLogin();
    login.viaFile = false;

    const RunOutcome run = remote({"restartagent", "-m", "ORDERS", "-f"}, "", login);

    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_THAT(audit(), ElementsAre(succeeded("ORDERS", "db01:VQ", "DB", "RESTART")));
}

// The parameter becomes the last field of Login: true hands the password over in a file, false in
// the environment.
class WrongPassword : public E2eTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WrongPassword, FailsWithOneLineNamingTheServerAndNeverThePassword) {
    ASSERT_TRUE(startServer(demoSite()));
    const std::string secret = "Wr0ng-s3cret-pw";
    const Login login{kOperatorUser, secret, GetParam()};

    // Tracing is switched on so that the trace can be searched for the password as well.
    const RunOutcome run =
        remote({"restartagent", "-m", "ORDERS", "-f"}, "", login, traceSettings());

    EXPECT_NE(run.exitCode, 0) << describe(run);
    EXPECT_FALSE(run.timedOut);
    int reasons = 0;
    for (const std::string &line : lines(run.err)) {
        // rfind with position 0 tests for a prefix, so other lines on the error stream are not
        // counted as reasons.
        if (line.rfind("zelcli:", 0) == 0) {
            ++reasons;
            EXPECT_THAT(line, HasSubstr("127.0.0.1:" + std::to_string(server_.port())));
        }
    }
    EXPECT_EQ(reasons, 1) << describe(run);
    EXPECT_THAT(run.out, Not(HasSubstr(secret)));
    EXPECT_THAT(run.err, Not(HasSubstr(secret)));
    EXPECT_THAT(traceText(), Not(HasSubstr(secret)));
    EXPECT_THAT(audit(), IsEmpty());
}

TEST_F(E2eTest, PasswordFileReadableByOthersIsRefusedBeforeAnyRequest) {
    ASSERT_TRUE(startServer(demoSite()));
    const std::string file = path("shared-password");
    {
        // The inner block closes the stream, so the password is on disk before the client runs.
        std::ofstream out(file);
        out << kOperatorPassword;
    }
    // Sets the mode outright, whatever the umask left, so that group and others can read the file.
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    Environment env = baseEnvironment();
    env["ZEL_USER"] = kOperatorUser;
    env["ZEL_PASSWORD_FILE"] = file;

    const RunOutcome run =
        zelcli({"--server", server_.url(), "restartagent", "-m", "ORDERS", "-f"}, env);

    EXPECT_EQ(run.exitCode, 66) << describe(run);
    EXPECT_EQ(lines(run.err).size(), 1u) << describe(run);
    EXPECT_THAT(run.err, HasSubstr("chmod 600")) << describe(run);
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(kOperatorPassword)));
    EXPECT_THAT(audit(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Given, WrongPassword, ::testing::Bool(), [](const auto &info) {
    return info.param ? "InAFile" : "InTheEnvironment";
});

}  // namespace
}  // namespace zel_e2e
