// The zelsim program's commands and their one-line errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "child_process.h"
#include "test_site.h"

namespace zelsim_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Counts newline characters, not pieces of text: "a\n" gives 1, and "a" without an end of line
// gives 0. A one-line error therefore has to end its line.
int lines(const std::string &text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Exit code 2 stands for a wrong command line, 1 for a file that was named properly but cannot be
// used.
TEST(ProgramOptions, BadOptionsAndSiteFilesGiveOneLineErrors) {
    TempDir dir;
    // A usable site, so that in the cases that pass it the option under test is the only thing
    // wrong.
    const std::string site = dir.write("site.json", testSiteJson());
    // Valid JSON whose hub is a number, so the refusal comes from the check of the content and not
    // from the parser.
    const std::string bad = dir.write("bad.json", "{\"hub\": 1}");
    struct Case {
        const char *what;
        std::vector<std::string> args;
        int exitCode;
        const char *reason;
    };
    // 3601 is one past the highest time taken. "2s" starts with a digit, so reading just the
    // leading number would wrongly accept it.
    const Case cases[] = {
        {"no command", {}, 2, "usage"},
        {"unknown command", {"launch"}, 2, "unknown command \"launch\""},
        {"serve without a site", {"serve"}, 2, "needs --site"},
        {"unknown option", {"serve", "--site", site, "--port", "1"}, 2, "unknown option --port"},
        {"option without value", {"serve", "--site"}, 2, "--site needs a value"},
        {"bad listen address", {"serve", "--site", site, "--listen", "nowhere"}, 2, "HOST:PORT"},
        {"bad port", {"serve", "--site", site, "--listen", "127.0.0.1:99999"}, 2, "port number"},
        {"not loopback",
         {"serve", "--site", site, "--listen", "192.0.2.1:8470"},
         2,
         "--allow-remote"},
        {"command time out of range",
         {"serve", "--site", site, "--command-seconds", "3601"},
         2,
         "--command-seconds wants a number of seconds from 0 to 3600"},
        {"restart time not a number",
         {"serve", "--site", site, "--restart-seconds", "2s"},
         2,
         "--restart-seconds wants a number of seconds"},
        {"missing site", {"serve", "--site", dir.file("none.json")}, 1, "cannot read site file"},
        {"bad site", {"serve", "--site", bad}, 1, "hub"},
        {"audit without db", {"audit"}, 2, "needs --db"},
        {"audit of a missing file",
         {"audit", "--db", dir.file("none.sqlite")},
         1,
         "cannot read state file"},
        {"hash-password with arguments", {"hash-password", "x"}, 2, "no arguments"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult run = runProgram(ZELSIM_PROGRAM, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_THAT(run.err, HasSubstr(c.reason));
        // Without a command the program prints its usage, which is held neither to the prefix nor
        // to one line.
        if (c.args.size() > 0) {
            EXPECT_THAT(run.err, StartsWith("zelsim: "));
            EXPECT_EQ(lines(run.err), 1) << run.err;
        }
    }
}

// The second command line names s.json, which this test never writes: help has to win before the
// site file is needed.
TEST(ProgramOptions, HelpAfterACommandShowsTheUsage) {
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"serve", "--help"}, {"serve", "--site", "s.json", "-h"}, {"audit", "--help"}}) {
        SCOPED_TRACE(args[0] + " " + args.back());
        const RunResult run = runProgram(ZELSIM_PROGRAM, args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_THAT(run.out, HasSubstr("zelsim serve --site SITE.json"));
        EXPECT_EQ(run.err, "");
    }
}

// The third argument of runProgram is what the program reads as its input.
TEST(ProgramOptions, HashPasswordPrintsAHashThatVerifies) {
    const RunResult run = runProgram(ZELSIM_PROGRAM, {"hash-password"}, "s3cret pass\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(lines(run.out), 1);
    // Drops the newline at the end, which is not part of the hash.
    const std::string hash = run.out.substr(0, run.out.size() - 1);
    // sodium_init gives 0 the first time, 1 when it was done before and -1 when it fails.
    ASSERT_GE(sodium_init(), 0);
    // 11 is the length of the password without its newline. With the newline, 12 bytes, the hash
    // must not verify, which shows that the end of the line was cut off before hashing.
    EXPECT_EQ(crypto_pwhash_str_verify(hash.c_str(), "s3cret pass", 11), 0);
    EXPECT_NE(crypto_pwhash_str_verify(hash.c_str(), "s3cret pass\n", 12), 0);
    // The password must not be echoed on either stream.
    EXPECT_THAT(run.out + run.err, ::testing::Not(HasSubstr("s3cret")));

    // A lone newline is an empty password once the end of the line is cut off.
    const RunResult empty = runProgram(ZELSIM_PROGRAM, {"hash-password"}, "\n");
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_THAT(empty.err, HasSubstr("empty password"));
}

TEST(ProgramOptions, ServeStopsCleanlyOnSigterm) {
    TempDir dir;
    dir.write("site.json", testSiteJson());
    ServerProcess server;
    // Ends the test if the server did not start, as neither its port nor its exit code would mean
    // anything.
    ASSERT_TRUE(server.start({"--site", dir.file("site.json")}));
    EXPECT_GT(server.port(), 0);
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace zelsim_test
