#include "state_store.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "audit_log.h"
#include "engine/site/node_rows.h"
#include "engine/sqlite_util.h"
#include "engine/statements/statement_budget.h"
#include "engine/tables/deploy_table.h"
#include "engine/tables/like_function.h"
#include "engine/tables/node_table.h"
#include "engine/tables/text_functions.h"

namespace zelsim {

namespace {

// Bumped when the layout of a state file changes. 2: the node rows are kept in
// ZELSIM_NODES with their host keys, and INODESTS is the table over them.
const char kStateFormat[] = "2";
// The first layout, with the node rows in a plain INODESTS; brought to the
// current one when opened.
const char kFirstStateFormat[] = "1";

// The table of the state's own values (its format, the site's fingerprint).
const char kStateTableSql[] =
    "CREATE TABLE VXSRV.ZELSIM_STATE(KEY TEXT PRIMARY KEY, VALUE TEXT NOT NULL)";

// Largest text or blob a statement may make, and longest statement accepted.
constexpr int kValueLimit = 1 << 20;
constexpr int kStatementLimit = 64 * 1024;

// How long the server's own writes outside a client statement (loading the
// site, auditing a refused request) wait for another writer.
constexpr std::chrono::milliseconds kBusyWaitOutsideStatements{5000};

// The in-memory mode's database in its private directory, and the files
// SQLite keeps beside it.
const char kPrivateFileName[] = "state.sqlite";
const char *const kPrivateFileSuffixes[] = {"", "-wal", "-shm", "-journal"};

bool attach(sqlite3 *db, const std::string &file, const char *schema, std::string *error) {
    const std::string sql = std::string("ATTACH DATABASE ?1 AS ") + schema;
    Statement statement(db, sql.c_str());
    statement.bind(1, file);
    if (statement.step() != SQLITE_DONE) {
        *error = statement.error();
        return false;
    }
    return true;
}

// Tables in the VXSRV schema, other than SQLite's own.
bool tableNames(sqlite3 *db, std::vector<std::string> *names, std::string *error) {
    Statement list(db,
                   "SELECT name FROM VXSRV.sqlite_schema WHERE type = 'table' "
                   "AND substr(name, 1, 7) <> 'sqlite_'");
    int step;
    while ((step = list.step()) == SQLITE_ROW) {
        names->push_back(list.text(0));
    }
    if (step != SQLITE_DONE) {
        *error = list.error();
        return false;
    }
    return true;
}

std::string stateValue(sqlite3 *db, const char *key) {
    Statement read(db, "SELECT VALUE FROM VXSRV.ZELSIM_STATE WHERE KEY = ?1");
    read.bind(1, std::string(key));
    return read.step() == SQLITE_ROW ? read.text(0) : std::string();
}

// The SQL that VXSRV's schema keeps for an object; empty when there is none.
std::string schemaSql(sqlite3 *db, const char *name) {
    Statement read(db, "SELECT sql FROM VXSRV.sqlite_schema WHERE name = ?1");
    read.bind(1, std::string(name));
    return read.step() == SQLITE_ROW ? read.text(0) : std::string();
}

bool loadSite(sqlite3 *db, const Site &site, std::string *error) {
    if (!execSql(db, kStateTableSql, error) || !createNodeTables(db, siteNodeRows(site), error) ||
        !createAuditTable(db, error)) {
        return false;
    }
    Statement state(db,
                    "INSERT INTO VXSRV.ZELSIM_STATE(KEY, VALUE) VALUES('format', ?1), "
                    "('site_nodes', ?2)");
    state.bind(1, std::string(kStateFormat)).bind(2, site.nodesFingerprint);
    if (state.step() != SQLITE_DONE) {
        *error = state.error();
        return false;
    }
    return true;
}

// The columns of VXSRV.table (name, type, NOT NULL, place in the key), one
// line each; empty when there is no such table.
std::string layoutOf(sqlite3 *db, const char *table) {
    Statement columns(db, "SELECT name, type, \"notnull\", pk FROM pragma_table_info(?1, 'VXSRV')");
    columns.bind(1, std::string(table));
    std::string layout;
    while (columns.step() == SQLITE_ROW) {
        layout += columns.text(0) + " " + columns.text(1) + " " + columns.text(2) + " " +
                  columns.text(3) + "\n";
    }
    return layout;
}

// Whether the state's values, the stored node rows and the audit have the
// columns zelsim gives them (as a fresh state of its own has them): the
// server reads and writes them, and zelsim audit reads the audit in the
// order of its ids.
bool sameLayout(sqlite3 *db, std::string *reason) {
    sqlite3 *fresh = nullptr;
    std::string error;
    const bool made =
        sqlite3_open_v2(":memory:", &fresh, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        execSql(fresh, "ATTACH DATABASE ':memory:' AS VXSRV", &error) &&
        execSql(fresh, kStateTableSql, &error) && execSql(fresh, kStoredNodeTableSql, &error) &&
        createAuditTable(fresh, &error);
    bool same = made;
    for (const char *table : {"ZELSIM_STATE", "ZELSIM_NODES", "AUDIT"}) {
        if (same && layoutOf(db, table) != layoutOf(fresh, table)) {
            *reason = std::string("its VXSRV.") + table +
                      " has other columns than zelsim gives it; give --db a new file";
            same = false;
        }
    }
    sqlite3_close(fresh);
    if (!made) {
        *reason = "cannot compare it with a state of this version: " + error;
    }
    return same;
}

bool useStateFile(sqlite3 *db, const Site &site, const std::vector<std::string> &tables,
                  std::string *reason) {
    bool ours = false;
    for (const std::string &name : tables) {
        ours = ours || name == "ZELSIM_STATE";
    }
    if (!ours) {
        *reason = "it holds tables that are not a zelsim state; give --db a new file";
        return false;
    }
    // A trigger or view would run inside the server's own statements (a
    // command's update and its audit row among them): zelsim makes none.
    Statement code(db, "SELECT name FROM VXSRV.sqlite_schema WHERE type IN ('trigger', 'view')");
    if (code.step() != SQLITE_DONE) {
        *reason = "it holds triggers or views (" + code.text(0) +
                  "), which zelsim never makes; give --db a new file";
        return false;
    }
    const std::string format = stateValue(db, "format");
    if (format != kStateFormat && format != kFirstStateFormat) {
        *reason = "it was written by another version of zelsim; give --db a new file";
        return false;
    }
    if (stateValue(db, "site_nodes") != site.nodesFingerprint) {
        *reason =
            "it was made from a site with other nodes; remove it to start afresh from this "
            "site, or give --db another file";
        return false;
    }
    if (format == kFirstStateFormat) {
        // The node rows, their online states and the audit are kept.
        Statement mark(db, "UPDATE VXSRV.ZELSIM_STATE SET VALUE = ?1 WHERE KEY = 'format'");
        mark.bind(1, std::string(kStateFormat));
        if (!upgradeNodeTables(db, reason)) {
            *reason = "cannot bring it to this version's layout: " + *reason;
            return false;
        }
        if (mark.step() != SQLITE_DONE) {
            *reason = mark.error();
            return false;
        }
    }
    if (schemaSql(db, "INODESTS") != kNodeTableSchemaSql) {
        *reason = "its VXSRV.INODESTS was not made by zelsim; give --db a new file";
        return false;
    }
    if (!addMissingNodeIndexes(db, reason)) {
        *reason = "cannot index its node rows: " + *reason;
        return false;
    }
    // State files of this format always have the audit; make sure anyway.
    if (!createAuditTable(db, reason)) {
        return false;
    }
    return sameLayout(db, reason);
}

// Sets VXSRV's journal mode to WAL; false with *error only when the
// statement fails. *wal tells whether the file took it (some file systems
// cannot share the memory WAL needs).
bool useWal(sqlite3 *db, bool *wal, std::string *error) {
    Statement mode(db, "PRAGMA VXSRV.journal_mode = WAL");
    if (mode.step() != SQLITE_ROW) {
        *error = mode.error();
        return false;
    }
    *wal = strcasecmp(mode.text(0).c_str(), "wal") == 0;
    return true;
}

}  // namespace

int StoreConnection::waitWhileBusy(void *self, int attempts) noexcept {
    auto *connection = static_cast<StoreConnection *>(self);
    const auto now = std::chrono::steady_clock::now();
    if (attempts == 0) {
        connection->busySince_ = now;
    }
    // A client statement waits within its deadline; it then fails as one
    // that ran too long, with nothing changed.
    StatementBudget *budget = StatementBudget::current();
    if (budget ? budget->expired() : now - connection->busySince_ >= kBusyWaitOutsideStatements) {
        return 0;
    }
    // A deployment holds the write lock for well under a millisecond.
    std::this_thread::sleep_for(std::chrono::microseconds(attempts < 20 ? 100 : 1000));
    return 1;
}

StateStore::~StateStore() {
    // The refusals counted since they were last written.
    if (!connections_.empty() && connections_.front()->db()) {
        connections_.front()->runner().writeRefusalCounts(true);
    }
    connections_.clear();
    removePrivateFile();
}

bool StateStore::prepareStateFile(sqlite3 *db, const Site &site, const std::string &dbPath,
                                  std::string *error) {
    std::string reason;
    if (!execSql(db, "BEGIN IMMEDIATE", &reason)) {
        *error = "cannot use state file " + dbPath + ": " + reason;
        return false;
    }
    std::vector<std::string> names;
    bool ok = tableNames(db, &names, &reason);
    if (ok && names.empty()) {
        ok = loadSite(db, site, &reason);
    } else if (ok) {
        ok = useStateFile(db, site, names, &reason);
    }
    if (!ok) {
        execSql(db, "ROLLBACK", &reason);
        *error = "cannot use state file " + dbPath + ": " + reason;
        return false;
    }
    if (!execSql(db, "COMMIT", &reason)) {
        *error = "cannot write state file " + dbPath + ": " + reason;
        return false;
    }
    return true;
}

bool StateStore::makePrivateFile(std::string *file) {
    const char *temp = std::getenv("TMPDIR");
    std::string name = std::string(temp && *temp ? temp : "/tmp") + "/zelsim-XXXXXX";
    if (!mkdtemp(&name[0])) {
        return false;
    }
    privateDir_ = name;
    *file = privateDir_ + "/" + kPrivateFileName;
    return true;
}

void StateStore::removePrivateFile() {
    if (privateDir_.empty()) {
        return;
    }
    for (const char *suffix : kPrivateFileSuffixes) {
        unlink((privateDir_ + "/" + kPrivateFileName + suffix).c_str());
    }
    rmdir(privateDir_.c_str());
    privateDir_.clear();
}

bool StateStore::openConnection(const Site &site, const std::string &dbPath,
                                const std::string &file, bool first, Downtimes *downtimes,
                                std::string *error) {
    connections_.push_back(std::make_unique<StoreConnection>(site, refusals_, downtimes));
    StoreConnection &connection = *connections_.back();
    if (sqlite3_open_v2(":memory:", &connection.db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        *error = "cannot open the server's database: " +
                 std::string(connection.db_ ? sqlite3_errmsg(connection.db_) : "out of memory");
        return false;
    }
    sqlite3 *db = connection.db_;
    // A state file is data, never code: no triggers or views from it run with
    // trust, and no statement may corrupt it.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_busy_handler(db, &StoreConnection::waitWhileBusy, &connection);
    std::string reason;
    if (!attach(db, file, "VXSRV", &reason) ||
        // The in-memory mode's file is thrown away at close: never synced.
        (!privateDir_.empty() && !execSql(db, "PRAGMA VXSRV.synchronous = OFF", &reason)) ||
        (first && !useWal(db, &wal_, &reason)) ||
        // The write-ahead log is cut back to this after each checkpoint.
        !execSql(db, "PRAGMA VXSRV.journal_size_limit = 16777216", &reason)) {
        *error = (dbPath.empty() ? std::string("cannot open the in-memory state: ")
                                 : "cannot open state file " + dbPath + ": ") +
                 reason;
        return false;
    }
    if (!attach(db, ":memory:", "ZEL", &reason)) {
        *error = "cannot set up the deployment schema: " + reason;
        return false;
    }
    if (!installNodeTable(db, connection.guard_, connection.downtimes_, &connection.nodeReads_,
                          &reason)) {
        *error = "cannot set up VXSRV.INODESTS: " + reason;
        return false;
    }
    if (first && dbPath.empty()) {
        // One transaction for the whole site: no commit per row.
        if (!execSql(db, "BEGIN", &reason) || !loadSite(db, site, &reason) ||
            !execSql(db, "COMMIT", &reason)) {
            std::string ignored;
            execSql(db, "ROLLBACK", &ignored);
            *error = "cannot load the site: " + reason;
            return false;
        }
    } else if (first && !prepareStateFile(db, site, dbPath, error)) {
        return false;
    }
    connection.runner_.attach(db);
    if (installLikeFunction(db) != SQLITE_OK) {
        *error = std::string("cannot install the server's LIKE: ") + sqlite3_errmsg(db);
        return false;
    }
    if (!installDeployTable(db, &connection.runner_, &reason)) {
        *error = "cannot set up ZEL.ZELDPLY: " + reason;
        return false;
    }
    if (installTextFunctions(db) != SQLITE_OK) {
        *error = "cannot install the server's text functions";
        return false;
    }
    // Sorts and temporary tables in memory, within SQLite's heap limit.
    if (!execSql(db, "PRAGMA temp_store = MEMORY", error)) {
        return false;
    }
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kValueLimit);
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, kStatementLimit);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 2);
    connection.guard_.install(db);
    return true;
}

bool StateStore::open(const Site &site, const std::string &dbPath, size_t connections,
                      std::string *error, Downtimes *downtimes) {
    std::string file;
    if (dbPath.empty()) {
        // Without a directory of its own, the state is kept in the first
        // connection's memory, and that connection serves every request.
        if (!makePrivateFile(&file)) {
            file = ":memory:";
        }
    } else {
        // A path that looks like a URI is still a path.
        file = dbPath.rfind("file:", 0) == 0 ? "./" + dbPath : dbPath;
    }
    if (!openConnection(site, dbPath, file, true, downtimes, error)) {
        return false;
    }
    // Without WAL a writer's commit would wait for every reader: one connection.
    for (size_t i = 1; wal_ && i < connections; ++i) {
        if (!openConnection(site, dbPath, file, false, downtimes, error)) {
            return false;
        }
    }
    return true;
}

}  // namespace zelsim
