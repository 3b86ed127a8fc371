#include "state_store.h"

#include "audit_log.h"
#include "deploy_table.h"
#include "like_function.h"
#include "node_rows.h"
#include "node_table.h"
#include "sqlite_util.h"

namespace zelsim {

namespace {

// Bumped when the layout of a state file changes. 2: the node rows are kept in
// ZELSIM_NODES with their host keys, and INODESTS is the table over them.
const char kStateFormat[] = "2";
// The first layout, with the node rows in a plain INODESTS; brought to the
// current one when opened.
const char kFirstStateFormat[] = "1";

// Largest text or blob a statement may make, and longest statement accepted.
constexpr int kValueLimit = 1 << 20;
constexpr int kStatementLimit = 64 * 1024;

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

}  // namespace

StateStore::~StateStore() {
    sqlite3_close(db_);
}

bool StateStore::loadSite(const Site &site, std::string *error) {
    if (!execSql(db_, "CREATE TABLE VXSRV.ZELSIM_STATE(KEY TEXT PRIMARY KEY, VALUE TEXT NOT NULL)",
                 error) ||
        !createNodeTables(db_, siteNodeRows(site), error) || !createAuditTable(db_, error)) {
        return false;
    }
    Statement state(db_,
                    "INSERT INTO VXSRV.ZELSIM_STATE(KEY, VALUE) VALUES('format', ?1), "
                    "('site_nodes', ?2)");
    state.bind(1, std::string(kStateFormat)).bind(2, site.nodesFingerprint);
    if (state.step() != SQLITE_DONE) {
        *error = state.error();
        return false;
    }
    return true;
}

bool StateStore::useStateFile(const Site &site, const std::vector<std::string> &tables,
                              std::string *reason) {
    bool ours = false;
    for (const std::string &name : tables) {
        ours = ours || name == "ZELSIM_STATE";
    }
    if (!ours) {
        *reason = "it holds tables that are not a zelsim state; give --db a new file";
        return false;
    }
    const std::string format = stateValue(db_, "format");
    if (format != kStateFormat && format != kFirstStateFormat) {
        *reason = "it was written by another version of zelsim; give --db a new file";
        return false;
    }
    if (stateValue(db_, "site_nodes") != site.nodesFingerprint) {
        *reason =
            "it was made from a site with other nodes; remove it to start afresh from this "
            "site, or give --db another file";
        return false;
    }
    if (format == kFirstStateFormat) {
        // The node rows, their online states and the audit are kept.
        Statement mark(db_, "UPDATE VXSRV.ZELSIM_STATE SET VALUE = ?1 WHERE KEY = 'format'");
        mark.bind(1, std::string(kStateFormat));
        if (!upgradeNodeTables(db_, reason)) {
            *reason = "cannot bring it to this version's layout: " + *reason;
            return false;
        }
        if (mark.step() != SQLITE_DONE) {
            *reason = mark.error();
            return false;
        }
    }
    if (schemaSql(db_, "INODESTS") != kNodeTableSchemaSql) {
        *reason = "its VXSRV.INODESTS was not made by zelsim; give --db a new file";
        return false;
    }
    // State files of this format always have the audit; make sure anyway.
    return createAuditTable(db_, reason);
}

bool StateStore::prepareStateFile(const Site &site, const std::string &dbPath, std::string *error) {
    std::string reason;
    if (!execSql(db_, "BEGIN IMMEDIATE", &reason)) {
        *error = "cannot use state file " + dbPath + ": " + reason;
        return false;
    }
    std::vector<std::string> names;
    bool ok = tableNames(db_, &names, &reason);
    if (ok && names.empty()) {
        ok = loadSite(site, &reason);
    } else if (ok) {
        ok = useStateFile(site, names, &reason);
    }
    if (!ok) {
        execSql(db_, "ROLLBACK", &reason);
        *error = "cannot use state file " + dbPath + ": " + reason;
        return false;
    }
    if (!execSql(db_, "COMMIT", &reason)) {
        *error = "cannot write state file " + dbPath + ": " + reason;
        return false;
    }
    return true;
}

bool StateStore::open(const Site &site, const std::string &dbPath, CommandRunner *runner,
                      StatementGuard *guard, std::string *error) {
    if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        *error = "cannot open the server's database: " +
                 std::string(db_ ? sqlite3_errmsg(db_) : "out of memory");
        return false;
    }
    // A state file is data, never code: no triggers or views from it run with
    // trust, and no statement may corrupt it.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_busy_timeout(db_, 5000);
    std::string reason;
    // A path that looks like a URI is still a path.
    const std::string file = dbPath.empty()                  ? std::string(":memory:")
                             : dbPath.rfind("file:", 0) == 0 ? "./" + dbPath
                                                             : dbPath;
    if (!attach(db_, file, "VXSRV", &reason)) {
        *error = "cannot open state file " + dbPath + ": " + reason;
        return false;
    }
    if (!attach(db_, ":memory:", "ZEL", &reason)) {
        *error = "cannot set up the deployment schema: " + reason;
        return false;
    }
    if (!installNodeTable(db_, *guard, &reason)) {
        *error = "cannot set up VXSRV.INODESTS: " + reason;
        return false;
    }
    if (dbPath.empty()) {
        // One transaction for the whole site: no commit per row.
        if (!execSql(db_, "BEGIN", &reason) || !loadSite(site, &reason) ||
            !execSql(db_, "COMMIT", &reason)) {
            std::string ignored;
            execSql(db_, "ROLLBACK", &ignored);
            *error = "cannot load the site: " + reason;
            return false;
        }
    } else if (!prepareStateFile(site, dbPath, error)) {
        return false;
    }
    runner->attach(db_);
    if (installLikeFunction(db_) != SQLITE_OK) {
        *error = std::string("cannot install the server's LIKE: ") + sqlite3_errmsg(db_);
        return false;
    }
    if (!installDeployTable(db_, runner, &reason)) {
        *error = "cannot set up ZEL.ZELDPLY: " + reason;
        return false;
    }
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, kValueLimit);
    sqlite3_limit(db_, SQLITE_LIMIT_SQL_LENGTH, kStatementLimit);
    sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 2);
    guard->install(db_);
    return true;
}

}  // namespace zelsim
