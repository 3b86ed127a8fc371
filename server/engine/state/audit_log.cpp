/*
 * Creates, fills and reads the tables of command outcomes and refusal counts. The writers use the
 * server's connection, where the tables live in the schema VXSRV, and open no transaction, so a
 * row is rolled back together with the caller's other work. The readers open the state file
 * directly and read-only, so their table names have no schema prefix, and they hand over one row
 * at a time. createAuditTable() must have succeeded before a writer can prepare its statement.
 */
#include "audit_log.h"

#include "engine/sqlite_util.h"

namespace zelsim {

namespace {

// An SQL expression, pasted into the statements so that SQLite evaluates it when the row is
// written. Bound as a parameter, it would be stored as this very text.
const char kNow[] = "strftime('%Y-%m-%dT%H:%M:%fZ','now')";

// The state file opened read-only for as long as it lives.
class ReadOnlyFile {
  public:
    // A failed open usually still yields a handle, which holds the message and must be closed too.
    // Without memory for one, db_ stays null and open() falls back on the result code.
    explicit ReadOnlyFile(const std::string &path) {
        rc_ = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
    }
    ~ReadOnlyFile() { sqlite3_close(db_); }
    ReadOnlyFile(const ReadOnlyFile &) = delete;
    ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;

    sqlite3 *db() const { return db_; }
    // Opens nothing itself: it reports how the constructor's attempt went, and has to be asked
    // before db() is used.
    bool open(const std::string &path, std::string *error) const {
        if (rc_ != SQLITE_OK) {
            *error = "cannot open state file " + path + ": " +
                     (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc_));
        }
        return rc_ == SQLITE_OK;
    }

  private:
    sqlite3 *db_ = nullptr;
    int rc_;
};

}  // namespace

// Rows of an earlier run are kept, and a file that has only AUDIT gains REFUSALS.
bool createAuditTable(sqlite3 *db, std::string *error) {
    return execSql(db,
                   "CREATE TABLE IF NOT EXISTS VXSRV.AUDIT("
                   "ID INTEGER PRIMARY KEY, TIME TEXT NOT NULL, USERNAME TEXT NOT NULL, "
                   "TARGETMSN TEXT NOT NULL, NODEID TEXT NOT NULL, PRODUCT TEXT NOT NULL, "
                   "COMMAND TEXT NOT NULL, RETVAL INTEGER NOT NULL, RETMSGID TEXT NOT NULL, "
                   "RETMSGPARM TEXT NOT NULL)",
                   error) &&
           execSql(db,
                   "CREATE TABLE IF NOT EXISTS VXSRV.REFUSALS("
                   "USERNAME TEXT PRIMARY KEY, REFUSED INTEGER NOT NULL, "
                   "UNAUDITED INTEGER NOT NULL, LAST TEXT NOT NULL)",
                   error);
}

// ID is left to SQLite, which normally gives one more than the largest, so sorting by ID reads the
// oldest first. The id and time in entry are ignored.
bool appendAudit(sqlite3 *db, const AuditEntry &entry, std::string *error) {
    const std::string sql = std::string(
                                "INSERT INTO VXSRV.AUDIT(TIME, USERNAME, TARGETMSN, NODEID, "
                                "PRODUCT, COMMAND, RETVAL, RETMSGID, RETMSGPARM) VALUES(") +
                            kNow + ", ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
    Statement insert(db, sql.c_str());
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

// The tally holds increments: a user stored with 10 refused and 4 unaudited who gets a tally of 3
// and 1 ends at 13 and 5. Writing the same tally twice would count it twice.
bool addRefusalCounts(sqlite3 *db, const RefusalTally &tally, std::string *error) {
    const std::string sql =
        std::string(
            "INSERT INTO VXSRV.REFUSALS(USERNAME, REFUSED, UNAUDITED, LAST) VALUES(?1, ?2, ?3, ") +
        kNow +
        ") ON CONFLICT(USERNAME) DO UPDATE SET REFUSED = REFUSED + excluded.REFUSED, "
        "UNAUDITED = UNAUDITED + excluded.UNAUDITED, LAST = excluded.LAST";
    Statement upsert(db, sql.c_str());
    upsert.bind(1, tally.user).bind(2, tally.refused).bind(3, tally.unaudited);
    if (upsert.step() != SQLITE_DONE) {
        *error = "cannot count the refusals: " + upsert.error();
        return false;
    }
    return true;
}

bool readAuditFile(const std::string &dbPath, const std::function<bool(const AuditEntry &)> &take,
                   std::string *error) {
    // Declared before the statement so that it is destroyed after it: sqlite3_close() does not
    // close a connection that still has unfinalised statements.
    const ReadOnlyFile file(dbPath);
    if (!file.open(dbPath, error)) {
        return false;
    }
    Statement select(file.db(),
                     "SELECT ID, TIME, USERNAME, TARGETMSN, NODEID, PRODUCT, COMMAND, RETVAL, "
                     "RETMSGID, RETMSGPARM FROM AUDIT ORDER BY ID");
    if (!select.ok()) {
        *error = "state file " + dbPath + " has no readable audit: " + select.error();
        return false;
    }
    int step;
    // Reused for each row, so take must copy what it wants to keep.
    AuditEntry entry;
    while ((step = select.step()) == SQLITE_ROW) {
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
        if (!take(entry)) {
            // Stopping early is the caller's choice and not an error.
            return true;
        }
    }
    // The loop also ends on an error, so false can follow after some rows were already handed
    // over.
    if (step != SQLITE_DONE) {
        *error = "cannot read the audit of " + dbPath + ": " + select.error();
        return false;
    }
    return true;
}

bool readRefusalCounts(const std::string &dbPath,
                       const std::function<bool(const RefusalCount &)> &take, std::string *error) {
    const ReadOnlyFile file(dbPath);
    if (!file.open(dbPath, error)) {
        return false;
    }
    // A state file from before the counts has none.
    Statement exists(file.db(),
                     "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'REFUSALS'");
    const int found = exists.step();
    if (found == SQLITE_DONE) {
        return true;
    }
    // Prepared after the lookup, because preparing against a missing table fails and a file
    // without counts would then look unreadable.
    Statement select(file.db(),
                     "SELECT USERNAME, REFUSED, UNAUDITED, LAST FROM REFUSALS ORDER BY USERNAME");
    if (found != SQLITE_ROW || !select.ok()) {
        *error = "state file " + dbPath + " has no readable refusal counts: " + select.error();
        return false;
    }
    int step;
    // Reused like the entry in readAuditFile(). USERNAME is the primary key, so no user comes
    // twice.
    RefusalCount count;
    while ((step = select.step()) == SQLITE_ROW) {
        count.user = select.text(0);
        count.refused = sqlite3_column_int64(select.get(), 1);
        count.unaudited = sqlite3_column_int64(select.get(), 2);
        count.last = select.text(3);
        if (!take(count)) {
            return true;
        }
    }
    if (step != SQLITE_DONE) {
        *error = "cannot read the refusal counts of " + dbPath + ": " + select.error();
        return false;
    }
    return true;
}

}  // namespace zelsim
