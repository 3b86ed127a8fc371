// SQLite calls back into the server (SQL functions, the deployment table)
// from C: no C++ exception may pass back through it. These wrappers end each
// callback's exceptions at its border, as the SQLite error that says what
// happened: out of memory, or a failure of the server's own.
#ifndef ZELSIM_CALLBACK_GUARD_H
#define ZELSIM_CALLBACK_GUARD_H

#include <sqlite3.h>

#include <new>
#include <stdexcept>

namespace zelsim {

// Thrown inside the server's SQL functions when the statement's deadline has
// passed.
struct StatementStopped {};

// An SQL function whose exceptions become the function's error.
template <void (*Body)(sqlite3_context *, int, sqlite3_value **)>
void guardedFunction(sqlite3_context *context, int argc, sqlite3_value **argv) noexcept {
    try {
        Body(context, argc, argv);
    } catch (const std::bad_alloc &) {
        sqlite3_result_error_nomem(context);
    } catch (const StatementStopped &) {
        sqlite3_result_error(context, "stopped: the statement ran too long", -1);
    } catch (...) {
        sqlite3_result_error(context, "the server's SQL function failed", -1);
    }
}

// A virtual-table method's result: SQLITE_NOMEM when body ran out of memory,
// SQLITE_ERROR (with a message on vtab) when it failed otherwise.
template <typename Body>
int guardedTableCall(sqlite3_vtab *vtab, Body &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return SQLITE_NOMEM;
    } catch (...) {
        if (vtab) {
            sqlite3_free(vtab->zErrMsg);
            vtab->zErrMsg = sqlite3_mprintf("%s", "the server's table failed");
        }
        return SQLITE_ERROR;
    }
}

inline sqlite3_vtab *tableOf(sqlite3_vtab *vtab) {
    return vtab;
}
inline sqlite3_vtab *tableOf(sqlite3_vtab_cursor *cursor) {
    return cursor ? cursor->pVtab : nullptr;
}

// A virtual-table method (its first parameter the table or a cursor) made fit
// for sqlite3_module: module.xFilter = GuardedMethod<filter>::call.
template <auto Method>
struct GuardedMethod;

template <typename First, typename... Rest, int (*Method)(First, Rest...)>
struct GuardedMethod<Method> {
    static int call(First first, Rest... rest) noexcept {
        return guardedTableCall(tableOf(first), [&] { return Method(first, rest...); });
    }
};

}  // namespace zelsim

#endif
