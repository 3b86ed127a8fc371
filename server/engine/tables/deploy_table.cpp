/*
 * Serves ZEL.ZELDPLY to SQLite as a table whose reading runs a command. While SQLite plans a
 * statement, bestIndex refuses unserved forms and notes the four input literals on the
 * CommandRunner; when the statement is stepped, filter takes the same inputs as arguments, runs
 * the command and keeps the outcome in the cursor, from which column answers.
 * isDocumentedDeployment belongs between the two: it needs a prepared statement, because it
 * rebuilds the documented text from the noted inputs and compares compiled programs. The runner is
 * shared by the table and that check, and is not owned here.
 */
#include "deploy_table.h"

#include <strings.h>

#include <cstring>
#include <new>
#include <vector>

#include "engine/callback_guard.h"
#include "engine/fault_points.h"
#include "engine/sqlite_util.h"

namespace zelsim {

namespace {

// The order is that of the columns in kDeployTableColumnsSql, since SQLite passes columns by
// number. The inputs come first, so a number from 0 to 3 is an input and also an index into
// kInputNames.
enum Column { kTargetMsn, kNodeId, kProduct, kCommand, kRetval, kRetMsgId, kRetMsgParm };
constexpr int kInputCount = 4;
const char *const kInputNames[kInputCount] = {"TARGETMSN", "NODEID", "PRODUCT", "COMMAND"};

// SQLite holds only a pointer to base and the callbacks cast it back to DeployVtab, so base has to
// stay the first member. The runner is borrowed: disconnect frees the table object alone.
struct DeployVtab {
    sqlite3_vtab base;
    CommandRunner *runner;
};

// The state of one scan, with base first for the same cast. It has no row until filter succeeds,
// hence eof starts as true.
struct DeployCursor {
    sqlite3_vtab_cursor base;
    bool eof = true;
    CommandRequest request;
    CommandOutcome outcome;
};

// SQLite frees zErrMsg itself, so the text must come from its own allocator, and an earlier
// message is released first. The "%s" keeps a percent sign in the message from being read as a
// format.
void setError(sqlite3_vtab *vtab, const std::string &message) {
    sqlite3_free(vtab->zErrMsg);
    vtab->zErrMsg = sqlite3_mprintf("%s", message.c_str());
}

// A use of the table in a form it does not serve: an error, and a refusal
// for the audit.
int refuseForm(sqlite3_vtab *vtab, const std::string &message) {
    reinterpret_cast<DeployVtab *>(vtab)->runner->noteRefusedForm();
    setError(vtab, message);
    return SQLITE_ERROR;
}

// Serves as both xCreate and xConnect, as the table stores nothing that would need creating once.
// It is registered without GuardedMethod, so a failed allocation has to be returned as a code, not
// thrown.
int connect(sqlite3 *db, void *clientData, int, const char *const *, sqlite3_vtab **out, char **) {
    int rc = sqlite3_declare_vtab(db, kDeployTableColumnsSql);
    if (rc != SQLITE_OK) {
        return rc;
    }
    // Reading this table acts: never from a view or a trigger.
    sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
    auto *vtab = new (std::nothrow) DeployVtab{};
    if (!vtab) {
        return SQLITE_NOMEM;
    }
    vtab->runner = static_cast<CommandRunner *>(clientData);
    *out = &vtab->base;
    return SQLITE_OK;
}

int disconnect(sqlite3_vtab *vtab) {
    delete reinterpret_cast<DeployVtab *>(vtab);
    return SQLITE_OK;
}

// Names a column for error texts. Column 5, for example, is kOutputNames[5 - 4], RETMSGID;
// SQLite's -1 for the row id falls through to the last line.
const char *columnName(int column) {
    static const char *const kOutputNames[] = {"RETVAL", "RETMSGID", "RETMSGPARM"};
    if (column >= 0 && column < kInputCount) {
        return kInputNames[column];
    }
    if (column >= kRetval && column <= kRetMsgParm) {
        return kOutputNames[column - kRetval];
    }
    return "rowid";
}

// An input's value as an SQL literal: text quoted by SQLite's own printf, an
// integer in digits; empty for a value of another kind.
std::string literalOf(sqlite3_value *value) {
    switch (sqlite3_value_type(value)) {
        case SQLITE_TEXT: {
            // %Q adds the surrounding quotes and doubles those inside, so o'k becomes 'o''k'. Text
            // of no characters still gives two quotes, which keeps it apart from the empty result
            // for other kinds.
            char *quoted = sqlite3_mprintf("%Q", sqlite3_value_text(value));
            if (!quoted) {
                throw std::bad_alloc();
            }
            std::string literal(quoted);
            sqlite3_free(quoted);
            return literal;
        }
        case SQLITE_INTEGER:
            return std::to_string(sqlite3_value_int64(value));
        default:
            return std::string();
    }
}

// Called while a statement is prepared, possibly several times for different plans, so nothing is
// carried out here. It either refuses the form, declines one plan, or fixes how the four inputs
// reach filter.
int bestIndex(sqlite3_vtab *vtab, sqlite3_index_info *info) {
    // The answer is the command's one row, as it is: nothing may sort, group,
    // cut or filter it.
    if (info->nOrderBy > 0) {
        return refuseForm(vtab,
                          "ZEL.ZELDPLY answers with the one row of its command: no ORDER BY, "
                          "GROUP BY or DISTINCT");
    }
    // For each input, the index of its constraint, or -1 while none was seen. Constraints arriving
    // as NODEID, PRODUCT, COMMAND, TARGETMSN leave {3, 0, 1, 2}.
    int found[kInputCount] = {-1, -1, -1, -1};
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto &constraint = info->aConstraint[i];
        // This test has to precede those on iColumn, which carries no meaning for LIMIT and
        // OFFSET.
        if (constraint.op == SQLITE_INDEX_CONSTRAINT_LIMIT ||
            constraint.op == SQLITE_INDEX_CONSTRAINT_OFFSET) {
            return refuseForm(vtab,
                              "ZEL.ZELDPLY answers with the one row of its command: no LIMIT "
                              "or OFFSET");
        }
        // A negative column is the row id, and 4 to 6 are the outcome columns, which do not exist
        // before the command has run and so cannot select anything.
        if (constraint.iColumn < 0 || constraint.iColumn >= kInputCount) {
            return refuseForm(vtab, std::string("ZEL.ZELDPLY: only TARGETMSN, NODEID, PRODUCT and "
                                                "COMMAND are conditions, each fixed with '='; ") +
                                        columnName(constraint.iColumn) + " is not an input");
        }
        if (constraint.op != SQLITE_INDEX_CONSTRAINT_EQ) {
            return refuseForm(vtab, std::string("ZEL.ZELDPLY: ") + kInputNames[constraint.iColumn] +
                                        " may only be fixed with '='");
        }
        // A second '=' on the same input is refused even when both values agree, so that each
        // input has exactly one constraint and one argument.
        if (found[constraint.iColumn] >= 0) {
            return refuseForm(vtab, std::string("ZEL.ZELDPLY: ") + kInputNames[constraint.iColumn] +
                                        " is fixed more than once");
        }
        found[constraint.iColumn] = i;
    }
    // Constraints the current plan cannot use were counted in found too. An input missing here is
    // therefore absent from the statement, which is an error, whereas one that is merely unusable
    // only rules out the plan below.
    for (int column = 0; column < kInputCount; ++column) {
        if (found[column] < 0) {
            return refuseForm(
                vtab, std::string("ZEL.ZELDPLY needs TARGETMSN, NODEID, PRODUCT and COMMAND each "
                                  "fixed with '='; ") +
                          kInputNames[column] + " is not");
        }
    }
    CommandRunner::DeployInputs literals;
    for (int column = 0; column < kInputCount; ++column) {
        const int i = found[column];
        if (!info->aConstraint[i].usable) {
            // This plan cannot supply the value; SQLite tries another.
            return SQLITE_CONSTRAINT;
        }
        // "IN (...)" would make SQLite run one command per listed value.
        if (sqlite3_vtab_in(info, i, -1)) {
            return refuseForm(vtab, std::string("ZEL.ZELDPLY: ") + kInputNames[column] +
                                        " must be fixed with '=' to one value, not IN");
        }
        // A literal, not an expression, a column or a subquery: what the
        // command acts on is in the statement's text.
        sqlite3_value *literal = nullptr;
        if (sqlite3_vtab_rhs_value(info, i, &literal) != SQLITE_OK) {
            return refuseForm(vtab, std::string("ZEL.ZELDPLY: ") + kInputNames[column] +
                                        " must be fixed with '=' to a literal such as 'db01:DB', "
                                        "not to an expression, a column or a subquery");
        }
        // The value SQLite lends is valid only until this method returns, so it is kept as text of
        // our own.
        literals[static_cast<size_t>(column)] = literalOf(literal);
        // argvIndex counts from 1: NODEID, column 1, gets 2 and arrives as argv[1]. filter can
        // thus index its arguments by Column whatever the order of the terms. omit tells SQLite
        // that it need not test the equality again.
        info->aConstraintUsage[i].argvIndex = column + 1;
        info->aConstraintUsage[i].omit = 1;
    }
    // Reached only when all four inputs passed, so a refused or declined plan never replaces the
    // inputs noted before it.
    reinterpret_cast<DeployVtab *>(vtab)->runner->noteInputs(literals);
    // The number 1 marks a plan that supplies all four inputs; filter refuses every other. The
    // unique flag and the row estimate tell the planner to expect at most one row.
    info->idxNum = 1;
    info->estimatedCost = 1.0;
    info->estimatedRows = 1;
    info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
    return SQLITE_OK;
}

int open(sqlite3_vtab *, sqlite3_vtab_cursor **out) {
    auto *cursor = new (std::nothrow) DeployCursor{};
    if (!cursor) {
        return SQLITE_NOMEM;
    }
    *out = &cursor->base;
    return SQLITE_OK;
}

int close(sqlite3_vtab_cursor *cursor) {
    delete reinterpret_cast<DeployCursor *>(cursor);
    return SQLITE_OK;
}

// Runs the command, once per call. The cursor is set to eof first, so each early return leaves it
// without a row, and the inputs are checked before admitCommand is asked. A join could make SQLite
// call this repeatedly within one statement; admitCommand decides whether a further command may
// run.
int filter(sqlite3_vtab_cursor *base, int idxNum, const char *, int argc, sqlite3_value **argv) {
    auto *cursor = reinterpret_cast<DeployCursor *>(base);
    auto *vtab = reinterpret_cast<DeployVtab *>(base->pVtab);
    cursor->eof = true;
    if (idxNum != 1 || argc != kInputCount) {
        return refuseForm(base->pVtab,
                          "ZEL.ZELDPLY needs TARGETMSN, NODEID, PRODUCT and COMMAND each "
                          "fixed with '='");
    }
    std::string values[kInputCount];
    for (int i = 0; i < kInputCount; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
            return refuseForm(base->pVtab,
                              std::string("ZEL.ZELDPLY: ") + kInputNames[i] + " is NULL");
        }
        // The text is fetched before its size because fetching may convert the value: the integer
        // 12 becomes "12", and only then does the byte count mean these two bytes.
        const unsigned char *text = sqlite3_value_text(argv[i]);
        values[i].assign(reinterpret_cast<const char *>(text),
                         static_cast<size_t>(sqlite3_value_bytes(argv[i])));
    }
    if (!vtab->runner->admitCommand()) {
        return refuseForm(base->pVtab,
                          "ZEL.ZELDPLY: one statement carries out one command; "
                          "send one SELECT per agent");
    }
    cursor->request = {values[kTargetMsn], values[kNodeId], values[kProduct], values[kCommand]};
    std::string error;
    // A failed run ends the statement with an error and no row. It goes through setError alone,
    // since the form was right and must not be noted as refused.
    if (!vtab->runner->run(cursor->request, &cursor->outcome, &error)) {
        setError(base->pVtab, "ZEL.ZELDPLY: " + error);
        return SQLITE_ERROR;
    }
    reachFaultPoint(FaultPoint::DeployCommand);
    cursor->eof = false;
    return SQLITE_OK;
}

int next(sqlite3_vtab_cursor *base) {
    reinterpret_cast<DeployCursor *>(base)->eof = true;
    return SQLITE_OK;
}

int eof(sqlite3_vtab_cursor *base) {
    return reinterpret_cast<DeployCursor *>(base)->eof;
}

// SQLITE_TRANSIENT makes SQLite copy the text at once, as the cursor's strings may be changed or
// freed while the result is still in use.
void resultText(sqlite3_context *context, const std::string &text) {
    sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Inputs are answered from the request as it was run, outcomes from what the runner filled in.
// SQLite calls this only while eof is false, so both are set by then.
int column(sqlite3_vtab_cursor *base, sqlite3_context *context, int index) {
    const auto *cursor = reinterpret_cast<DeployCursor *>(base);
    switch (index) {
        case kTargetMsn:
            resultText(context, cursor->request.target);
            break;
        case kNodeId:
            resultText(context, cursor->request.node);
            break;
        case kProduct:
            resultText(context, cursor->request.product);
            break;
        case kCommand:
            resultText(context, cursor->request.command);
            break;
        case kRetval:
            sqlite3_result_int(context, cursor->outcome.retval);
            break;
        case kRetMsgId:
            resultText(context, cursor->outcome.msgId);
            break;
        case kRetMsgParm:
            resultText(context, cursor->outcome.msgParm);
            break;
        default:
            sqlite3_result_null(context);
    }
    return SQLITE_OK;
}

// With at most one row in a scan, a constant is a unique row id.
int rowid(sqlite3_vtab_cursor *, sqlite3_int64 *id) {
    *id = 1;
    return SQLITE_OK;
}

// Methods left null by the memset count as not offered; without xUpdate, for instance, SQLite
// treats the table as read-only.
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
    module.xClose = close;
    module.xFilter = GuardedMethod<filter>::call;
    module.xNext = next;
    module.xEof = eof;
    module.xColumn = GuardedMethod<column>::call;
    module.xRowid = rowid;
    return module;
}

// SQLite keeps this pointer rather than a copy of the module, so the object must live as long as
// any connection using it.
const sqlite3_module kDeployModule = makeModule();

const char kDocumentedForm[] =
    "ZEL.ZELDPLY is served only in its documented form, SELECT RETVAL, RETMSGID, RETMSGPARM "
    "FROM ZEL.ZELDPLY WHERE TARGETMSN = 'target' AND NODEID = 'node' AND PRODUCT = 'product' "
    "AND COMMAND = 'command' (any of the three columns, the four terms in any order): nothing "
    "else in WHERE, no LIMIT, OFFSET, ORDER BY, GROUP BY or DISTINCT";

// The program SQLite compiles sql to, one line per instruction (its opcode,
// operands and comment); false when sql does not compile. Throws
// std::bad_alloc when SQLite runs out of memory compiling it.
bool programOf(sqlite3 *db, StatementGuard &guard, const std::string &sql,
               std::vector<std::string> *program) {
    // The lift lets the compilation pass the authoriser, and its destructor restores the earlier
    // state on every way out, exceptions included.
    StatementGuard::Lift lift(guard);
    // EXPLAIN lists the program without running it, so no command is carried out. Planning still
    // happens, however: bestIndex is called and notes its inputs on the runner again.
    Statement explain(db, ("EXPLAIN " + sql).c_str());
    if (!explain.ok()) {
        if (sqlite3_errcode(db) == SQLITE_NOMEM) {
            throw std::bad_alloc();
        }
        return false;
    }
    const int columns = sqlite3_column_count(explain.get());
    int step;
    while ((step = explain.step()) == SQLITE_ROW) {
        std::string line;
        // Column 0, the instruction's address, is skipped because the position in the vector
        // already says it. The separator keeps neighbouring fields apart: "1", "23" and "12", "3"
        // would otherwise give the same line.
        for (int c = 1; c < columns; ++c) {
            line += explain.text(c);
            line += '\x1f';
        }
        program->push_back(std::move(line));
    }
    // A listing cut short by an error counts as a failure, so a partial program is never compared.
    return step == SQLITE_DONE;
}

}  // namespace

// Checks the result columns first, then the whole statement. It inspects stmt without stepping it,
// and runner must still hold the inputs noted when stmt was prepared.
bool isDocumentedDeployment(sqlite3 *db, StatementGuard &guard, const CommandRunner &runner,
                            sqlite3_stmt *stmt, const std::string &statement, std::string *why) {
    // What it answers: the outcome columns, each as the table names it.
    std::string columns;
    const int count = sqlite3_column_count(stmt);
    for (int c = 0; c < count; ++c) {
        const char *database = sqlite3_column_database_name(stmt, c);
        const char *table = sqlite3_column_table_name(stmt, c);
        const char *origin = sqlite3_column_origin_name(stmt, c);
        const char *name = sqlite3_column_name(stmt, c);
        bool outcome = false;
        for (int column = kRetval; column <= kRetMsgParm; ++column) {
            outcome = outcome || (origin && strcasecmp(origin, columnName(column)) == 0);
        }
        // An expression such as RETVAL + 1 has no origin and fails on outcome; RETVAL AS X has one
        // but fails on the name. The last comparison can use origin because a true outcome implies
        // that it is not null.
        if (!outcome || !database || strcasecmp(database, "ZEL") != 0 || !table ||
            strcasecmp(table, "ZELDPLY") != 0 || !name || strcasecmp(name, origin) != 0) {
            *why =
                "ZEL.ZELDPLY answers only its columns RETVAL, RETMSGID and RETMSGPARM, each as "
                "it is named: no expression, no other name";
            return false;
        }
        columns += c == 0 ? "" : ", ";
        columns += origin;
    }
    // What it does: exactly the program of the documented statement with
    // those columns and the inputs the table found, compiled by the same
    // SQLite on the same connection. Anything else in the statement (a
    // condition, a limit, an order, a grouping) is more program.
    std::string documented = "SELECT " + columns + " FROM ZEL.ZELDPLY WHERE ";
    for (int column = 0; column < kInputCount; ++column) {
        const std::string &literal = runner.inputs()[static_cast<size_t>(column)];
        // Empty stands for a literal that is neither text nor integer, such as 1.5, which cannot
        // be written back into the documented form.
        if (literal.empty()) {
            *why = std::string(kDocumentedForm) + "; each input a text literal";
            return false;
        }
        documented +=
            std::string(column == 0 ? "" : " AND ") + kInputNames[column] + " = " + literal;
    }
    // A client that writes the documented statement itself, as zelcli's
    // plug-in does, spares both compilations: the same text on the same
    // connection is the same program.
    if (statement == documented) {
        return true;
    }
    std::vector<std::string> wanted;
    std::vector<std::string> given;
    // The documented text is compiled first, and a failure of either compilation is answered like
    // a difference between the programs.
    if (!programOf(db, guard, documented, &wanted) || !programOf(db, guard, statement, &given) ||
        wanted != given) {
        *why = kDocumentedForm;
        return false;
    }
    return true;
}

// The module must be registered before the CREATE that names it, and a schema called ZEL must
// already be attached. The runner is handed over as client data, which connect stores in the
// table, with no destructor, so the caller keeps ownership.
bool installDeployTable(sqlite3 *db, CommandRunner *runner, std::string *error) {
    if (sqlite3_create_module(db, "zeldply", &kDeployModule, runner) != SQLITE_OK) {
        *error = std::string("cannot register the deployment table: ") + sqlite3_errmsg(db);
        return false;
    }
    return execSql(db, "CREATE VIRTUAL TABLE ZEL.ZELDPLY USING zeldply", error);
}

}  // namespace zelsim
