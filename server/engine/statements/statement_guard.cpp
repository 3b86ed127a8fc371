#include "statement_guard.h"

#include <strings.h>

#include "public_schema.h"

namespace zelsim {

namespace {

bool same(const char *a, const char *b) {
    return a && b && strcasecmp(a, b) == 0;
}

// Plain functions a client statement may call. Each reads nothing but its
// arguments; none makes a value longer than the connection's length limit
// (SQLITE_LIMIT_LENGTH, 1 MiB), where || stops too; each runs in time linear
// in its arguments, or stops at the statement's deadline. like, replace,
// instr, trim, ltrim and rtrim are the server's own for that; SQLite's GLOB is
// not served, as its matching runs pattern x text steps out of the deadline's
// reach.
const char *const kAllowedFunctions[] = {
    "like",  "upper", "lower", "length",  "substr",   "substring", "trim",
    "ltrim", "rtrim", "instr", "replace", "coalesce", "ifnull",    "nullif",
    "count", "min",   "max",   "abs",     "typeof",
};

// SQLite's own words for a name it does not know, which the guard's refusal
// of what exists must read the same as.
bool namesSomethingUnknown(const std::string &reason) {
    return reason.rfind("no such table:", 0) == 0 || reason.rfind("no such column:", 0) == 0;
}

std::string clientFault(const std::string &reason) {
    return namesSomethingUnknown(reason) ? kNotServedFault : reason;
}

}  // namespace

StatementGuard::StatementGuard() = default;
StatementGuard::~StatementGuard() = default;

std::string StatementGuard::faultFor(sqlite3 *db, const std::string &sql, const std::string &own) {
    if (!public_) {
        public_ = std::make_unique<PublicSchema>();
    }
    std::string theirs;
    return clientFault(public_->prepares(db, sql, &theirs) ? own : theirs);
}

int StatementGuard::refuse(const std::string &reason) {
    // SQLite may go on asking after a refusal; the first reason is the one to report.
    if (refusal_.empty()) {
        refusal_ = reason;
    }
    return SQLITE_DENY;
}

void StatementGuard::install(sqlite3 *db) {
    sqlite3_set_authorizer(db, &authorise, this);
}

int StatementGuard::authorise(void *self, int action, const char *arg3, const char *arg4,
                              const char *database, const char *context) {
    // Called from inside SQLite: a failure (out of memory writing the reason)
    // refuses, and nothing is thrown back through it.
    try {
        return static_cast<StatementGuard *>(self)->decide(action, arg3, arg4, database, context);
    } catch (...) {
        return SQLITE_DENY;
    }
}

int StatementGuard::decide(int action, const char *arg3, const char *arg4, const char *database,
                           const char *context) {
    if (lifted_) {
        return SQLITE_OK;
    }
    switch (action) {
        case SQLITE_SELECT:
            ++shape_.selects;
            return SQLITE_OK;
        case SQLITE_READ: {
            const bool deployTable = same(database, "ZEL") && same(arg3, "ZELDPLY");
            shape_.readsDeployTable = shape_.readsDeployTable || deployTable;
            shape_.readsOtherTable = shape_.readsOtherTable || !deployTable;
            // Views and triggers are refused; what is left to name the
            // context of a read is a common table expression.
            shape_.readsInNamedQuery = shape_.readsInNamedQuery || context != nullptr;
            if (deployTable || (same(database, "VXSRV") && same(arg3, "INODESTS"))) {
                return SQLITE_OK;
            }
#ifdef ZEL_GUARD_MUTANT_READS_VXSRV
            // Built only into the test that shows the guard's fuzz oracle
            // catching a guard that lets every VXSRV table be read.
            if (same(database, "VXSRV")) {
                return SQLITE_OK;
            }
#endif
            return refuse(kNotServedFault);
        }
        case SQLITE_FUNCTION:
            for (const char *name : kAllowedFunctions) {
                if (same(arg4, name)) {
                    return SQLITE_OK;
                }
            }
            return refuse(std::string("the function ") + (arg4 ? arg4 : "?") + "() is not allowed");
        case SQLITE_RECURSIVE:
            return refuse("recursive queries are not allowed");
        case SQLITE_PRAGMA:
            return refuse("PRAGMA is not allowed: only SELECT statements are served");
        case SQLITE_ATTACH:
        case SQLITE_DETACH:
            return refuse("ATTACH and DETACH are not allowed: only SELECT statements are served");
        default:
            return refuse(
                "only SELECT statements are served; writes and schema changes are refused");
    }
}

}  // namespace zelsim
