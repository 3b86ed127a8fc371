// ZEL.ZELDPLY, the deployment command table, as an SQLite virtual table.
//
//   ZELDPLY(TARGETMSN HIDDEN, NODEID HIDDEN, PRODUCT HIDDEN, COMMAND HIDDEN,
//           RETVAL INTEGER, RETMSGID TEXT, RETMSGPARM TEXT)
//
// The four hidden columns are inputs. A SELECT that fixes each of them by one
// '=' to a literal, and does nothing else, carries the command out (through
// CommandRunner) and yields one row with the outcome. Any other use of the
// table is an error, and so is a statement that would carry out more than one
// command.
#ifndef ZELSIM_DEPLOY_TABLE_H
#define ZELSIM_DEPLOY_TABLE_H

#include <sqlite3.h>

#include <string>

#include "engine/state/agent_commands.h"

namespace zelsim {

// The columns of ZEL.ZELDPLY as the table declares them to SQLite.
inline const char kDeployTableColumnsSql[] =
    "CREATE TABLE x(TARGETMSN TEXT HIDDEN, NODEID TEXT HIDDEN, PRODUCT TEXT HIDDEN, "
    "COMMAND TEXT HIDDEN, RETVAL INTEGER, RETMSGID TEXT, RETMSGPARM TEXT)";

// Registers the module "zeldply" on db and creates ZEL.ZELDPLY with it. The
// runner must outlive the connection.
bool installDeployTable(sqlite3 *db, CommandRunner *runner, std::string *error);

// Whether stmt, a statement that reads ZEL.ZELDPLY prepared on db from
// statement (the text of that one statement), is the table's documented form:
// a SELECT of RETVAL, RETMSGID or RETMSGPARM, each as it is named, FROM
// ZEL.ZELDPLY WHERE the four inputs each = a literal, joined by AND, and
// nothing else: no other condition, LIMIT, OFFSET, ORDER BY, GROUP BY or
// DISTINCT. Told by SQLite itself: the statement must compile to the very
// program of that form written out with the inputs the table found (noted
// on runner). False with *why otherwise; throws std::bad_alloc when SQLite
// runs out of memory compiling.
bool isDocumentedDeployment(sqlite3 *db, StatementGuard &guard, const CommandRunner &runner,
                            sqlite3_stmt *stmt, const std::string &statement, std::string *why);

}  // namespace zelsim

#endif
