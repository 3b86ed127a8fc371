// Running one client statement as sent: prepared and stepped by SQLite under
// the statement guard, inside a transaction of its own, so that a command the
// deployment table carried out and its audit row are kept together or not at
// all.
#ifndef ZELSIM_SELECT_EXECUTOR_H
#define ZELSIM_SELECT_EXECUTOR_H

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "agent_commands.h"
#include "statement_guard.h"

namespace zelsim {

// Most rows one answer carries.
inline constexpr size_t kRowLimit = 10000;

struct QueryResult {
    std::vector<std::string> columns;                           // in SELECT order
    std::vector<std::vector<std::optional<std::string>>> rows;  // nullopt for NULL
};

// Runs sql for user. On failure returns false with *error a one-line reason
// (the guard's refusal, SQLite's message, or the deployment table's).
bool executeSelect(sqlite3 *db, StatementGuard &guard, CommandRunner &runner,
                   const std::string &sql, const std::string &user, QueryResult *result,
                   std::string *error);

}  // namespace zelsim

#endif
