#include "select_executor.h"

#include <cctype>

#include "engine/sqlite_util.h"
#include "engine/tables/deploy_table.h"
#include "statement_budget.h"

namespace zelsim {

namespace {

// Virtual-machine steps between two looks at the clock.
constexpr int kStepsPerClockCheck = 64;

int stopWhenTimeIsUp(void *budget) noexcept {
    return static_cast<StatementBudget *>(budget)->expired() ? 1 : 0;
}

// The server's own transaction control, outside the guard.
bool control(sqlite3 *db, StatementGuard &guard, const char *sql, std::string *error) {
    StatementGuard::Lift lift(guard);
    return execSql(db, sql, error);
}

// The transaction of one client statement: rolled back unless committed,
// whatever way the statement ends (an early return, an exception).
class Transaction {
  public:
    Transaction(sqlite3 *db, StatementGuard &guard) : db_(db), guard_(guard) {}
    ~Transaction() { rollback(); }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    // A statement that writes (one that uses the deployment table) takes
    // SQLite's write lock at once, waiting for another connection's writer
    // within its deadline: what its checks read is what it changes, and no
    // other writer comes between. Others read one snapshot of the state.
    bool begin(bool writes, std::string *error) {
        // A transaction left open (a rollback that failed for lack of memory)
        // must not swallow this statement's work.
        if (!sqlite3_get_autocommit(db_)) {
            std::string ignored;
            control(db_, guard_, "ROLLBACK", &ignored);
        }
        open_ = control(db_, guard_, writes ? "BEGIN IMMEDIATE" : "BEGIN", error);
        return open_;
    }

    bool commit(std::string *error) {
        if (!control(db_, guard_, "COMMIT", error)) {
            return false;
        }
        open_ = false;
        return true;
    }

  private:
    void rollback() {
        // SQLite may already have rolled back (after running out of memory).
        if (open_ && !sqlite3_get_autocommit(db_)) {
            std::string ignored;
            control(db_, guard_, "ROLLBACK", &ignored);
        }
        open_ = false;
    }

    sqlite3 *db_;
    StatementGuard &guard_;
    bool open_ = false;
};

// The budget's clock watched by SQLite for as long as the statement runs.
class ClockWatch {
  public:
    ClockWatch(sqlite3 *db, StatementBudget &budget) : db_(db), scope_(budget) {
        sqlite3_progress_handler(db, kStepsPerClockCheck, stopWhenTimeIsUp, &budget);
    }
    ~ClockWatch() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
    ClockWatch(const ClockWatch &) = delete;
    ClockWatch &operator=(const ClockWatch &) = delete;

  private:
    sqlite3 *db_;
    StatementBudget::Scope scope_;
};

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
    PreparedStatement rest;
    const int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &rest.stmt, nullptr);
    return rc != SQLITE_OK || rest.stmt != nullptr;
}

// What a value costs of the answer's budget: its bytes as XML writes it (in
// an element named after its column; '&', '<', '>' and CR become entities of
// up to five bytes), and at least kCellCost, what holding a cell takes while
// the answer is built, so that an answer of many small cells is bounded in
// memory as one of long values is.
constexpr size_t kCellCost = 64;

size_t answerBytes(const std::string &column, const unsigned char *text, size_t size) {
    size_t bytes = 2 * column.size() + 5 + size;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = text[i];
        if (c == '&' || c == '<' || c == '>' || c == '\r') {
            bytes += 4;
        }
    }
    return bytes < kCellCost ? kCellCost : bytes;
}

// Bytes of a row's own element.
constexpr size_t kRowBytes = sizeof("<zel:Row></zel:Row>") - 1;

std::string tooLarge(const EngineLimits &limits) {
    return "the answer would be larger than " + std::to_string(limits.answerBytes >> 10) +
           " KiB; ask for fewer columns or rows";
}

std::string tooLong(const EngineLimits &limits) {
    return "the statement ran too long (over " + std::to_string(limits.statementTime.count()) +
           " ms) and was stopped; narrow it";
}

std::string outOfMemory(const EngineLimits &limits) {
    return "the server ran out of memory for the statement (it allows statements " +
           std::to_string(limits.sqliteMemoryBytes >> 20) +
           " MiB) and stopped it; nothing was changed; narrow it";
}

// Why a step failed: the budget's reason when the budget stopped it.
std::string stepFailure(sqlite3 *db, StatementBudget &budget, const EngineLimits &limits) {
    if (budget.wasExpired()) {
        return tooLong(limits);
    }
    if (sqlite3_errcode(db) == SQLITE_NOMEM) {
        return outOfMemory(limits);
    }
    return sqlite3_errmsg(db);
}

// Whether the statement uses ZEL.ZELDPLY as documented: a top-level SELECT
// of that table alone. Every SELECT, subquery and part of a compound is one
// SELECT to the authoriser, so one SELECT that reads only the deployment table
// is that form; the four inputs are checked by the table itself.
bool deployFormServed(const StatementGuard::Shape &shape) {
    return !shape.readsDeployTable ||
           (shape.selects == 1 && !shape.readsOtherTable && !shape.readsInNamedQuery);
}

// Prepares sql and checks that it is served; its column names go in result.
bool prepare(sqlite3 *db, StatementGuard &guard, CommandRunner &runner, const std::string &sql,
             const EngineLimits &limits, StatementBudget &budget, PreparedStatement &statement,
             QueryResult *result, std::string *error) {
    // A statement refused before it runs that would have used the deployment
    // table is a refused deployment: the audit keeps it.
    auto refuse = [&](const std::string &reason) {
        if (guard.shape().readsDeployTable) {
            runner.noteRefusedForm();
        }
        *error = reason;
        return false;
    };
    if (sql.find('\0') != std::string::npos) {
        *error = "the statement contains a NUL character";
        return false;
    }
    const char *tail = nullptr;
    const char *end = sql.data() + sql.size();
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement.stmt, &tail) !=
        SQLITE_OK) {
        // Running out of memory is no refusal of the statement's form.
        if (sqlite3_errcode(db) == SQLITE_NOMEM) {
            *error = outOfMemory(limits);
            return false;
        }
        return refuse(guard.faultFor(
            db, sql, guard.refusal().empty() ? sqlite3_errmsg(db) : guard.refusal()));
    }
    if (!statement.stmt) {
        *error = "the request holds no SQL statement";
        return false;
    }
    if (!deployFormServed(guard.shape())) {
        return refuse(
            "ZEL.ZELDPLY is served only in a SELECT of that table alone, with TARGETMSN, "
            "NODEID, PRODUCT and COMMAND each fixed with '=' to a literal: not inside a "
            "subquery, a compound, a common table expression or IN (...), nor beside another "
            "table");
    }
    if (holdsAnotherStatement(db, tail, end)) {
        return refuse("a request carries one SQL statement; found more after the first");
    }
    if (sqlite3_stmt_isexplain(statement.stmt) || !sqlite3_stmt_readonly(statement.stmt) ||
        sqlite3_column_count(statement.stmt) == 0) {
        return refuse("only SELECT statements are served");
    }
    std::string form;
    if (guard.shape().readsDeployTable &&
        !isDocumentedDeployment(db, guard, runner, statement.stmt, std::string(sql.data(), tail),
                                &form)) {
        return refuse(form);
    }
    const int columns = sqlite3_column_count(statement.stmt);
    for (int c = 0; c < columns; ++c) {
        const char *name = sqlite3_column_name(statement.stmt, c);
        if (!name) {
            *error = "the server ran out of memory naming the columns; nothing was changed";
            return false;
        }
        result->columns.push_back(name);
        if (!budget.charge(result->columns.back().size())) {
            *error = tooLarge(limits);
            return false;
        }
    }
    return true;
}

// Steps the prepared statement, keeping its rows within the budget.
bool collect(sqlite3 *db, PreparedStatement &statement, const EngineLimits &limits,
             StatementBudget &budget, QueryResult *result, std::string *error) {
    const int columns = sqlite3_column_count(statement.stmt);
    int step;
    while ((step = sqlite3_step(statement.stmt)) == SQLITE_ROW) {
        if (result->rows.size() == kRowLimit) {
            *error = "the answer would have more than " + std::to_string(kRowLimit) +
                     " rows; narrow the WHERE clause";
            return false;
        }
        if (!budget.charge(kRowBytes)) {
            *error = tooLarge(limits);
            return false;
        }
        std::vector<std::optional<std::string>> row;
        row.reserve(static_cast<size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            const std::string &name = result->columns[static_cast<size_t>(c)];
            if (sqlite3_column_type(statement.stmt, c) == SQLITE_NULL) {
                if (!budget.charge(answerBytes(name, nullptr, 0))) {
                    *error = tooLarge(limits);
                    return false;
                }
                row.emplace_back();
                continue;
            }
            const unsigned char *text = sqlite3_column_text(statement.stmt, c);
            if (!text) {
                *error = "the server ran out of memory reading a value; nothing was changed";
                return false;
            }
            const size_t bytes = static_cast<size_t>(sqlite3_column_bytes(statement.stmt, c));
            if (!budget.charge(answerBytes(name, text, bytes))) {
                *error = tooLarge(limits);
                return false;
            }
            row.emplace_back(std::string(reinterpret_cast<const char *>(text), bytes));
        }
        result->rows.push_back(std::move(row));
    }
    if (step != SQLITE_DONE) {
        *error = stepFailure(db, budget, limits);
        return false;
    }
    return true;
}

// The statement, its answer and their transaction.
bool runAndAnswer(sqlite3 *db, StatementGuard &guard, CommandRunner &runner,
                  const EngineLimits &limits, const std::string &sql, const AnswerWriter &write,
                  std::string *body, std::string *error) {
    StatementBudget budget(limits.statementTime, limits.answerBytes);
    Transaction transaction(db, guard);
    std::string reason;
    QueryResult result;
    {
        ClockWatch watch(db, budget);
        PreparedStatement statement;
        if (!prepare(db, guard, runner, sql, limits, budget, statement, &result, error)) {
            return false;
        }
        if (!transaction.begin(guard.shape().readsDeployTable, &reason)) {
            *error = budget.wasExpired() ? tooLong(limits)
                                         : "the server cannot start a transaction: " + reason;
            return false;
        }
        if (!collect(db, statement, limits, budget, &result, error) ||
            !write(result, body, error)) {
            return false;
        }
        if (budget.expired()) {
            *error = tooLong(limits);
            return false;
        }
    }
    if (!transaction.commit(&reason)) {
        *error = "the server cannot keep the outcome: " + reason;
        return false;
    }
    return true;
}

}  // namespace

bool executeSelect(sqlite3 *db, StatementGuard &guard, CommandRunner &runner,
                   const EngineLimits &limits, const std::string &sql, const std::string &user,
                   const AnswerWriter &write, std::string *body, std::string *error) {
    guard.clearRefusal();
    runner.beginStatement(user);
    if (runAndAnswer(db, guard, runner, limits, sql, write, body, error)) {
        return true;
    }
    // Rolled back by now; the refusal goes in on its own.
    std::string why;
    if (runner.refusedForm() && !runner.auditRefusal(*error, sql, &why)) {
        *error += " (the refusal could not be audited: " + why + ")";
    }
    return false;
}

}  // namespace zelsim
