#include "node_table.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <string_view>

#include "engine/callback_guard.h"
#include "engine/sqlite_util.h"
#include "host_key.h"

namespace zelsim {

namespace {

enum Column { kNode, kThrunode, kProduct, kHostaddr, kVxonline, kVersion, kReserved, kColumns };
const char *const kColumnNames[kColumns] = {"NODE",     "THRUNODE", "PRODUCT", "HOSTADDR",
                                            "VXONLINE", "VERSION",  "RESERVED"};

// How a cursor reads the stored rows: all of them, or those one index finds,
// in the stored rows' order; or in the order of NODE and THRUNODE, all of
// them, those from a NODE on, and one agent's systems, all or from a NODE on.
// A bound of '>' is read from its value on too; SQLite leaves that row out.
enum Plan {
    kScan,
    kByNode,
    kByThrunode,
    kByHostKey,
    kInNodeOrder,
    kFromNode,
    kByThrunodeInNodeOrder,
    kByThrunodeFromNode,
    kPlans
};

// Each reads rowid, then the columns in table order. Those in the order of
// NODE and THRUNODE read through the index of NODE (the stored rows' primary
// key) or that of THRUNODE and NODE, and so sort nothing. A row without a
// host key is a candidate for every host look-up.
const char *const kPlanSql[kPlans] = {
    "SELECT rowid, NODE, THRUNODE, PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED "
    "FROM VXSRV.ZELSIM_NODES ORDER BY rowid",
    "SELECT rowid, NODE, THRUNODE, PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED "
    "FROM VXSRV.ZELSIM_NODES WHERE NODE = ?1",
    "SELECT rowid, NODE, THRUNODE, PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED "
    "FROM VXSRV.ZELSIM_NODES WHERE THRUNODE = ?1 ORDER BY rowid",
    "SELECT rowid, NODE, THRUNODE, PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED "
    "FROM VXSRV.ZELSIM_NODES WHERE HOSTKEY = ?1 OR HOSTKEY IS NULL ORDER BY rowid",
    "SELECT rowid, NODE, THRUNODE, PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED "
    "FROM VXSRV.ZELSIM_NODES ORDER BY NODE, THRUNODE",
    "SELECT rowid, NODE, THRUNODE, PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED "
    "FROM VXSRV.ZELSIM_NODES WHERE NODE >= ?1 ORDER BY NODE, THRUNODE",
    "SELECT rowid, NODE, THRUNODE, PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED "
    "FROM VXSRV.ZELSIM_NODES WHERE THRUNODE = ?1 ORDER BY NODE, THRUNODE",
    "SELECT rowid, NODE, THRUNODE, PRODUCT, HOSTADDR, VXONLINE, VERSION, RESERVED "
    "FROM VXSRV.ZELSIM_NODES WHERE THRUNODE = ?1 AND NODE >= ?2 ORDER BY NODE, THRUNODE",
};

// Whether the plan gives its rows in the order of NODE and THRUNODE.
bool inNodeOrder(Plan plan) {
    return plan == kInNodeOrder || plan == kFromNode || plan == kByThrunodeInNodeOrder ||
           plan == kByThrunodeFromNode;
}

// How many values the plan looks up: none for those that read every row.
int valuesOf(Plan plan) {
    switch (plan) {
        case kScan:
        case kInNodeOrder:
            return 0;
        case kByThrunodeFromNode:
            return 2;
        default:
            return 1;
    }
}

// The plan that reads every row as the given plan orders them: what serves a
// cursor whose values the plan's index cannot look up.
Plan everyRowAs(Plan plan) {
    return inNodeOrder(plan) ? kInNodeOrder : kScan;
}

// ?1 the rowid; ?2..?8 the columns, NULL for one the statement leaves as it
// is; ?9 the new host key and ?10 whether HOSTADDR changes.
const char kUpdateSql[] =
    "UPDATE VXSRV.ZELSIM_NODES SET NODE = coalesce(?2, NODE), THRUNODE = coalesce(?3, THRUNODE), "
    "PRODUCT = coalesce(?4, PRODUCT), HOSTADDR = coalesce(?5, HOSTADDR), "
    "VXONLINE = coalesce(?6, VXONLINE), VERSION = coalesce(?7, VERSION), "
    "RESERVED = coalesce(?8, RESERVED), HOSTKEY = CASE WHEN ?10 THEN ?9 ELSE HOSTKEY END "
    "WHERE rowid = ?1";

// The first layout's plain table, with the same columns but the host key.
const char kUpgradeStoredSql[] =
    "ALTER TABLE VXSRV.INODESTS RENAME TO ZELSIM_NODES;"
    "ALTER TABLE VXSRV.ZELSIM_NODES ADD COLUMN HOSTKEY TEXT";

// The index that serves one agent's systems in the order of NODE: made with
// the others, and added to state files made before it when they are opened.
const char kCreateThrunodeNodeIndexSql[] =
    "CREATE INDEX IF NOT EXISTS VXSRV.ZELSIM_NODES_THRUNODE_NODE ON ZELSIM_NODES(THRUNODE, NODE)";

// The indexes, and VXSRV.INODESTS over the stored rows.
const char kCreateIndexesAndTableSql[] =
    "CREATE INDEX VXSRV.ZELSIM_NODES_THRUNODE ON ZELSIM_NODES(THRUNODE);"
    "CREATE INDEX VXSRV.ZELSIM_NODES_HOSTKEY ON ZELSIM_NODES(HOSTKEY);"
    "CREATE VIRTUAL TABLE VXSRV.INODESTS USING zelsim_nodes";

// What the module is registered with, for every table it connects.
struct NodeModuleContext {
    StatementGuard *guard;
    const Downtimes *downtimes;
    NodeTableReads *reads;
};

struct NodeVtab {
    sqlite3_vtab base;
    sqlite3 *db;
    StatementGuard *guard;
    const Downtimes *downtimes;
    NodeTableReads *reads;
    std::vector<sqlite3_stmt *> idle[kPlans];  // prepared, reset, for the next cursor
    sqlite3_stmt *update = nullptr;
};

struct NodeCursor {
    sqlite3_vtab_cursor base;
    sqlite3_stmt *stmt = nullptr;
    Plan plan = kScan;
    bool eof = true;
};

NodeVtab *vtabOf(sqlite3_vtab *base) {
    return reinterpret_cast<NodeVtab *>(base);
}

NodeCursor *cursorOf(sqlite3_vtab_cursor *base) {
    return reinterpret_cast<NodeCursor *>(base);
}

void setError(sqlite3_vtab *vtab, const std::string &message) {
    sqlite3_free(vtab->zErrMsg);
    vtab->zErrMsg = sqlite3_mprintf("%s", message.c_str());
}

int failWithDbError(NodeVtab *vtab, int rc) {
    setError(&vtab->base, std::string("VXSRV.INODESTS: ") + sqlite3_errmsg(vtab->db));
    return rc;
}

int connect(sqlite3 *db, void *clientData, int, const char *const *, sqlite3_vtab **out, char **) {
    const auto *context = static_cast<const NodeModuleContext *>(clientData);
    StatementGuard *guard = context->guard;
    // Declaring the columns runs SQLite's own statements on its schema, which
    // the guard would refuse when the table is first used by a client's statement.
    StatementGuard::Lift lift(*guard);
    const int rc = sqlite3_declare_vtab(db, kNodeTableColumnsSql);
    if (rc != SQLITE_OK) {
        return rc;
    }
    sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
    auto *vtab = new (std::nothrow) NodeVtab{};
    if (!vtab) {
        return SQLITE_NOMEM;
    }
    vtab->db = db;
    vtab->guard = guard;
    vtab->downtimes = context->downtimes;
    vtab->reads = context->reads;
    *out = &vtab->base;
    return SQLITE_OK;
}

int disconnect(sqlite3_vtab *base) {
    NodeVtab *vtab = vtabOf(base);
    for (auto &statements : vtab->idle) {
        for (sqlite3_stmt *stmt : statements) {
            sqlite3_finalize(stmt);
        }
    }
    sqlite3_finalize(vtab->update);
    delete vtab;
    return SQLITE_OK;
}

// Whether constraint i compares in binary, as the stored indexes compare,
// with one value (IN lists are left to a scan).
bool comparesAsStored(sqlite3_index_info *info, int i) {
    const char *collation = sqlite3_vtab_collation(info, i);
    return (!collation || sqlite3_stricmp(collation, "BINARY") == 0) &&
           !sqlite3_vtab_in(info, i, -1);
}

// Whether constraint i fixes its column to one value with '='.
bool isPlainEquality(sqlite3_index_info *info, int i) {
    return info->aConstraint[i].op == SQLITE_INDEX_CONSTRAINT_EQ && comparesAsStored(info, i);
}

// Whether constraint i sets a lower bound with '>' or '>='.
bool isLowerBound(sqlite3_index_info *info, int i) {
    const unsigned char op = info->aConstraint[i].op;
    return (op == SQLITE_INDEX_CONSTRAINT_GT || op == SQLITE_INDEX_CONSTRAINT_GE) &&
           comparesAsStored(info, i);
}

// Whether the statement asks for its rows ordered by NODE, or by NODE and
// then THRUNODE, ascending: the order the plans in node order give. SQLite
// passes an ORDER BY only when its terms are the table's columns in their
// own (binary) collation.
bool asksForNodeOrder(const sqlite3_index_info *info) {
    const int order[] = {kNode, kThrunode};
    if (info->nOrderBy < 1 || info->nOrderBy > 2) {
        return false;
    }
    for (int i = 0; i < info->nOrderBy; ++i) {
        if (info->aOrderBy[i].iColumn != order[i] || info->aOrderBy[i].desc) {
            return false;
        }
    }
    return true;
}

// Whether constraint i is a LIKE on HOSTADDR that the host key may serve: its
// pattern has that shape, or is not known until the statement runs.
bool isHostLookup(sqlite3_index_info *info, int i) {
    if (info->aConstraint[i].op != SQLITE_INDEX_CONSTRAINT_LIKE) {
        return false;
    }
    sqlite3_value *pattern = nullptr;
    if (sqlite3_vtab_rhs_value(info, i, &pattern) != SQLITE_OK || !pattern) {
        return true;
    }
    return sqlite3_value_type(pattern) == SQLITE_TEXT &&
           hostKeyOfPattern(reinterpret_cast<const char *>(sqlite3_value_text(pattern)),
                            static_cast<size_t>(sqlite3_value_bytes(pattern)));
}

// Serves the statement with plan, which looks up the values of the given
// constraints in their order, at the estimated cost and rows.
int choose(sqlite3_index_info *info, Plan plan, std::initializer_list<int> constraints, double cost,
           sqlite3_int64 rows) {
    int argument = 0;
    for (int i : constraints) {
        // Not omitted: SQLite checks the condition itself on every row served.
        info->aConstraintUsage[i].argvIndex = ++argument;
    }
    info->idxNum = plan;
    info->estimatedCost = cost;
    info->estimatedRows = rows;
    if (plan == kByNode) {
        info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
    }
    // Rows that come in the order asked for need no sort, and a LIMIT then
    // stops the reading once it has its rows.
    info->orderByConsumed = inNodeOrder(plan) && asksForNodeOrder(info);
    return SQLITE_OK;
}

int bestIndex(sqlite3_vtab *, sqlite3_index_info *info) {
    int byNode = -1;
    int fromNode = -1;
    int byThrunode = -1;
    int byHostKey = -1;
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto &constraint = info->aConstraint[i];
        if (!constraint.usable) {
            continue;
        }
        if (constraint.iColumn == kNode && isPlainEquality(info, i)) {
            byNode = i;
        } else if (constraint.iColumn == kNode && isLowerBound(info, i)) {
            fromNode = i;
        } else if (constraint.iColumn == kThrunode && isPlainEquality(info, i)) {
            byThrunode = i;
        } else if (constraint.iColumn == kHostaddr && isHostLookup(info, i)) {
            byHostKey = i;
        }
    }
    // Fewest rows first: one node, one host's nodes, one agent's systems (from
    // a node on, when bounded), the nodes from a bound on (of which a LIMIT
    // may read only the first), every node.
    if (byNode >= 0) {
        return choose(info, kByNode, {byNode}, 1, 1);
    }
    if (byHostKey >= 0) {
        return choose(info, kByHostKey, {byHostKey}, 10, 10);
    }
    const bool ordered = asksForNodeOrder(info);
    if (byThrunode >= 0 && fromNode >= 0) {
        return choose(info, kByThrunodeFromNode, {byThrunode, fromNode}, 50, 50);
    }
    if (byThrunode >= 0) {
        return choose(info, ordered ? kByThrunodeInNodeOrder : kByThrunode, {byThrunode}, 100, 100);
    }
    if (fromNode >= 0) {
        return choose(info, kFromNode, {fromNode}, 2.5e5, 25000);
    }
    return choose(info, ordered ? kInNodeOrder : kScan, {}, 1e6, 100000);
}

int open(sqlite3_vtab *, sqlite3_vtab_cursor **out) {
    auto *cursor = new (std::nothrow) NodeCursor{};
    if (!cursor) {
        return SQLITE_NOMEM;
    }
    *out = &cursor->base;
    return SQLITE_OK;
}

// Hands the cursor's statement back to the table for the next cursor, or
// finalises it when there is no room to keep it: a cursor always lets go of
// its statement, so that none is left when the connection closes.
void release(NodeCursor *cursor) noexcept {
    if (cursor->stmt) {
        sqlite3_reset(cursor->stmt);
        sqlite3_clear_bindings(cursor->stmt);
        try {
            vtabOf(cursor->base.pVtab)->idle[cursor->plan].push_back(cursor->stmt);
        } catch (const std::bad_alloc &) {
            sqlite3_finalize(cursor->stmt);
        }
        cursor->stmt = nullptr;
    }
    cursor->eof = true;
}

int close(sqlite3_vtab_cursor *base) {
    release(cursorOf(base));
    delete cursorOf(base);
    return SQLITE_OK;
}

int step(NodeCursor *cursor) {
    NodeVtab *vtab = vtabOf(cursor->base.pVtab);
    StatementGuard::Lift lift(*vtab->guard);
    const int rc = sqlite3_step(cursor->stmt);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
        cursor->eof = rc == SQLITE_DONE;
        if (vtab->reads && rc == SQLITE_ROW) {
            ++vtab->reads->rows;
        }
        return SQLITE_OK;
    }
    cursor->eof = true;
    return failWithDbError(vtab, rc);
}

// The text of value when it is text; null otherwise (a look-up of another
// type is left to a scan, where SQLite compares with its own rules).
const char *textOf(sqlite3_value *value, size_t *size) {
    if (sqlite3_value_type(value) != SQLITE_TEXT) {
        return nullptr;
    }
    *size = static_cast<size_t>(sqlite3_value_bytes(value));
    return reinterpret_cast<const char *>(sqlite3_value_text(value));
}

int filter(sqlite3_vtab_cursor *base, int idxNum, const char *, int argc, sqlite3_value **argv) {
    NodeCursor *cursor = cursorOf(base);
    NodeVtab *vtab = vtabOf(base->pVtab);
    release(cursor);
    const Plan asked = (idxNum >= kScan && idxNum < kPlans) ? static_cast<Plan>(idxNum) : kScan;
    Plan plan = argc == valuesOf(asked) ? asked : everyRowAs(asked);
    std::string_view values[2];
    for (int v = 0; v < valuesOf(plan); ++v) {
        size_t size = 0;
        const char *text = textOf(argv[v], &size);
        if (!text) {
            plan = everyRowAs(plan);
            break;
        }
        values[v] = std::string_view(text, size);
    }
    std::string key;
    if (plan == kByHostKey) {
        auto found = hostKeyOfPattern(values[0].data(), values[0].size());
        if (found) {
            key = std::move(*found);
            values[0] = key;
        } else {
            plan = kScan;
        }
    }
    auto &idle = vtab->idle[plan];
    if (!idle.empty()) {
        cursor->stmt = idle.back();
        idle.pop_back();
    } else {
        StatementGuard::Lift lift(*vtab->guard);
        const int rc = sqlite3_prepare_v3(vtab->db, kPlanSql[plan], -1, SQLITE_PREPARE_PERSISTENT,
                                          &cursor->stmt, nullptr);
        if (rc != SQLITE_OK) {
            return failWithDbError(vtab, rc);
        }
    }
    cursor->plan = plan;
    for (int v = 0; v < valuesOf(plan); ++v) {
        sqlite3_bind_text(cursor->stmt, v + 1, values[v].data(), static_cast<int>(values[v].size()),
                          SQLITE_TRANSIENT);
    }
    return step(cursor);
}

int next(sqlite3_vtab_cursor *base) {
    return step(cursorOf(base));
}

int eof(sqlite3_vtab_cursor *base) {
    return cursorOf(base)->eof;
}

// Whether the cursor's row is of a node held offline now.
bool heldOffline(NodeCursor *cursor) {
    const Downtimes *downtimes = vtabOf(cursor->base.pVtab)->downtimes;
    if (!downtimes) {
        return false;
    }
    const unsigned char *node = sqlite3_column_text(cursor->stmt, kNode + 1);
    return node && downtimes->offline(std::string_view(
                       reinterpret_cast<const char *>(node),
                       static_cast<size_t>(sqlite3_column_bytes(cursor->stmt, kNode + 1))));
}

int column(sqlite3_vtab_cursor *base, sqlite3_context *context, int index) {
    // An UPDATE passes the columns it leaves alone as "no change".
    if (index < 0 || index >= kColumns || sqlite3_vtab_nochange(context)) {
        return SQLITE_OK;
    }
    NodeCursor *cursor = cursorOf(base);
    if (index == kVxonline && heldOffline(cursor)) {
        sqlite3_result_text(context, "N", 1, SQLITE_STATIC);
        return SQLITE_OK;
    }
    sqlite3_result_value(context, sqlite3_column_value(cursor->stmt, index + 1));
    return SQLITE_OK;
}

int rowid(sqlite3_vtab_cursor *base, sqlite3_int64 *id) {
    *id = sqlite3_column_int64(cursorOf(base)->stmt, 0);
    return SQLITE_OK;
}

int update(sqlite3_vtab *base, int argc, sqlite3_value **argv, sqlite3_int64 *) {
    NodeVtab *vtab = vtabOf(base);
    if (argc != 2 + kColumns || sqlite3_value_type(argv[0]) == SQLITE_NULL ||
        sqlite3_value_int64(argv[0]) != sqlite3_value_int64(argv[1])) {
        setError(base,
                 "VXSRV.INODESTS: its rows come from the site file; they are changed, "
                 "never added or removed");
        return SQLITE_ERROR;
    }
    StatementGuard::Lift lift(*vtab->guard);
    if (!vtab->update) {
        const int rc = sqlite3_prepare_v3(vtab->db, kUpdateSql, -1, SQLITE_PREPARE_PERSISTENT,
                                          &vtab->update, nullptr);
        if (rc != SQLITE_OK) {
            return failWithDbError(vtab, rc);
        }
    }
    sqlite3_stmt *stmt = vtab->update;
    sqlite3_bind_int64(stmt, 1, sqlite3_value_int64(argv[0]));
    for (int c = 0; c < kColumns; ++c) {
        sqlite3_value *value = argv[2 + c];
        if (sqlite3_value_nochange(value)) {
            sqlite3_bind_null(stmt, 2 + c);
        } else if (sqlite3_value_type(value) == SQLITE_NULL) {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
            setError(base, std::string("VXSRV.INODESTS.") + kColumnNames[c] + " cannot be NULL");
            return SQLITE_CONSTRAINT_NOTNULL;
        } else {
            sqlite3_bind_value(stmt, 2 + c, value);
        }
    }
    sqlite3_value *hostaddr = argv[2 + kHostaddr];
    const bool newHostaddr = !sqlite3_value_nochange(hostaddr);
    sqlite3_bind_int(stmt, 10, newHostaddr ? 1 : 0);
    if (newHostaddr) {
        const unsigned char *text = sqlite3_value_text(hostaddr);
        const auto key = hostKeyOf(std::string(reinterpret_cast<const char *>(text),
                                               static_cast<size_t>(sqlite3_value_bytes(hostaddr))));
        if (key) {
            sqlite3_bind_text(stmt, 9, key->data(), static_cast<int>(key->size()),
                              SQLITE_TRANSIENT);
        }
    }
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return rc == SQLITE_DONE ? SQLITE_OK : failWithDbError(vtab, rc);
}

sqlite3_module makeModule() {
    sqlite3_module module;
    std::memset(&module, 0, sizeof module);
    module.iVersion = 0;
    module.xCreate = connect;
    module.xConnect = connect;
    // No exception may pass back into SQLite.
    module.xBestIndex = GuardedMethod<bestIndex>::call;
    module.xDisconnect = disconnect;
    module.xDestroy = disconnect;
    module.xOpen = open;
    module.xClose = GuardedMethod<close>::call;
    module.xFilter = GuardedMethod<filter>::call;
    module.xNext = GuardedMethod<next>::call;  // its error message is a string
    module.xEof = eof;
    module.xColumn = GuardedMethod<column>::call;
    module.xRowid = rowid;
    module.xUpdate = GuardedMethod<update>::call;
    return module;
}

const sqlite3_module kNodeModule = makeModule();

}  // namespace

bool installNodeTable(sqlite3 *db, StatementGuard &guard, const Downtimes *downtimes,
                      NodeTableReads *reads, std::string *error) {
    auto *context = new (std::nothrow) NodeModuleContext{&guard, downtimes, reads};
    if (!context) {
        *error = "cannot register the node-status table: out of memory";
        return false;
    }
    // SQLite frees the context with the module, also when registering fails.
    if (sqlite3_create_module_v2(db, "zelsim_nodes", &kNodeModule, context, [](void *p) {
            delete static_cast<NodeModuleContext *>(p);
        }) != SQLITE_OK) {
        *error = std::string("cannot register the node-status table: ") + sqlite3_errmsg(db);
        return false;
    }
    return true;
}

bool createNodeTables(sqlite3 *db, const std::vector<NodeRow> &rows, std::string *error) {
    if (!execSql(db, kStoredNodeTableSql, error)) {
        return false;
    }
    Statement insert(db,
                     "INSERT INTO VXSRV.ZELSIM_NODES(NODE, THRUNODE, PRODUCT, HOSTADDR, VXONLINE, "
                     "VERSION, RESERVED, HOSTKEY) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    for (const NodeRow &row : rows) {
        insert.reset();
        insert.bind(1, row.node)
            .bind(2, row.thrunode)
            .bind(3, row.product)
            .bind(4, row.hostaddr)
            .bind(5, row.vxonline)
            .bind(6, row.version)
            .bind(7, row.reserved);
        const auto key = hostKeyOf(row.hostaddr);
        if (key) {
            insert.bind(8, *key);
        }
        if (insert.step() != SQLITE_DONE) {
            *error = "cannot load node " + row.node + ": " + insert.error();
            return false;
        }
    }
    // Indexes built once over all rows cost less than kept up row by row.
    return execSql(db, kCreateIndexesAndTableSql, error) &&
           execSql(db, kCreateThrunodeNodeIndexSql, error);
}

bool upgradeNodeTables(sqlite3 *db, std::string *error) {
    if (!execSql(db, kUpgradeStoredSql, error)) {
        return false;
    }
    Statement rows(db, "SELECT rowid, HOSTADDR FROM VXSRV.ZELSIM_NODES");
    Statement keep(db, "UPDATE VXSRV.ZELSIM_NODES SET HOSTKEY = ?1 WHERE rowid = ?2");
    int step;
    while ((step = rows.step()) == SQLITE_ROW) {
        const auto key = hostKeyOf(rows.text(1));
        if (!key) {
            continue;
        }
        keep.reset();
        keep.bind(1, *key).bind(2, static_cast<long long>(sqlite3_column_int64(rows.get(), 0)));
        if (keep.step() != SQLITE_DONE) {
            *error = keep.error();
            return false;
        }
    }
    if (step != SQLITE_DONE) {
        *error = rows.error();
        return false;
    }
    return execSql(db, kCreateIndexesAndTableSql, error);
}

bool addMissingNodeIndexes(sqlite3 *db, std::string *error) {
    return execSql(db, kCreateThrunodeNodeIndexSql, error);
}

}  // namespace zelsim
