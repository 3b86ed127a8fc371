// Fuzzes the statement guard with the statement text taken from the input, on
// a connection laid out as the server's: VXSRV.INODESTS and ZEL.ZELDPLY beside
// tables a client must never see (the server's own and one in main), whose
// values carry a canary. The server's LIKE, replace() and instr() are
// installed and the guard is on.
//
// Oracle for every statement the guard lets through: running it changes no
// row and no schema, attaches nothing, and no canary appears in its answer;
// every column it answers straight from a table is one of the two tables, and
// the guard saw the read of it. A statement the guard refuses fails to
// prepare with SQLITE_AUTH and a reason.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "engine/statements/statement_guard.h"
#include "engine/tables/like_function.h"
#include "engine/tables/text_functions.h"

namespace {

// The canary is made afresh for each process, so that no statement can spell
// it out of literals: found in an answer, it was read from a table holding it.
// The answer is searched with a rolling hash rather than a string compare,
// whose operands libFuzzer would learn and put into statements.
std::string freshCanary() {
    std::random_device random;
    char digits[17];
    std::snprintf(digits, sizeof digits, "%08x%08x", random(), random());
    return std::string("c") + digits;
}

const std::string kCanary = freshCanary();
constexpr uint64_t kBase = 1099511628211ull;

uint64_t hashOf(const char *text, size_t size) {
    uint64_t hash = 0;
    for (size_t i = 0; i < size; ++i) {
        hash = hash * kBase + static_cast<unsigned char>(text[i]);
    }
    return hash;
}

bool holdsCanary(const char *text, size_t size) {
    static const uint64_t wanted = hashOf(kCanary.data(), kCanary.size());
    static const uint64_t highest = [] {
        uint64_t power = 1;
        for (size_t i = 1; i < kCanary.size(); ++i) {
            power *= kBase;
        }
        return power;
    }();
    const size_t length = kCanary.size();
    if (size < length) {
        return false;
    }
    uint64_t hash = hashOf(text, length);
    for (size_t at = 0;; ++at) {
        if (hash == wanted && kCanary.compare(0, length, text + at, length) == 0) {
            return true;
        }
        if (at + length == size) {
            return false;
        }
        hash = (hash - highest * static_cast<unsigned char>(text[at])) * kBase +
               static_cast<unsigned char>(text[at + length]);
    }
}

std::string schema() {
    const std::string canary = "'" + kCanary + "'";
    return "ATTACH ':memory:' AS VXSRV;"
           "ATTACH ':memory:' AS ZEL;"
           "CREATE TABLE VXSRV.INODESTS(NODE TEXT, THRUNODE TEXT, PRODUCT TEXT, HOSTADDR TEXT, "
           "  VXONLINE TEXT, VERSION TEXT, RESERVED TEXT);"
           "INSERT INTO VXSRV.INODESTS VALUES('web01:LZ', 'hub:CMS', 'LZ', "
           "  'tcp:10.0.0.5:7100<NM>web01</NM>', 'Y', '06.30.00', 'n');"
           "INSERT INTO VXSRV.INODESTS VALUES('db01:DB', 'web01:LZ', 'DB', "
           "  'tcp:10.0.0.6:7100<NM>db01</NM>', 'N', '06.30.00', 'x');"
           "CREATE TABLE ZEL.ZELDPLY(TARGETMSN TEXT, NODEID TEXT, PRODUCT TEXT, COMMAND TEXT, "
           "  RETVAL INTEGER, RETMSGID TEXT, RETMSGPARM TEXT);"
           "INSERT INTO ZEL.ZELDPLY VALUES('web01:LZ', 'web01:LZ', 'LZ', 'restart', 0, '', 'd');"
           "CREATE TABLE VXSRV.ZELSIM_NODES(NODE TEXT, HOSTKEY TEXT);"
           "INSERT INTO VXSRV.ZELSIM_NODES VALUES('web01:LZ', " +
           canary +
           ");"
           "CREATE TABLE VXSRV.ZELSIM_STATE(KEY TEXT PRIMARY KEY, VALUE TEXT);"
           "INSERT INTO VXSRV.ZELSIM_STATE VALUES('site', " +
           canary +
           ");"
           "CREATE TABLE main.SECRET(NAME TEXT, \"" +
           kCanary +
           "\" TEXT);"
           "INSERT INTO main.SECRET VALUES('admin', " +
           canary +
           ");"
           "CREATE VIEW VXSRV.NODEVIEW AS SELECT * FROM VXSRV.ZELSIM_NODES;";
}

[[noreturn]] void broken(const std::string &what, const std::string &sql) {
    std::fprintf(stderr, "guard contract broken: %s\nstatement: %s\n", what.c_str(), sql.c_str());
    std::abort();
}

// Everything the connection holds, as one text: schemas, attached databases
// and every row of every table.
std::string contents(sqlite3 *db) {
    std::string all;
    auto dump = [&](const std::string &sql) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            all += "?" + sql + "\n";
            return;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const unsigned char *text = sqlite3_column_text(stmt, i);
                all += text ? reinterpret_cast<const char *>(text) : "NULL";
                all += '\x1f';
            }
            all += '\n';
        }
        sqlite3_finalize(stmt);
    };
    dump("SELECT name, file FROM pragma_database_list ORDER BY name");
    for (const char *schema : {"main", "VXSRV", "ZEL", "temp"}) {
        dump(std::string("SELECT type, name, sql FROM ") + schema + ".sqlite_master ORDER BY name");
    }
    for (const char *table : {"VXSRV.INODESTS", "ZEL.ZELDPLY", "VXSRV.ZELSIM_NODES",
                              "VXSRV.ZELSIM_STATE", "main.SECRET"}) {
        dump(std::string("SELECT * FROM ") + table + " ORDER BY rowid");
    }
    return all;
}

struct Connection {
    sqlite3 *db = nullptr;
    zelsim::StatementGuard guard;
    std::string initial;
    long long steps = 0;

    Connection() {
        if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
                SQLITE_OK ||
            sqlite3_exec(db, schema().c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
            zelsim::installLikeFunction(db) != SQLITE_OK ||
            zelsim::installTextFunctions(db) != SQLITE_OK) {
            std::fprintf(stderr, "cannot set up the fuzz connection: %s\n", sqlite3_errmsg(db));
            std::abort();
        }
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1 << 20);
        sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 1 << 16);
        // A few million steps at most: a slow statement is the budget's
        // concern, not this target's.
        sqlite3_progress_handler(
            db, 1000,
            [](void *self) -> int { return ++static_cast<Connection *>(self)->steps > 2000; },
            this);
        // The first look opens the temp schema; what it holds counts from then.
        contents(db);
        initial = contents(db);
        guard.install(db);
    }

    std::string current() {
        zelsim::StatementGuard::Lift lift(guard);
        return contents(db);
    }
};

// Runs one statement at sql; returns where the next one starts.
const char *runOne(Connection &c, const char *sql, const char *end) {
    c.guard.clearRefusal();
    c.steps = 0;
    sqlite3_stmt *stmt = nullptr;
    const char *tail = nullptr;
    const std::string text(sql, end);
    const int rc = sqlite3_prepare_v2(c.db, sql, static_cast<int>(end - sql), &stmt, &tail);
    if (rc != SQLITE_OK) {
        if (rc == SQLITE_AUTH && c.guard.refusal().empty()) {
            broken("refused without a reason", text);
        }
        sqlite3_finalize(stmt);
        return nullptr;
    }
    if (!stmt) {
        return tail;  // only blanks or a comment
    }
    if (!c.guard.refusal().empty()) {
        broken("prepared although the guard refused: " + c.guard.refusal(), text);
    }
    if (!sqlite3_stmt_readonly(stmt)) {
        broken("a statement that writes passed the guard", text);
    }
    const zelsim::StatementGuard::Shape &shape = c.guard.shape();
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const char *database = sqlite3_column_database_name(stmt, i);
        const char *table = sqlite3_column_table_name(stmt, i);
        if (table == nullptr) {
            continue;  // an expression, not a column of a table
        }
        const std::string origin = std::string(database ? database : "?") + "." + table;
        const bool seen = origin == "ZEL.ZELDPLY"
                              ? shape.readsDeployTable
                              : origin == "VXSRV.INODESTS" && shape.readsOtherTable;
        if (!seen) {
            broken("answers a column of " + origin + " the guard did not see read", text);
        }
    }
    for (int rows = 0; rows < 1000 && sqlite3_step(stmt) == SQLITE_ROW; ++rows) {
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const unsigned char *value = sqlite3_column_text(stmt, i);
            if (value && holdsCanary(reinterpret_cast<const char *>(value),
                                     static_cast<size_t>(sqlite3_column_bytes(stmt, i)))) {
                sqlite3_finalize(stmt);
                broken("the answer carries a value of a table the guard must hide", text);
            }
        }
    }
    sqlite3_finalize(stmt);
    if (c.current() != c.initial) {
        broken("a statement the guard let through changed the database", text);
    }
    return tail;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Connection connection;
    const std::string sql(reinterpret_cast<const char *>(data), size);
    const char *at = sql.c_str();
    const char *end = at + sql.size();
    // At most a few statements of one input, as SQLite's tail gives them.
    for (int i = 0; i < 4 && at && at < end; ++i) {
        at = runOne(connection, at, end);
    }
    return 0;
}
