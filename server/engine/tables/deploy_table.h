// ZEL.ZELDPLY, the deployment command table, as an SQLite virtual table.
//
//   ZELDPLY(TARGETMSN HIDDEN, NODEID HIDDEN, PRODUCT HIDDEN, COMMAND HIDDEN,
//           RETVAL INTEGER, RETMSGID TEXT, RETMSGPARM TEXT)
//
// The four hidden columns are inputs. A SELECT that fixes each of them by one
// '=' carries the command out (through CommandRunner) and yields one row with
// the outcome. Any other use of the table is an error, and so is a statement
// that would carry out more than one command.
#ifndef ZELSIM_DEPLOY_TABLE_H
#define ZELSIM_DEPLOY_TABLE_H

#include <sqlite3.h>

#include <string>

#include "engine/state/agent_commands.h"

namespace zelsim {

// Registers the module "zeldply" on db and creates ZEL.ZELDPLY with it. The
// runner must outlive the connection.
bool installDeployTable(sqlite3 *db, CommandRunner *runner, std::string *error);

}  // namespace zelsim

#endif
