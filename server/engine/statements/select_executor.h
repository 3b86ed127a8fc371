// Running one client statement as sent: prepared and stepped by SQLite under
// the statement guard and a statement budget, inside a transaction of its
// own. The answer is written before the transaction commits, so that a
// command the deployment table carried out, its audit row and the answer that
// reports it are kept together or not at all.
#ifndef ZELSIM_SELECT_EXECUTOR_H
#define ZELSIM_SELECT_EXECUTOR_H

#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/state/agent_commands.h"
#include "engine/zelsim_engine.h"
#include "statement_guard.h"

namespace zelsim {

// Most rows one answer carries: ten times the systems of an agent that manages
// 10,000, so that any agent of a fleet of that size can be listed in one answer.
inline constexpr size_t kRowLimit = 100000;

struct QueryResult {
    std::vector<std::string> columns;                           // in SELECT order
    std::vector<std::vector<std::optional<std::string>>> rows;  // nullopt for NULL
};

// Writes the answer for result into *body; false with *error when the result
// cannot be sent.
using AnswerWriter =
    std::function<bool(const QueryResult &result, std::string *body, std::string *error)>;

// Runs sql for user within limits and writes its answer with write. On failure returns
// false with *error a one-line reason (the guard's refusal, SQLite's message,
// the deployment table's, the budget's or the writer's); nothing the
// statement did is kept then. Exceptions from the writer or from allocations
// leave nothing kept either, and pass on to the caller.
bool executeSelect(sqlite3 *db, StatementGuard &guard, CommandRunner &runner,
                   const EngineLimits &limits, const std::string &sql, const std::string &user,
                   const AnswerWriter &write, std::string *body, std::string *error);

}  // namespace zelsim

#endif
