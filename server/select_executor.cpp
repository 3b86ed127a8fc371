/*
 * Runs one SQL statement inside a transaction and collects its rows as text. executeSelect opens
 * the transaction and sets the step budget, run prepares, checks and steps the statement, and the
 * outcome decides between COMMIT and ROLLBACK. A failure leaves *result empty and a message in
 * *error, so callers never see part of an answer.
 */
#include "select_executor.h"

#include <cctype>

#include "sqlite_util.h"

namespace zelsim {

namespace {

// Virtual-machine steps one statement may take (counted in units of
// kProgressUnit) before it is stopped, so that no statement holds the server.
constexpr int kProgressUnit = 1000;
// 5000 units of 1000 steps make about 5 million steps for a statement.
constexpr long kProgressBudget = 5000;

struct Budget {
    long left = kProgressBudget;
    bool exhausted = false;
};

// SQLite calls this after each unit; a nonzero return interrupts the running statement. exhausted
// lets run tell this stop from other errors.
int spend(void *arg) {
    auto *budget = static_cast<Budget *>(arg);
    if (--budget->left <= 0) {
        budget->exhausted = true;
        return 1;
    }
    return 0;
}

// The server's own transaction control, outside the guard.
bool control(sqlite3 *db, StatementGuard &guard, const char *sql, std::string *error) {
    StatementGuard::Lift lift(guard);
    return execSql(db, sql, error);
}

// Finalizes on each return path of run, so the statement is gone before COMMIT or ROLLBACK.
// Finalizing a null statement does nothing.
struct PreparedStatement {
    sqlite3_stmt *stmt = nullptr;
    ~PreparedStatement() { sqlite3_finalize(stmt); }
};

// Whether text after the first statement holds another one. Comments and
// blanks are fine.
bool holdsAnotherStatement(sqlite3 *db, const char *tail, const char *end) {
    bool blank = true;
    for (const char *p = tail; p < end; ++p) {
        blank = blank && std::isspace(static_cast<unsigned char>(*p));
    }
    if (blank) {
        return false;
    }
    // SQLite itself decides what the rest is: "-- done" prepares to no statement and passes, while
    // "SELECT 2" gives one. Text that fails to prepare also counts as more.
    PreparedStatement rest;
    const int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &rest.stmt, nullptr);
    return rc != SQLITE_OK || rest.stmt != nullptr;
}

bool run(sqlite3 *db, StatementGuard &guard, const std::string &sql, QueryResult *result,
         Budget *budget, std::string *error) {
    // SQLite stops reading at a NUL, so text behind it would escape the check for a second
    // statement.
    if (sql.find('\0') != std::string::npos) {
        *error = "the statement contains a NUL character";
        return false;
    }
    PreparedStatement statement;
    const char *tail = nullptr;
    const char *end = sql.data() + sql.size();
    // tail is set to point into sql's own buffer, just past the first statement.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement.stmt, &tail) !=
        SQLITE_OK) {
        *error = guard.refusal().empty() ? sqlite3_errmsg(db) : guard.refusal();
        return false;
    }
    // Preparing succeeds with a null statement when the text is empty or only a comment.
    if (!statement.stmt) {
        *error = "the request holds no SQL statement";
        return false;
    }
    if (holdsAnotherStatement(db, tail, end)) {
        *error = "a request carries one SQL statement; found more after the first";
        return false;
    }
    // Being read-only is not enough: SQLite reports BEGIN and COMMIT as read-only too, but they
    // have no result columns. EXPLAIN has columns, so it needs its own test.
    if (sqlite3_stmt_isexplain(statement.stmt) || !sqlite3_stmt_readonly(statement.stmt) ||
        sqlite3_column_count(statement.stmt) == 0) {
        *error = "only SELECT statements are served";
        return false;
    }
    const int columns = sqlite3_column_count(statement.stmt);
    for (int c = 0; c < columns; ++c) {
        const char *name = sqlite3_column_name(statement.stmt, c);
        result->columns.push_back(name ? name : "");
    }
    int step;
    while ((step = sqlite3_step(statement.stmt)) == SQLITE_ROW) {
        // Tested before the row is added: exactly kRowLimit rows are served, and one more fails
        // the whole request.
        if (result->rows.size() == kRowLimit) {
            *error = "the answer would have more than " + std::to_string(kRowLimit) +
                     " rows; narrow the WHERE clause";
            return false;
        }
        std::vector<std::optional<std::string>> row;
        for (int c = 0; c < columns; ++c) {
            // The type is read before the text, since a conversion to text leaves it undefined.
            // NULL becomes an empty optional, distinct from an empty string.
            if (sqlite3_column_type(statement.stmt, c) == SQLITE_NULL) {
                row.emplace_back();
                continue;
            }
            const unsigned char *text = sqlite3_column_text(statement.stmt, c);
            row.emplace_back(
                std::string(reinterpret_cast<const char *>(text),
                            static_cast<size_t>(sqlite3_column_bytes(statement.stmt, c))));
        }
        result->rows.push_back(std::move(row));
    }
    // The loop also ends on errors and on the budget's interrupt; only SQLITE_DONE means that all
    // rows were read.
    if (step != SQLITE_DONE) {
        *error =
            budget->exhausted ? "the statement ran too long and was stopped" : sqlite3_errmsg(db);
        return false;
    }
    return true;
}

}  // namespace

bool executeSelect(sqlite3 *db, StatementGuard &guard, CommandRunner &runner,
                   const std::string &sql, const std::string &user, QueryResult *result,
                   std::string *error) {
    // A refusal kept from an earlier statement would otherwise be reported as the reason for this
    // one's failure.
    guard.clearRefusal();
    runner.beginStatement(user);
    *result = QueryResult{};
    std::string reason;
    if (!control(db, guard, "BEGIN", &reason)) {
        *error = "the server cannot start a transaction: " + reason;
        return false;
    }
    Budget budget;
    sqlite3_progress_handler(db, kProgressUnit, spend, &budget);
    const bool ok = run(db, guard, sql, result, &budget, error);
    // The handler holds a pointer to the local budget, so it must go before this function returns.
    // Removing it here also keeps an exhausted budget from interrupting the ROLLBACK.
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    if (!ok) {
        // A rollback error goes to reason, so *error keeps the message that run set.
        control(db, guard, "ROLLBACK", &reason);
        *result = QueryResult{};
        return false;
    }
    if (!control(db, guard, "COMMIT", &reason)) {
        control(db, guard, "ROLLBACK", &reason);
        *result = QueryResult{};
        *error = "the server cannot keep the outcome: " + reason;
        return false;
    }
    return true;
}

}  // namespace zelsim
