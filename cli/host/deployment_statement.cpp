// Reading a statement as SQLite does, to tell a deployment from a look-up.
//
// A connection of its own holds empty tables of the server's names: a plain
// VXSRV.INODESTS and a virtual ZEL.ZELDPLY whose four inputs are hidden
// columns, as on the server. A statement is prepared on it under an
// authoriser that notes which tables it reads, and ZEL.ZELDPLY's planning
// step (xBestIndex) notes how its inputs are fixed. Nothing is ever run.
#include "deployment_statement.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "xml_document.h"

namespace zelhost {
namespace {

// The server's own bound on a statement.
constexpr int kStatementLimit = 64 * 1024;

constexpr int kInputCount = 4;
const char *const kInputNames[kInputCount] = {"TARGETMSN", "NODEID", "PRODUCT", "COMMAND"};

// What one preparation saw of the statement.
struct Seen {
    bool deployTable = false;  // ZEL.ZELDPLY was planned or a column of it read
    bool otherTable = false;   // a column of another table was read
    int selects = 0;           // SELECTs, subqueries and compound parts included
    bool fixed = false;        // the four inputs each fixed once by '=' to a literal
    std::string values[kInputCount];
    std::string literals[kInputCount];  // each as an SQL literal (text quoted, an integer)
    std::string refusal;                // how ZEL.ZELDPLY's use differs from a deployment's
    bool outOfMemory = false;
};

// The connection and what the statement being prepared on it shows. One
// statement at a time: the lock is held from the start of a classification
// to its end.
struct Reader {
    std::mutex lock;
    sqlite3 *db = nullptr;
    Seen seen;
};

Reader &reader() {
    static Reader instance;
    return instance;
}

void noteRefusal(Seen *seen, const std::string &why) {
    if (seen->refusal.empty()) {
        seen->refusal = why;
    }
}

// ZEL.ZELDPLY's planning step: the same reading of its inputs as the server's
// table makes; the values are kept, and no plan is ever refused for its form
// (the form is judged afterwards, from what was noted).
int bestIndexBody(sqlite3_index_info *info) {
    Seen &seen = reader().seen;
    seen.deployTable = true;
    int found[kInputCount] = {-1, -1, -1, -1};
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto &constraint = info->aConstraint[i];
        if (constraint.op == SQLITE_INDEX_CONSTRAINT_LIMIT ||
            constraint.op == SQLITE_INDEX_CONSTRAINT_OFFSET || constraint.iColumn < 0 ||
            constraint.iColumn >= kInputCount) {
            continue;
        }
        const std::string name = kInputNames[constraint.iColumn];
        if (constraint.op != SQLITE_INDEX_CONSTRAINT_EQ) {
            noteRefusal(&seen, name + " is not fixed with '='");
        } else if (found[constraint.iColumn] >= 0) {
            noteRefusal(&seen, name + " is fixed more than once");
        } else {
            found[constraint.iColumn] = i;
        }
    }
    for (int column = 0; column < kInputCount; ++column) {
        if (found[column] < 0) {
            noteRefusal(&seen, std::string(kInputNames[column]) + " is not fixed with '='");
            return SQLITE_OK;
        }
    }
    for (int column = 0; column < kInputCount; ++column) {
        if (!info->aConstraint[found[column]].usable) {
            return SQLITE_CONSTRAINT;  // this plan cannot supply the value; SQLite tries another
        }
    }
    std::string values[kInputCount];
    std::string literals[kInputCount];
    for (int column = 0; column < kInputCount; ++column) {
        const int i = found[column];
        sqlite3_value *literal = nullptr;
        if (sqlite3_vtab_in(info, i, -1)) {
            noteRefusal(&seen, std::string(kInputNames[column]) + " is fixed with IN");
            return SQLITE_OK;
        }
        if (sqlite3_vtab_rhs_value(info, i, &literal) != SQLITE_OK || literal == nullptr ||
            sqlite3_value_type(literal) == SQLITE_NULL) {
            noteRefusal(&seen, std::string(kInputNames[column]) + " is not fixed to a literal");
            return SQLITE_OK;
        }
        // As the server's table takes them: text, or an integer.
        const int type = sqlite3_value_type(literal);
        if (type != SQLITE_TEXT && type != SQLITE_INTEGER) {
            noteRefusal(&seen, std::string(kInputNames[column]) + " is not a text literal");
            return SQLITE_OK;
        }
        const unsigned char *text = sqlite3_value_text(literal);
        if (text == nullptr) {
            throw std::bad_alloc();
        }
        values[column].assign(reinterpret_cast<const char *>(text),
                              static_cast<size_t>(sqlite3_value_bytes(literal)));
        if (type == SQLITE_INTEGER) {
            literals[column] = std::to_string(sqlite3_value_int64(literal));
        } else {
            char *quoted = sqlite3_mprintf("%Q", text);
            if (quoted == nullptr) {
                throw std::bad_alloc();
            }
            literals[column] = quoted;
            sqlite3_free(quoted);
        }
        info->aConstraintUsage[i].argvIndex = column + 1;
        info->aConstraintUsage[i].omit = 1;
    }
    if (seen.fixed && !std::equal(values, values + kInputCount, seen.values)) {
        noteRefusal(&seen, "it names more than one target");
    }
    std::copy(values, values + kInputCount, seen.values);
    std::copy(literals, literals + kInputCount, seen.literals);
    seen.fixed = true;
    info->estimatedCost = 1.0;
    info->estimatedRows = 1;
    info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
    return SQLITE_OK;
}

// No exception passes back into SQLite.
int bestIndex(sqlite3_vtab *, sqlite3_index_info *info) noexcept {
    try {
        return bestIndexBody(info);
    } catch (...) {
        reader().seen.outOfMemory = true;
        return SQLITE_NOMEM;
    }
}

int connect(sqlite3 *db, void *, int, const char *const *, sqlite3_vtab **out, char **) {
    const int rc = sqlite3_declare_vtab(
        db,
        "CREATE TABLE x(TARGETMSN TEXT HIDDEN, NODEID TEXT HIDDEN, PRODUCT TEXT HIDDEN, "
        "COMMAND TEXT HIDDEN, RETVAL INTEGER, RETMSGID TEXT, RETMSGPARM TEXT)");
    if (rc != SQLITE_OK) {
        return rc;
    }
    sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
    auto *vtab = static_cast<sqlite3_vtab *>(sqlite3_malloc(sizeof(sqlite3_vtab)));
    if (vtab == nullptr) {
        return SQLITE_NOMEM;
    }
    std::memset(vtab, 0, sizeof *vtab);
    *out = vtab;
    return SQLITE_OK;
}

int disconnect(sqlite3_vtab *vtab) {
    sqlite3_free(vtab);
    return SQLITE_OK;
}

// Statements are only prepared, never run: a cursor has no row.
int openCursor(sqlite3_vtab *, sqlite3_vtab_cursor **out) {
    auto *cursor = static_cast<sqlite3_vtab_cursor *>(sqlite3_malloc(sizeof(sqlite3_vtab_cursor)));
    if (cursor == nullptr) {
        return SQLITE_NOMEM;
    }
    std::memset(cursor, 0, sizeof *cursor);
    *out = cursor;
    return SQLITE_OK;
}
int closeCursor(sqlite3_vtab_cursor *cursor) {
    sqlite3_free(cursor);
    return SQLITE_OK;
}
int filter(sqlite3_vtab_cursor *, int, const char *, int, sqlite3_value **) {
    return SQLITE_OK;
}
int next(sqlite3_vtab_cursor *) {
    return SQLITE_OK;
}
int atEnd(sqlite3_vtab_cursor *) {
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

sqlite3_module makeModule() {
    sqlite3_module module;
    std::memset(&module, 0, sizeof module);
    module.xCreate = connect;
    module.xConnect = connect;
    module.xBestIndex = bestIndex;
    module.xDisconnect = disconnect;
    module.xDestroy = disconnect;
    module.xOpen = openCursor;
    module.xClose = closeCursor;
    module.xFilter = filter;
    module.xNext = next;
    module.xEof = atEnd;
    module.xColumn = column;
    module.xRowid = rowid;
    return module;
}

const sqlite3_module kFormModule = makeModule();

bool same(const char *a, const char *b) {
    return a != nullptr && b != nullptr && sqlite3_stricmp(a, b) == 0;
}

// Notes what the statement reads; refuses anything but reading.
int authorise(void *, int action, const char *table, const char *, const char *database,
              const char *) noexcept {
    Seen &seen = reader().seen;
    switch (action) {
        case SQLITE_SELECT:
            ++seen.selects;
            return SQLITE_OK;
        case SQLITE_READ:
            if (same(database, "ZEL") && same(table, "ZELDPLY")) {
                seen.deployTable = true;
            } else {
                seen.otherTable = true;
            }
            return SQLITE_OK;
        case SQLITE_FUNCTION:
        case SQLITE_RECURSIVE:
            return SQLITE_OK;
        default:
            return SQLITE_DENY;
    }
}

void check(sqlite3 *db, int rc) {
    if (rc == SQLITE_NOMEM) {
        throw std::bad_alloc();
    }
    if (rc != SQLITE_OK) {
        throw std::runtime_error(std::string("cannot set up the statement reader: ") +
                                 (db != nullptr ? sqlite3_errmsg(db) : "no connection"));
    }
}

// The connection, made on first use. The caller holds the lock.
sqlite3 *connection() {
    Reader &r = reader();
    if (r.db != nullptr) {
        return r.db;
    }
    sqlite3 *db = nullptr;
    const int rc =
        sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        check(nullptr, rc == SQLITE_NOMEM ? rc : SQLITE_ERROR);
    }
    try {
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        check(db, sqlite3_create_module(db, "zeldply", &kFormModule, nullptr));
        check(db, sqlite3_exec(db,
                               "ATTACH DATABASE ':memory:' AS VXSRV;"
                               "ATTACH DATABASE ':memory:' AS ZEL;"
                               "CREATE TABLE VXSRV.INODESTS(NODE TEXT NOT NULL, THRUNODE TEXT "
                               "NOT NULL, PRODUCT TEXT NOT NULL, HOSTADDR TEXT NOT NULL, "
                               "VXONLINE TEXT NOT NULL, VERSION TEXT NOT NULL, RESERVED TEXT "
                               "NOT NULL);"
                               "CREATE VIRTUAL TABLE ZEL.ZELDPLY USING zeldply",
                               nullptr, nullptr, nullptr));
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, kStatementLimit);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 2);
    sqlite3_set_authorizer(db, authorise, nullptr);
    r.db = db;
    return db;
}

struct Finalize {
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// Prepares the first statement of text; *rest is what follows it. SQLite's
// error as *why when it cannot.
bool prepare(sqlite3 *db, const char *text, size_t length, Statement *statement, const char **rest,
             std::string *why) {
    sqlite3_stmt *prepared = nullptr;
    const int rc = sqlite3_prepare_v2(db, text, static_cast<int>(length), &prepared, rest);
    statement->reset(prepared);
    if (rc == SQLITE_NOMEM || reader().seen.outOfMemory) {
        throw std::bad_alloc();
    }
    if (rc != SQLITE_OK) {
        *why = sqlite3_errmsg(db);
        return false;
    }
    return true;
}

// The program SQLite compiles sql to, one line per instruction (its opcode,
// operands and comment); false when it does not compile.
bool programOf(sqlite3 *db, const std::string &sql, std::vector<std::string> *program) {
    const std::string listing = "EXPLAIN " + sql;
    Statement explain;
    const char *rest = nullptr;
    std::string why;
    if (!prepare(db, listing.c_str(), listing.size(), &explain, &rest, &why) || !explain) {
        return false;
    }
    const int columns = sqlite3_column_count(explain.get());
    int rc;
    while ((rc = sqlite3_step(explain.get())) == SQLITE_ROW) {
        std::string line;
        for (int c = 1; c < columns; ++c) {
            const unsigned char *text = sqlite3_column_text(explain.get(), c);
            if (text == nullptr && sqlite3_errcode(db) == SQLITE_NOMEM) {
                throw std::bad_alloc();
            }
            line += text != nullptr ? reinterpret_cast<const char *>(text) : "";
            line += '\x1f';
        }
        program->push_back(std::move(line));
    }
    if (rc == SQLITE_NOMEM) {
        throw std::bad_alloc();
    }
    return rc == SQLITE_DONE;
}

// Whether statement (sql, prepared) is the documented deployment, as the
// server judges it: it answers only ZEL.ZELDPLY's outcome columns, each as
// it is named, and compiles to exactly the program of the documented
// statement with those columns and its four literals (anything else in it,
// a condition, a limit, an order, a grouping, is more program). The names
// of the columns it answers go in *columns.
bool documentedForm(sqlite3 *db, sqlite3_stmt *statement, const std::string &sql, const Seen &seen,
                    std::vector<std::string> *columns) {
    static const char *const kOutcome[] = {"RETVAL", "RETMSGID", "RETMSGPARM"};
    std::string list;
    const int count = sqlite3_column_count(statement);
    for (int c = 0; c < count; ++c) {
        const char *database = sqlite3_column_database_name(statement, c);
        const char *table = sqlite3_column_table_name(statement, c);
        const char *origin = sqlite3_column_origin_name(statement, c);
        const char *name = sqlite3_column_name(statement, c);
        if (name == nullptr) {
            throw std::bad_alloc();
        }
        const bool outcome = std::any_of(std::begin(kOutcome), std::end(kOutcome),
                                         [origin](const char *o) { return same(origin, o); });
        if (!outcome || !same(database, "ZEL") || !same(table, "ZELDPLY") || !same(name, origin)) {
            return false;
        }
        list += (c == 0 ? "" : ", ") + std::string(origin);
        columns->emplace_back(name);
    }
    std::string documented = "SELECT " + list + " FROM ZEL.ZELDPLY WHERE ";
    for (int column = 0; column < kInputCount; ++column) {
        documented += std::string(column == 0 ? "" : " AND ") + kInputNames[column] + " = " +
                      seen.literals[column];
    }
    // The plug-in writes the documented statement itself: the same text
    // compiles to the same program, so only another spelling is compiled.
    if (sql == documented) {
        return true;
    }
    std::vector<std::string> wanted;
    std::vector<std::string> given;
    return programOf(db, documented, &wanted) && programOf(db, sql, &given) && wanted == given;
}

StatementClass unclassifiable(const std::string &why) {
    StatementClass result;
    result.kind = StatementKind::Unclassifiable;
    result.why = why;
    return result;
}

// The string literal after "NAME = " (blanks around '=' optional), with ''
// read as one quote; empty when there is none.
std::string literalOf(const std::string &sql, const std::string &upperSql,
                      const std::string &name) {
    for (size_t at = upperSql.find(name); at != std::string::npos;
         at = upperSql.find(name, at + 1)) {
        // A whole word: TARGETMSN, not XTARGETMSN.
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(upperSql[at - 1])) ||
                       upperSql[at - 1] == '_')) {
            continue;
        }
        size_t i = at + name.size();
        while (i < sql.size() && sql[i] == ' ') {
            ++i;
        }
        if (i >= sql.size() || sql[i] != '=') {
            continue;
        }
        ++i;
        while (i < sql.size() && sql[i] == ' ') {
            ++i;
        }
        if (i >= sql.size() || sql[i] != '\'') {
            continue;
        }
        std::string value;
        for (++i; i < sql.size(); ++i) {
            if (sql[i] == '\'') {
                if (i + 1 < sql.size() && sql[i + 1] == '\'') {
                    value += '\'';
                    ++i;
                    continue;
                }
                return value;
            }
            value += sql[i];
        }
        return std::string();  // not closed
    }
    return std::string();
}

// True when libxml2 would give back text unchanged as character data:
// printable ASCII with no markup or reference ('<', '&', and '>' for "]]>").
bool isPlainText(const std::string &text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c <= 0x7E && c != '<' && c != '&' && c != '>';
    });
}

}  // namespace

StatementClass classifyStatement(const std::string &sql) {
    if (sql.find('\0') != std::string::npos) {
        return unclassifiable("it holds a NUL character");
    }
    if (sql.size() > static_cast<size_t>(kStatementLimit)) {
        return unclassifiable("it is longer than " + std::to_string(kStatementLimit) + " bytes");
    }
    Reader &r = reader();
    std::lock_guard<std::mutex> hold(r.lock);
    sqlite3 *db = connection();
    r.seen = Seen();
    Statement statement;
    const char *rest = nullptr;
    std::string why;
    if (!prepare(db, sql.c_str(), sql.size(), &statement, &rest, &why)) {
        return unclassifiable(why);
    }
    if (!statement) {
        return unclassifiable("it holds no statement");
    }
    const Seen seen = r.seen;
    const size_t used = static_cast<size_t>(rest - sql.c_str());
    Statement second;
    if (!prepare(db, rest, sql.size() - used, &second, &rest, &why)) {
        return unclassifiable("what follows its first statement is not SQL: " + why);
    }
    if (second) {
        return unclassifiable("it holds more than one statement");
    }
    if (!sqlite3_stmt_readonly(statement.get()) || sqlite3_stmt_isexplain(statement.get())) {
        return unclassifiable("it is no plain read");
    }
    StatementClass result;
    if (!seen.deployTable) {
        result.kind = StatementKind::NotDeployment;
        return result;
    }
    if (!seen.refusal.empty()) {
        return unclassifiable("it uses ZEL.ZELDPLY, but " + seen.refusal);
    }
    DeploymentTarget &target = result.target;
    if (!seen.fixed || seen.selects != 1 || seen.otherTable ||
        !documentedForm(db, statement.get(), sql, seen, &target.columns)) {
        return unclassifiable(
            "it uses ZEL.ZELDPLY, but not in the documented form: one SELECT of RETVAL, "
            "RETMSGID or RETMSGPARM from that table alone, its four inputs fixed with '=' to "
            "text literals and nothing else");
    }
    result.kind = StatementKind::Deployment;
    target.managedSystem = seen.values[0];
    target.node = seen.values[1];
    target.product = seen.values[2];
    target.command = seen.values[3];
    return result;
}

bool decodeStatement(const std::string &statement, std::string *sql) {
    if (isPlainText(statement)) {
        *sql = statement;  // nothing to resolve: spare a parse per statement
        return true;
    }
    // The character references resolved by libxml2.
    const std::string wrapped = "<s>" + statement + "</s>";
    XmlDoc doc;
    const XmlRead read = readXml(wrapped.data(), wrapped.size(), &doc);
    if (read == XmlRead::NoMemory) {
        throw std::bad_alloc();
    }
    if (read != XmlRead::Ok) {
        return false;
    }
    *sql = textContent(xmlDocGetRootElement(doc.get()));
    return true;
}

std::string upperSql(std::string sql) {
    std::transform(sql.begin(), sql.end(), sql.begin(), [](unsigned char c) {
        return c < 0x80 ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
    });
    return sql;
}

std::string fixedLiteral(const std::string &sql, const std::string &name) {
    return literalOf(sql, upperSql(sql), name);
}

}  // namespace zelhost
