// Test fixtures for the simulated server: a temporary directory, a small
// site with cheap password hashes, and SOAP envelopes as the host sends them.
#ifndef ZELSIM_TEST_SITE_H
#define ZELSIM_TEST_SITE_H

#include <memory>
#include <string>
#include <vector>

#include "engine/zelsim_engine.h"

namespace zelsim_test {

// A directory that is removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    std::string write(const std::string &name, const std::string &content) const;

  private:
    std::string path_;
};

// A password hash at libsodium's lowest cost, so that tests log in quickly.
std::string quickHash(const std::string &password);

// Passwords of the test site's users.
inline const char kOperatorPassword[] = "op-secret";
inline const char kViewerPassword[] = "view-secret";

// The test site (hostaddr_form "text" or "element"):
//   db01   db01:VQ online; db01:DB online, managing ORDERS, BILLING, ARCHIVE (offline)
//   web01  web01:VQ online; web01:HW online, marked to fail RESTART
//   app02  app02:WQ offline; app02:AP online
//   db_1   db_1:JQ online; O'Neil&Co:AP online
//   dbx1   dbx1:JQ online; dbx1:AP offline
//   users  operator (agent-control), viewer (no permission)
std::string testSiteJson(const std::string &hostaddrForm = "text");

// The plug-in's rule for values in statements: quotes doubled, and '&', '<'
// and '>' written as XML character entities.
std::string pluginValue(const std::string &raw);

// The deployment statement as the plug-in builds it (values in raw form).
std::string deployStatement(const std::string &target, const std::string &node,
                            const std::string &product, const std::string &command);

// SOAP envelopes; the statement goes in unchanged, as the host inserts it.
std::string selectEnvelope(const std::string &statementAsSent);
std::string authorizeEnvelope(const std::string &permission);

// Opens an engine on the test site in dir (state file "state.sqlite" unless
// dbName is empty); fails the test when it cannot.
std::unique_ptr<zelsim::Engine> openTestEngine(const TempDir &dir,
                                               const std::string &hostaddrForm = "text",
                                               const std::string &dbName = "state.sqlite");

struct AuditRow {
    std::string user, target, node, product, command;
    int retval;
    std::string msgId, msgParm;
};

// The audit of a state file, read with SQLite directly.
std::vector<AuditRow> readAudit(const std::string &dbPath);

}  // namespace zelsim_test

#endif
