// The server's SQLite state: the database VXSRV (the node rows behind
// VXSRV.INODESTS, and the audit) and a small pool of connections to it, each
// set up alike: the deployment table ZEL.ZELDPLY in a schema of its own, the
// server's functions, the limits, and its own statement guard (installed
// last) and command runner.
//
// Statements on different connections run side by side: VXSRV is in WAL
// journal mode, where readers never wait for a writer nor a writer for
// readers, and writers (deployments, audit rows) take turns on SQLite's own
// write lock, waiting for it within their statement's deadline. With --db,
// VXSRV is the state file. Without, it is a file of its own in a private
// directory under $TMPDIR (or /tmp), never synced and removed when the store
// closes; where no such directory can be made, one connection keeps VXSRV in
// its memory and serves every request. Not a memory database shared between
// connections: SQLite's shared cache locks whole tables and serialises the
// connections' statements again, and its memdb VFS makes readers wait for a
// writer and a writer's commit for every reader.
#ifndef ZELSIM_STATE_STORE_H
#define ZELSIM_STATE_STORE_H

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "agent_commands.h"
#include "engine/site/site.h"
#include "engine/statements/statement_guard.h"
#include "refusal_ledger.h"

namespace zelsim {

// One connection of the pool, with the guard and the runner that serve its
// statements. Used by one request at a time.
class StoreConnection {
  public:
    StoreConnection(const Site &site, RefusalLedger &refusals, Downtimes *downtimes)
        : runner_(site, guard_, refusals, downtimes), downtimes_(downtimes) {}
    ~StoreConnection() { sqlite3_close(db_); }  // before the guard and runner go
    StoreConnection(const StoreConnection &) = delete;
    StoreConnection &operator=(const StoreConnection &) = delete;

    sqlite3 *db() const { return db_; }
    StatementGuard &guard() { return guard_; }
    CommandRunner &runner() { return runner_; }

  private:
    friend class StateStore;
    static int waitWhileBusy(void *self, int attempts) noexcept;

    StatementGuard guard_;
    CommandRunner runner_;
    Downtimes *downtimes_;
    sqlite3 *db_ = nullptr;
    std::chrono::steady_clock::time_point busySince_;
};

class StateStore {
  public:
    // limits: what the audit keeps of refusals (refusal_ledger.h).
    explicit StateStore(const AuditLimits &limits = AuditLimits()) : refusals_(limits) {}
    ~StateStore();
    StateStore(const StateStore &) = delete;
    StateStore &operator=(const StateStore &) = delete;

    // Opens a fresh state loaded from the site (dbPath empty), or the state
    // file dbPath, loading the site into it when it is new, with up to
    // `connections` connections (one when the file cannot be in WAL mode). A
    // state file made from a site with other nodes is refused. The site and
    // the downtimes (null: the site's times are not kept) must outlive this
    // store.
    bool open(const Site &site, const std::string &dbPath, size_t connections, std::string *error,
              Downtimes *downtimes = nullptr);

    size_t size() const { return connections_.size(); }
    StoreConnection &connection(size_t index) { return *connections_[index]; }

  private:
    bool openConnection(const Site &site, const std::string &dbPath, const std::string &file,
                        bool first, Downtimes *downtimes, std::string *error);
    bool prepareStateFile(sqlite3 *db, const Site &site, const std::string &dbPath,
                          std::string *error);
    bool makePrivateFile(std::string *file);
    void removePrivateFile();

    RefusalLedger refusals_;  // shared by the connections' runners
    std::vector<std::unique_ptr<StoreConnection>> connections_;
    bool wal_ = false;
    std::string privateDir_;  // the in-memory mode's directory; empty otherwise
};

}  // namespace zelsim

#endif
