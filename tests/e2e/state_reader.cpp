#include "state_reader.h"

#include <sqlite3.h>

#include <functional>
#include <stdexcept>

namespace zel_e2e {

namespace {

std::string column(sqlite3_stmt *statement, int index) {
    const unsigned char *text = sqlite3_column_text(statement, index);
    return text ? reinterpret_cast<const char *>(text) : "";
}

void query(const std::string &dbPath, const char *sql,
           const std::function<void(sqlite3_stmt *)> &onRow) {
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        const std::string why = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + dbPath + ": " + why);
    }
    sqlite3_busy_timeout(db, 3000);
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        const std::string why = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("cannot read " + dbPath + ": " + why);
    }
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        onRow(statement);
    }
    const std::string why = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (step != SQLITE_DONE) {
        throw std::runtime_error("cannot read " + dbPath + ": " + why);
    }
}

}  // namespace

bool AuditRow::operator==(const AuditRow &other) const {
    return user == other.user && target == other.target && nodeId == other.nodeId &&
           product == other.product && command == other.command && retval == other.retval &&
           msgId == other.msgId;
}

std::ostream &operator<<(std::ostream &out, const AuditRow &row) {
    return out << "{" << row.user << " " << row.command << " " << row.target << " via "
               << row.nodeId << " product " << row.product << " -> " << row.retval << " "
               << row.msgId << "}";
}

std::vector<AuditRow> readAudit(const std::string &dbPath) {
    std::vector<AuditRow> rows;
    query(dbPath,
          "SELECT USERNAME, TARGETMSN, NODEID, PRODUCT, COMMAND, RETVAL, RETMSGID FROM AUDIT "
          "ORDER BY ID",
          [&](sqlite3_stmt *s) {
              rows.push_back({column(s, 0), column(s, 1), column(s, 2), column(s, 3), column(s, 4),
                              sqlite3_column_int(s, 5), column(s, 6)});
          });
    return rows;
}

std::vector<std::chrono::system_clock::time_point> readAuditTimes(const std::string &dbPath) {
    std::vector<std::chrono::system_clock::time_point> times;
    // TIME is written to the millisecond; SQLite reads it back as Unix time.
    query(dbPath,
          "SELECT CAST(round((julianday(TIME) - 2440587.5) * 86400000) AS INTEGER) FROM AUDIT "
          "ORDER BY ID",
          [&](sqlite3_stmt *s) {
              times.emplace_back(std::chrono::milliseconds(sqlite3_column_int64(s, 0)));
          });
    return times;
}

std::map<std::string, std::string> readOnlineStates(const std::string &dbPath) {
    std::map<std::string, std::string> states;
    query(dbPath, "SELECT NODE, VXONLINE FROM ZELSIM_NODES",
          [&](sqlite3_stmt *s) { states[column(s, 0)] = column(s, 1); });
    return states;
}

std::vector<std::string> readNodeRows(const std::string &dbPath) {
    std::vector<std::string> rows;
    query(dbPath,
          "SELECT NODE, THRUNODE, PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED FROM ZELSIM_NODES "
          "ORDER BY NODE",
          [&](sqlite3_stmt *s) {
              std::string row;
              for (int i = 0; i < 7; ++i) {
                  row += (i ? "|" : "") + column(s, i);
              }
              rows.push_back(row);
          });
    return rows;
}

}  // namespace zel_e2e
