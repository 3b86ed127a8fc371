/*
 * Gives a test its own temporary directory, a server working in it and ways to run zelcli. SetUp
 * makes the directory, startServer writes the site file there and starts the server on it, and
 * TearDown stops the server before the directory is removed. For a remote run, remote adds the
 * login and the server's URL to baseEnvironment and the arguments, and zelcli passes them to
 * runChild. startServer has to come before remote and restartServer, which rely on the running
 * server and the site file.
 */
#include "e2e_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zel_e2e {

namespace {

constexpr int kZelcliTimeoutSeconds = 15;

}  // namespace

Login operatorLogin() {
    return {kOperatorUser, kOperatorPassword, true};
}

Login viewerLogin() {
    return {kViewerUser, kViewerPassword, true};
}

std::string describe(const RunOutcome &outcome) {
    return "exit " + std::to_string(outcome.exitCode) + (outcome.timedOut ? " (timed out)" : "") +
           "\n--- stdout:\n" + outcome.out + "\n--- stderr:\n" + outcome.err;
}

AuditRow succeeded(const std::string &target, const std::string &nodeId, const std::string &product,
                   const std::string &command) {
    // The user is fixed to the operator, so the row fits runs made with operatorLogin, not
    // viewerLogin.
    return {kOperatorUser, target, nodeId, product, command, 0, "ZCT000I"};
}

void E2eTest::SetUp() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/zel-e2e-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the real name. If it fails, dir_
    // stays empty and TearDown removes nothing.
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
    dbPath_ = path("state.sqlite");
}

void E2eTest::TearDown() {
    if (server_.running()) {
        // A server that no longer ends by SIGTERM is a fault of its own.
        EXPECT_EQ(server_.stop(), 0) << "zelsim did not stop cleanly on SIGTERM";
    }
    if (!dir_.empty()) {
        // With an error_code, remove_all reports a failure there instead of throwing out of
        // TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

std::string E2eTest::path(const std::string &name) const {
    return dir_ + "/" + name;
}

bool E2eTest::startServer(const nlohmann::json &site, const std::vector<std::string> &options) {
    const std::string sitePath = path("site.json");
    if (!writeSite(site, sitePath)) {
        ADD_FAILURE() << "cannot write " << sitePath;
        return false;
    }
    if (!server_.start(sitePath, dbPath_, options)) {
        ADD_FAILURE() << server_.error();
        return false;
    }
    return true;
}

Environment E2eTest::baseEnvironment() const {
    Environment env = sanitizerSettings();
    env["PATH"] = "/usr/bin:/bin";
    env["HOME"] = dir_;
    env["LC_ALL"] = "C";
    // Never the machine's own config file (the user's is below HOME).
    env["ZEL_SYSTEM_CONFIG"] = path("system-config.toml");
    return env;
}

RunOutcome E2eTest::zelcli(const std::vector<std::string> &args, const Environment &env,
                           const std::string &input) const {
    return runChild(ZEL_E2E_ZELCLI, args, env, input, kZelcliTimeoutSeconds);
}

// The same site file and database path are used again, but options once given to startServer are
// not. An unclean stop is recorded as a failure, and the start is still tried.
bool E2eTest::restartServer() {
    if (server_.stop() != 0) {
        ADD_FAILURE() << "zelsim did not stop cleanly on SIGTERM";
    }
    if (!server_.start(path("site.json"), dbPath_)) {
        ADD_FAILURE() << server_.error();
        return false;
    }
    return true;
}

Environment E2eTest::traceSettings() const {
    return {{"ZEL_TRACE", "0x01"}, {"ZEL_TRACE_FILE", path("trace.log")}};
}

// Gives an empty string when no trace file was written.
std::string E2eTest::traceText() const {
    std::ifstream in(path("trace.log"));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

RunOutcome E2eTest::remote(const std::vector<std::string> &args, const std::string &input,
                           const Login &login, const Environment &extra) const {
    Environment env = baseEnvironment();
    // insert keeps keys that exist, so extra can add variables but not replace PATH or HOME. The
    // login below is assigned and does replace what extra set.
    env.insert(extra.begin(), extra.end());
    env["ZEL_USER"] = login.user;
    if (login.viaFile) {
        // A file of its own for each run, so that runs made at the same time
        // never read a file another one is writing.
        static std::atomic<int> files{0};
        const std::string file = path("password-" + login.user + "-" + std::to_string(++files));
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || write(fd, login.password.data(), login.password.size()) !=
                          static_cast<ssize_t>(login.password.size())) {
            ADD_FAILURE() << "cannot write " << file;
        }
        if (fd >= 0) {
            close(fd);
        }
        env["ZEL_PASSWORD_FILE"] = file;
    } else {
        env["ZEL_PASSWORD"] = login.password;
    }
    // --server is a host option and has to stand before the command word, so it goes ahead of
    // args.
    std::vector<std::string> words = {"--server", server_.url()};
    words.insert(words.end(), args.begin(), args.end());
    return zelcli(words, env, input);
}

}  // namespace zel_e2e
