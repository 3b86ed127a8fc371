// Small helpers for the server's own SQL on its SQLite connection.
#ifndef ZELSIM_SQLITE_UTIL_H
#define ZELSIM_SQLITE_UTIL_H

#include <sqlite3.h>

#include <string>

namespace zelsim {

// A prepared statement that finalises itself.
class Statement {
  public:
    Statement(sqlite3 *db, const char *sql) : db_(db) {
        rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool ok() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
    std::string error() const { return sqlite3_errmsg(db_); }
    sqlite3_stmt *get() const { return stmt_; }

    Statement &bind(int index, const std::string &value) {
        if (ok()) {
            sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                              SQLITE_TRANSIENT);
        }
        return *this;
    }
    Statement &bind(int index, long long value) {
        if (ok()) {
            sqlite3_bind_int64(stmt_, index, value);
        }
        return *this;
    }
    // Makes the statement ready to run again, with no values bound.
    void reset() {
        if (ok()) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return ok() ? sqlite3_step(stmt_) : rc_ == SQLITE_OK ? SQLITE_ERROR : rc_; }

    std::string text(int column) const {
        const unsigned char *value = sqlite3_column_text(stmt_, column);
        return value ? std::string(reinterpret_cast<const char *>(value),
                                   static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                     : std::string();
    }

  private:
    sqlite3 *db_;
    sqlite3_stmt *stmt_ = nullptr;
    int rc_;
};

// Runs fixed SQL of the server's own (no outside input in it). On failure sets
// *error to SQLite's message.
inline bool execSql(sqlite3 *db, const char *sql, std::string *error) {
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        *error = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        return false;
    }
    return true;
}

}  // namespace zelsim

#endif
