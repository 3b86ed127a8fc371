#include "public_schema.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "engine/sqlite_util.h"
#include "engine/tables/deploy_table.h"
#include "engine/tables/like_function.h"
#include "engine/tables/node_table.h"
#include "engine/tables/text_functions.h"

namespace zelsim {

namespace {

// A table that declares the columns it is given (the module's client data)
// and holds no row. Statements on it are prepared, never stepped.
int connect(sqlite3 *db, void *columns, int, const char *const *, sqlite3_vtab **out, char **) {
    const int rc = sqlite3_declare_vtab(db, static_cast<const char *>(columns));
    if (rc != SQLITE_OK) {
        return rc;
    }
    sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
    auto *vtab = new (std::nothrow) sqlite3_vtab{};
    if (!vtab) {
        return SQLITE_NOMEM;
    }
    *out = vtab;
    return SQLITE_OK;
}

// Not the same function as connect: a module whose two are the same is also a
// table by its own name in every schema, which would stand for nothing the
// server has.
int create(sqlite3 *db, void *columns, int argc, const char *const *argv, sqlite3_vtab **out,
           char **error) {
    return connect(db, columns, argc, argv, out, error);
}

int disconnect(sqlite3_vtab *vtab) {
    delete vtab;
    return SQLITE_OK;
}

int bestIndex(sqlite3_vtab *, sqlite3_index_info *info) {
    info->estimatedCost = 1e6;
    return SQLITE_OK;
}

int open(sqlite3_vtab *, sqlite3_vtab_cursor **out) {
    auto *cursor = new (std::nothrow) sqlite3_vtab_cursor{};
    if (!cursor) {
        return SQLITE_NOMEM;
    }
    *out = cursor;
    return SQLITE_OK;
}

int close(sqlite3_vtab_cursor *cursor) {
    delete cursor;
    return SQLITE_OK;
}

int filter(sqlite3_vtab_cursor *, int, const char *, int, sqlite3_value **) {
    return SQLITE_OK;
}

int next(sqlite3_vtab_cursor *) {
    return SQLITE_OK;
}

int eof(sqlite3_vtab_cursor *) {
    return 1;
}

int column(sqlite3_vtab_cursor *, sqlite3_context *context, int) {
    sqlite3_result_null(context);
    return SQLITE_OK;
}

int rowid(sqlite3_vtab_cursor *, sqlite3_int64 *id) {
    *id = 0;
    return SQLITE_OK;
}

int update(sqlite3_vtab *, int, sqlite3_value **, sqlite3_int64 *) {
    return SQLITE_READONLY;
}

// writable: whether the table it stands for can be changed (as the node
// table is, by the server's own statements), which decides how SQLite turns a
// write away.
sqlite3_module makeModule(bool writable) {
    sqlite3_module module;
    std::memset(&module, 0, sizeof module);
    module.xCreate = create;
    module.xConnect = connect;
    module.xBestIndex = bestIndex;
    module.xDisconnect = disconnect;
    module.xDestroy = disconnect;
    module.xOpen = open;
    module.xClose = close;
    module.xFilter = filter;
    module.xNext = next;
    module.xEof = eof;
    module.xColumn = column;
    module.xRowid = rowid;
    module.xUpdate = writable ? update : nullptr;
    return module;
}

const sqlite3_module kNodesShape = makeModule(true);
const sqlite3_module kDeployShape = makeModule(false);

}  // namespace

void PublicSchema::open(sqlite3 *server) {
    if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        if (!db_ || sqlite3_errcode(db_) == SQLITE_NOMEM) {
            sqlite3_close(db_);
            db_ = nullptr;
            throw std::bad_alloc();
        }
    }
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    std::string error;
    const bool made =
        sqlite3_create_module(db_, "node_shape", &kNodesShape,
                              const_cast<char *>(kNodeTableColumnsSql)) == SQLITE_OK &&
        sqlite3_create_module(db_, "deploy_shape", &kDeployShape,
                              const_cast<char *>(kDeployTableColumnsSql)) == SQLITE_OK &&
        execSql(db_,
                "ATTACH ':memory:' AS VXSRV; ATTACH ':memory:' AS ZEL;"
                "CREATE VIRTUAL TABLE VXSRV.INODESTS USING node_shape;"
                "CREATE VIRTUAL TABLE ZEL.ZELDPLY USING deploy_shape;"
                // Connected now: declaring their columns on first use would
                // run SQLite's own statements past the guard.
                "SELECT * FROM VXSRV.INODESTS; SELECT * FROM ZEL.ZELDPLY",
                &error) &&
        installLikeFunction(db_) == SQLITE_OK && installTextFunctions(db_) == SQLITE_OK;
    if (!made) {
        const bool noMemory = sqlite3_errcode(db_) == SQLITE_NOMEM;
        sqlite3_close(db_);
        db_ = nullptr;
        if (noMemory) {
            throw std::bad_alloc();
        }
        throw std::runtime_error("the clients' view of the schema cannot be set up: " + error);
    }
    // The server's limits (the length of a statement, the depth of an
    // expression, the attached databases...), so that a statement meets here
    // what it meets there.
    for (int limit = 0; limit <= SQLITE_LIMIT_WORKER_THREADS; ++limit) {
        sqlite3_limit(db_, limit, sqlite3_limit(server, limit, -1));
    }
    guard_.install(db_);
}

bool PublicSchema::prepares(sqlite3 *server, const std::string &sql, std::string *reason) {
    if (!db_) {
        open(server);
    }
    guard_.clearRefusal();
    sqlite3_stmt *stmt = nullptr;
    const int rc =
        sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    sqlite3_finalize(stmt);
    if (rc == SQLITE_OK) {
        return true;
    }
    if (sqlite3_errcode(db_) == SQLITE_NOMEM) {
        throw std::bad_alloc();
    }
    *reason = guard_.refusal().empty() ? sqlite3_errmsg(db_) : guard_.refusal();
    return false;
}

}  // namespace zelsim
