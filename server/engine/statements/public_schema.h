// What a client can see of the server's SQLite, and nothing more: a connection
// of its own holding VXSRV.INODESTS and ZEL.ZELDPLY as tables of the very same
// columns that never hold a row, the server's functions and limits, under a
// statement guard of its own. A client statement that fails on the server's
// connection is prepared here again, and when it fails here too, this is the
// fault it gets: so that no fault can tell what else the server keeps (whether
// a table it may not read exists, which columns it has), whatever SQLite met
// first on the server's connection.
#ifndef ZELSIM_PUBLIC_SCHEMA_H
#define ZELSIM_PUBLIC_SCHEMA_H

#include <sqlite3.h>

#include <string>

#include "statement_guard.h"

namespace zelsim {

class PublicSchema {
  public:
    PublicSchema() = default;
    ~PublicSchema() { sqlite3_close(db_); }
    PublicSchema(const PublicSchema &) = delete;
    PublicSchema &operator=(const PublicSchema &) = delete;

    // Whether the first statement of sql prepares here; false with *reason,
    // the guard's refusal or SQLite's message. The connection is opened on
    // first use, with the limits of server (the server's connection). Throws
    // std::bad_alloc when SQLite runs out of memory, std::runtime_error when
    // the connection cannot be set up.
    bool prepares(sqlite3 *server, const std::string &sql, std::string *reason);

  private:
    void open(sqlite3 *server);

    sqlite3 *db_ = nullptr;
    StatementGuard guard_;
};

}  // namespace zelsim

#endif
