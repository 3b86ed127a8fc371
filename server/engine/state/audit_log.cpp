#include "audit_log.h"

#include "engine/sqlite_util.h"

namespace zelsim {

bool createAuditTable(sqlite3 *db, std::string *error) {
    return execSql(db,
                   "CREATE TABLE IF NOT EXISTS VXSRV.AUDIT("
                   "ID INTEGER PRIMARY KEY, TIME TEXT NOT NULL, USERNAME TEXT NOT NULL, "
                   "TARGETMSN TEXT NOT NULL, NODEID TEXT NOT NULL, PRODUCT TEXT NOT NULL, "
                   "COMMAND TEXT NOT NULL, RETVAL INTEGER NOT NULL, RETMSGID TEXT NOT NULL, "
                   "RETMSGPARM TEXT NOT NULL)",
                   error);
}

bool appendAudit(sqlite3 *db, const AuditEntry &entry, std::string *error) {
    Statement insert(db,
                     "INSERT INTO VXSRV.AUDIT(TIME, USERNAME, TARGETMSN, NODEID, PRODUCT, "
                     "COMMAND, RETVAL, RETMSGID, RETMSGPARM) VALUES("
                     "strftime('%Y-%m-%dT%H:%M:%fZ','now'), ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    insert.bind(1, entry.user)
        .bind(2, entry.target)
        .bind(3, entry.node)
        .bind(4, entry.product)
        .bind(5, entry.command)
        .bind(6, static_cast<long long>(entry.retval))
        .bind(7, entry.msgId)
        .bind(8, entry.msgParm);
    if (insert.step() != SQLITE_DONE) {
        *error = "cannot write the audit: " + insert.error();
        return false;
    }
    return true;
}

bool readAuditFile(const std::string &dbPath, std::vector<AuditEntry> *entries,
                   std::string *error) {
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    struct Closer {
        sqlite3 *db;
        ~Closer() { sqlite3_close(db); }
    } closer{db};
    if (rc != SQLITE_OK) {
        *error = "cannot open state file " + dbPath + ": " +
                 (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        return false;
    }
    Statement select(db,
                     "SELECT ID, TIME, USERNAME, TARGETMSN, NODEID, PRODUCT, COMMAND, RETVAL, "
                     "RETMSGID, RETMSGPARM FROM AUDIT ORDER BY ID");
    if (!select.ok()) {
        *error = "state file " + dbPath + " has no readable audit: " + select.error();
        return false;
    }
    int step;
    while ((step = select.step()) == SQLITE_ROW) {
        AuditEntry entry;
        entry.id = sqlite3_column_int64(select.get(), 0);
        entry.time = select.text(1);
        entry.user = select.text(2);
        entry.target = select.text(3);
        entry.node = select.text(4);
        entry.product = select.text(5);
        entry.command = select.text(6);
        entry.retval = sqlite3_column_int(select.get(), 7);
        entry.msgId = select.text(8);
        entry.msgParm = select.text(9);
        entries->push_back(std::move(entry));
    }
    if (step != SQLITE_DONE) {
        *error = "cannot read the audit of " + dbPath + ": " + select.error();
        return false;
    }
    return true;
}

}  // namespace zelsim
