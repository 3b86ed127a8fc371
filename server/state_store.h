// The server's SQLite state: one connection with the schemas VXSRV (the
// node-status table VXSRV.INODESTS and the audit, in memory or in the state
// file) and ZEL (the deployment table ZEL.ZELDPLY), the server's LIKE, and the
// statement guard installed last.
#ifndef ZELSIM_STATE_STORE_H
#define ZELSIM_STATE_STORE_H

#include <sqlite3.h>

#include <string>
#include <vector>

#include "agent_commands.h"
#include "site.h"
#include "statement_guard.h"

namespace zelsim {

class StateStore {
  public:
    StateStore() = default;
    ~StateStore();
    StateStore(const StateStore &) = delete;
    StateStore &operator=(const StateStore &) = delete;

    // Opens a fresh in-memory state loaded from the site (dbPath empty), or the
    // state file dbPath, loading the site into it when it is new. A state file
    // made from a site with other nodes is refused. runner and guard must
    // outlive this store.
    bool open(const Site &site, const std::string &dbPath, CommandRunner *runner,
              StatementGuard *guard, std::string *error);

    sqlite3 *db() const { return db_; }

  private:
    bool prepareStateFile(const Site &site, const std::string &dbPath, std::string *error);
    bool loadSite(const Site &site, std::string *error);
    bool useStateFile(const Site &site, const std::vector<std::string> &tables,
                      std::string *reason);

    sqlite3 *db_ = nullptr;
};

}  // namespace zelsim

#endif
