// The fixture of the end-to-end tests: a temporary folder of its own, a zelsim
// server started from a site the test gives (its state file in that folder),
// and zelcli run against it with a login, answers on standard input and a
// clean environment. The server is stopped and the folder removed at the end.
#ifndef ZEL_E2E_E2E_FIXTURE_H
#define ZEL_E2E_E2E_FIXTURE_H

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_run.h"
#include "sim_server.h"
#include "site_builder.h"
#include "state_reader.h"

namespace zel_e2e {

// How zelcli gets its login.
struct Login {
    std::string user;
    std::string password;
    bool viaFile = true;  // ZEL_PASSWORD_FILE (mode 0600), else ZEL_PASSWORD
};

Login operatorLogin();
Login viewerLogin();

// Exit status and both outputs, for the message of a failed assertion.
std::string describe(const RunOutcome &outcome);

// Audit rows of successful commands by operator.
AuditRow succeeded(const std::string &target, const std::string &nodeId, const std::string &product,
                   const std::string &command);

class E2eTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A path inside the test's own folder.
    std::string path(const std::string &name) const;

    // Writes site to the test's folder and serves it (with zelsim serve's
    // options given); false (with the reason added as a test failure) when
    // the server does not come up.
    bool startServer(const nlohmann::json &site, const std::vector<std::string> &options = {});
    // Stops the server and serves the same site and state file again.
    bool restartServer();
    std::vector<AuditRow> audit() const { return readAudit(dbPath_); }
    std::vector<std::string> nodeRows() const { return readNodeRows(dbPath_); }
    std::map<std::string, std::string> onlineStates() const { return readOnlineStates(dbPath_); }

    // The environment every zelcli run starts from: PATH, HOME (the test's
    // folder), the test's own sanitizer settings, nothing of the zel settings
    // but ZEL_SYSTEM_CONFIG, which names a file of the test's folder.
    Environment baseEnvironment() const;

    // zelcli ARGS with env as its whole environment.
    RunOutcome zelcli(const std::vector<std::string> &args, const Environment &env,
                      const std::string &input = "") const;
    // zelcli --server URL ARGS against the test's server, logged in as login;
    // extra settings are added to the environment.
    RunOutcome remote(const std::vector<std::string> &args, const std::string &input = "",
                      const Login &login = operatorLogin(), const Environment &extra = {}) const;

    // Settings that make zelcli write its detail trace to a file of the test's
    // folder, and that file's text.
    Environment traceSettings() const;
    std::string traceText() const;

    SimServer server_;
    std::string dir_;
    std::string dbPath_;
};

}  // namespace zel_e2e

#endif
