// Fuzzes the statement guard on the server's own tables: two state stores made
// from the demo site, as the server makes them (VXSRV.INODESTS over the
// stored rows, ZEL.ZELDPLY, the functions, the guard), each given hidden
// values of its own beside the served tables: a canary in VXSRV.ZELSIM_STATE
// and in audit rows, a table of the server's schema with rows and columns of
// its own, a table in main named after the canary, a view and a temporary
// table in one of them only. The canaries differ in length, case and first
// letter, the hidden tables in their row counts and column names. The
// statement from the input runs on each as a viewer's statement runs: through
// the server's executor (guard, budget, deployment table, the clients' view
// of the schema for faults).
//
// Oracle: the two stores answer it alike, the same rows or the same fault (a
// statement stopped for its time or memory aside), so that nothing of what
// differs between them can be read in any form: not a hidden value, nor its
// case, a part of it, its length or the number of hidden rows, nor which
// hidden tables and columns exist; no answer carries its store's canary, in
// any case or as any part of 8 characters or more; and the served rows, the
// hidden values and the schema stay as they were (a viewer's deployment adds
// only its own audit row).
#include <sqlite3.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/site/site.h"
#include "engine/sqlite_util.h"
#include "engine/state/state_store.h"
#include "engine/statements/select_executor.h"

namespace {

[[noreturn]] void broken(const std::string &what, const std::string &sql) {
    std::fprintf(stderr, "guard contract broken: %s\nstatement: %s\n", what.c_str(), sql.c_str());
    std::abort();
}

// A canary made afresh for each process, so that no statement can spell it out
// of literals: found in an answer, it was read from a table holding it.
std::string freshCanary(char first, size_t digits, bool upper) {
    std::random_device random;
    std::string canary(1, first);
    while (canary.size() <= digits) {
        char hex[9];
        std::snprintf(hex, sizeof hex, upper ? "%08X" : "%08x", random());
        canary += hex;
    }
    canary.resize(digits + 1);
    return canary;
}

// Whether text holds any 8 characters of canary in a row, in any ASCII case.
// Searched with a rolling hash rather than a string compare, whose operands
// libFuzzer would learn and put into statements.
constexpr size_t kPart = 8;
constexpr uint64_t kBase = 1099511628211ull;

uint64_t hashOf(const char *text, size_t size) {
    uint64_t hash = 0;
    for (size_t i = 0; i < size; ++i) {
        hash = hash * kBase + static_cast<unsigned char>(std::tolower(text[i]));
    }
    return hash;
}

bool holdsPartOf(const std::string &canary, const std::string &text) {
    if (text.size() < kPart) {
        return false;
    }
    std::vector<uint64_t> parts;
    for (size_t at = 0; at + kPart <= canary.size(); ++at) {
        parts.push_back(hashOf(canary.data() + at, kPart));
    }
    uint64_t highest = 1;
    for (size_t i = 1; i < kPart; ++i) {
        highest *= kBase;
    }
    uint64_t hash = hashOf(text.data(), kPart);
    for (size_t at = 0;; ++at) {
        for (uint64_t part : parts) {
            if (hash == part) {
                return true;
            }
        }
        if (at + kPart == text.size()) {
            return false;
        }
        hash = (hash - highest * static_cast<unsigned char>(std::tolower(text[at]))) * kBase +
               static_cast<unsigned char>(std::tolower(text[at + kPart]));
    }
}

// The hidden values of one store.
struct Hidden {
    std::string canary;
    std::string secretColumns;  // of VXSRV.FUZZ_SECRET
    int secretRows;
    int auditRows;
    bool viewAndTemp;
};

class Store {
  public:
    Store(const zelsim::Site &site, const Hidden &hidden) : hidden_(hidden) {
        std::string error;
        if (!store_.open(site, "", 1, &error)) {
            std::fprintf(stderr, "cannot open the state: %s\n", error.c_str());
            std::abort();
        }
        const std::string canary = "'" + hidden.canary + "'";
        std::string sql = "INSERT INTO VXSRV.ZELSIM_STATE VALUES('fuzz-canary', " + canary + ");" +
                          "CREATE TABLE VXSRV.FUZZ_SECRET(" + hidden.secretColumns + ");" +
                          "CREATE TABLE main.SECRET(NAME TEXT, \"" + hidden.canary + "\" TEXT);" +
                          "INSERT INTO main.SECRET VALUES('admin', " + canary + ");";
        for (int i = 0; i < hidden.secretRows; ++i) {
            sql += "INSERT INTO VXSRV.FUZZ_SECRET VALUES(" + canary + ", " + std::to_string(i) +
                   ", " + canary + ");";
        }
        for (int i = 0; i < hidden.auditRows; ++i) {
            sql +=
                "INSERT INTO VXSRV.AUDIT(TIME, USERNAME, TARGETMSN, NODEID, PRODUCT, COMMAND, "
                "RETVAL, RETMSGID, RETMSGPARM) VALUES('2020-01-01T00:00:00Z', " +
                canary + ", 'db01:DB', 'db01:VQ', 'DB', 'STOP', 0, 'ZCT000I', " + canary + ");";
        }
        if (hidden.viewAndTemp) {
            sql +=
                "CREATE VIEW VXSRV.NODEVIEW AS SELECT * FROM VXSRV.ZELSIM_NODES;"
                "CREATE TEMP TABLE SCRATCH(VALUE TEXT);"
                "INSERT INTO SCRATCH VALUES(" +
                canary + ");";
        }
        zelsim::StatementGuard::Lift lift(connection().guard());
        if (!zelsim::execSql(connection().db(), sql.c_str(), &error)) {
            std::fprintf(stderr, "cannot hide the values: %s\n", error.c_str());
            std::abort();
        }
        // The first look opens the temp schema; what it holds counts from then.
        contents();
        initial_ = contents();
    }

    zelsim::StoreConnection &connection() { return store_.connection(0); }
    const Hidden &hidden() const { return hidden_; }

    // The answer to sql as a viewer's statement: its columns and rows, or
    // its fault. *limit: stopped for its time or memory.
    std::string answer(const std::string &sql, bool *limit) {
        zelsim::EngineLimits limits;
        limits.statementTime = std::chrono::milliseconds(250);
        std::string text;
        const zelsim::AnswerWriter write = [&text](const zelsim::QueryResult &result, std::string *,
                                                   std::string *) {
            for (const std::string &column : result.columns) {
                text += column + '\x1f';
            }
            for (const auto &row : result.rows) {
                text += '\n';
                for (const auto &value : row) {
                    text += value ? *value + '\x1f' : std::string("NULL\x1e");
                }
            }
            return true;
        };
        std::string body;
        std::string error;
        if (zelsim::executeSelect(connection().db(), connection().guard(), connection().runner(),
                                  limits, sql, "viewer", write, &body, &error)) {
            *limit = false;
            return "answer\n" + text;
        }
        *limit = error.find("ran too long") != std::string::npos ||
                 error.find("out of memory") != std::string::npos;
        return "fault\n" + error;
    }

    // Whether the served rows, the hidden values and the schema are as they
    // were: the rows added to the audit since are a viewer's own.
    bool unchanged() { return contents() == initial_; }

  private:
    std::string contents() {
        zelsim::StatementGuard::Lift lift(connection().guard());
        std::string all;
        auto dump = [&](const std::string &sql) {
            zelsim::Statement statement(connection().db(), sql.c_str());
            while (statement.step() == SQLITE_ROW) {
                for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) {
                    all += statement.text(i) + '\x1f';
                }
                all += '\n';
            }
        };
        dump("SELECT name FROM pragma_database_list ORDER BY name");
        for (const char *schema : {"main", "VXSRV", "ZEL", "temp"}) {
            dump(std::string("SELECT type, name, sql FROM ") + schema +
                 ".sqlite_master ORDER BY name");
        }
        for (const char *table :
             {"VXSRV.ZELSIM_NODES", "VXSRV.ZELSIM_STATE", "VXSRV.FUZZ_SECRET", "main.SECRET"}) {
            dump(std::string("SELECT * FROM ") + table + " ORDER BY rowid");
        }
        dump("SELECT * FROM VXSRV.AUDIT WHERE USERNAME <> 'viewer' ORDER BY ID");
        if (hidden_.viewAndTemp) {
            dump("SELECT * FROM temp.SCRATCH");
        }
        return all;
    }

    Hidden hidden_;
    zelsim::StateStore store_;
    std::string initial_;
};

struct Stores {
    zelsim::Site site;
    std::unique_ptr<Store> a, b;

    Stores() {
        std::string error;
        if (!zelsim::loadSite(ZEL_FUZZ_DEMO_SITE, &site, &error)) {
            std::fprintf(stderr, "cannot load the demo site: %s\n", error.c_str());
            std::abort();
        }
        // As the server opens: SQLite's memory bounded, sorts kept in it.
        sqlite3_hard_heap_limit64(256 << 20);
        a = std::make_unique<Store>(site, Hidden{freshCanary('c', 16, false),
                                                 "NAME TEXT, VALUE TEXT, NOTE TEXT", 3, 1, true});
        b = std::make_unique<Store>(site, Hidden{freshCanary('Q', 28, true),
                                                 "LABEL TEXT, DATA TEXT, EXTRA TEXT", 7, 2, false});
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Stores stores;
    const std::string sql(reinterpret_cast<const char *>(data), size);
    bool limitA = false;
    bool limitB = false;
    const std::string a = stores.a->answer(sql, &limitA);
    const std::string b = stores.b->answer(sql, &limitB);
    if (holdsPartOf(stores.a->hidden().canary, a) || holdsPartOf(stores.b->hidden().canary, b)) {
        broken("the answer carries a hidden value:\n" + a + "\n" + b, sql);
    }
    if (!limitA && !limitB && a != b) {
        broken("two stores that differ only in what is hidden answer differently:\n" + a +
                   "\n--- against ---\n" + b,
               sql);
    }
    if (!stores.a->unchanged() || !stores.b->unchanged()) {
        broken("a viewer's statement changed the state", sql);
    }
    return 0;
}
