// Fuzzes zelsim's state file (--db): opening it (the checks, the upgrade of a
// file of the first layout), serving from it, and reading its audit (zelsim
// audit). The input is an SQL script that makes the file, run on a fresh
// database (site_nodes() gives the demo site's fingerprint; no ATTACH, no
// PRAGMA but a few harmless ones, a bounded size and number of steps).
// Checks:
// - a file the engine refuses is left as it was, and the refusal is one line
//   naming the file;
// - a file it opens serves, to the operator, the node rows the file holds
//   with their online states, and its audit reads as before;
// - a deployment (db01:DB started or stopped, whichever changes its state)
//   is answered by a 200 or a 500 fault; a changed state comes with exactly
//   one row, and then the audit holds exactly one more entry, that command's,
//   after the earlier ones unchanged; otherwise the earlier entries are
//   unchanged and at most one (a refusal or a failure) follows them;
// - the audit reader reads every file without failing otherwise than with
//   one line naming it, and reads what SQLite itself reads there.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/site/node_rows.h"
#include "engine/site/site.h"
#include "engine/state/audit_log.h"
#include "engine/zelsim_engine.h"
#include "scratch_dir.h"
#include "soap_reader.h"
#include "transport.h"

namespace {

[[noreturn]] void broken(const std::string &what) {
    std::fprintf(stderr, "state file contract broken: %s\n", what.c_str());
    std::abort();
}

const zelsim::Site &demoSite() {
    static const zelsim::Site site = [] {
        zelsim::Site read;
        std::string error;
        if (!zelsim::loadSite(ZEL_FUZZ_DEMO_SITE, &read, &error)) {
            broken("cannot read the demo site: " + error);
        }
        return read;
    }();
    return site;
}

const std::string &fingerprint() {
    return demoSite().nodesFingerprint;
}

void siteNodes(sqlite3_context *context, int, sqlite3_value **) {
    sqlite3_result_text(context, fingerprint().c_str(), -1, SQLITE_STATIC);
}

// What the script may do: anything to its own database but attach another
// file or change how SQLite reaches the disk.
int scriptAuthorizer(void *, int action, const char *arg3, const char *, const char *,
                     const char *) {
    if (action == SQLITE_ATTACH || action == SQLITE_DETACH) {
        return SQLITE_DENY;
    }
    if (action == SQLITE_PRAGMA) {
        static const char *const kHarmless[] = {"writable_schema", "user_version", "foreign_keys",
                                                "recursive_triggers"};
        for (const char *name : kHarmless) {
            if (arg3 != nullptr && sqlite3_stricmp(arg3, name) == 0) {
                return SQLITE_OK;
            }
        }
        return SQLITE_DENY;
    }
    return SQLITE_OK;
}

int stopLongScripts(void *steps) {
    return ++*static_cast<int *>(steps) > 2000 ? 1 : 0;  // 2000 x 1000 VM steps
}

void removeState(const std::string &path) {
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        unlink((path + suffix).c_str());
    }
}

// Runs script on a fresh database at path; what fails of it is left undone.
void makeStateFile(const std::string &path, const std::string &script) {
    removeState(path);
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        broken("cannot make a state file");
    }
    int steps = 0;
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1 << 16);
    sqlite3_progress_handler(db, 1000, stopLongScripts, &steps);
    sqlite3_create_function(db, "site_nodes", 0, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            siteNodes, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA max_page_count = 2048", nullptr, nullptr, nullptr);
    sqlite3_set_authorizer(db, scriptAuthorizer, nullptr);
    sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
}

// A table read with SQLite alone, each row as text ("NULL" for null).
using Rows = std::vector<std::vector<std::string>>;

bool rawRows(const std::string &path, const std::string &sql, Rows *rows) {
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
    sqlite3_stmt *statement = nullptr;
    ok = ok && sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK;
    int step = SQLITE_DONE;
    while (ok && (step = sqlite3_step(statement)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            const unsigned char *text = sqlite3_column_text(statement, i);
            row.emplace_back(text ? reinterpret_cast<const char *>(text) : "NULL",
                             text ? static_cast<size_t>(sqlite3_column_bytes(statement, i)) : 4);
        }
        rows->push_back(std::move(row));
    }
    ok = ok && step == SQLITE_DONE;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return ok;
}

// The audit as SQLite reads it, in the fields the audit reader gives.
bool rawAudit(const std::string &path, Rows *rows) {
    return rawRows(path,
                   "SELECT ID, TIME, USERNAME, TARGETMSN, NODEID, PRODUCT, COMMAND, RETVAL, "
                   "RETMSGID, RETMSGPARM, typeof(ID), typeof(RETVAL) FROM AUDIT ORDER BY ID",
                   rows);
}

// The audit reader's entries, in the raw form; false when it refused.
bool readerAudit(const std::string &path, Rows *rows) {
    std::vector<zelsim::AuditEntry> entries;
    std::string error;
    const auto take = [&entries](const zelsim::AuditEntry &entry) {
        entries.push_back(entry);
        return true;
    };
    if (!zelsim::readAuditFile(path, take, &error)) {
        if (error.find(path) == std::string::npos || error.find('\n') != std::string::npos) {
            broken("the audit reader refuses without one line naming the file: " + error);
        }
        return false;
    }
    for (const zelsim::AuditEntry &e : entries) {
        rows->push_back({std::to_string(e.id), e.time, e.user, e.target, e.node, e.product,
                         e.command, std::to_string(e.retval), e.msgId, e.msgParm});
    }
    return true;
}

// Compares the reader's entries with SQLite's where SQLite's are of the types
// the audit keeps (an integer id and RETVAL within int; text read as text).
void checkAuditReader(const std::string &path, const Rows &raw, bool rawOk) {
    Rows read;
    const bool readOk = readerAudit(path, &read);
    if (readOk && !rawOk) {
        broken("the audit reader reads an audit SQLite cannot read");
    }
    if (!readOk) {
        return;
    }
    if (read.size() != raw.size()) {
        broken("the audit reader gives " + std::to_string(read.size()) + " entries of " +
               std::to_string(raw.size()));
    }
    for (size_t i = 0; i < raw.size(); ++i) {
        const bool typed = raw[i][10] == "integer" && raw[i][11] == "integer" &&
                           std::to_string(std::atoll(raw[i][7].c_str())) == raw[i][7] &&
                           std::atoll(raw[i][7].c_str()) == std::atoi(raw[i][7].c_str());
        for (size_t f = 0; typed && f < 10; ++f) {
            if (raw[i][f] != read[i][f] && !(raw[i][f] == "NULL" && read[i][f].empty())) {
                broken("audit entry " + raw[i][0] + " field " + std::to_string(f) + " reads '" +
                       read[i][f] + "', not '" + raw[i][f] + "'");
            }
        }
    }
}

std::vector<zelsim_test::Row> operatorRows(zelsim::Engine &engine, const std::string &sql,
                                           int *status) {
    const zelsim::SoapReply reply = engine.handle("operator", zelhost::selectEnvelope(sql));
    *status = reply.httpStatus;
    const auto rows = zelsim_test::readRows(reply.body);
    if (reply.httpStatus == 200 && !rows) {
        broken("a 200 reply holds no SelectResponse: " + reply.body);
    }
    if (reply.httpStatus != 200 &&
        !(reply.httpStatus == 500 && zelsim_test::faultString(reply.body))) {
        broken("a reply that is neither a 200 answer nor a 500 fault: " + reply.body);
    }
    return rows ? *rows : std::vector<zelsim_test::Row>{};
}

// NODE -> VXONLINE, as the operator is served them.
std::map<std::string, std::string> servedStates(zelsim::Engine &engine, bool *ok) {
    int status = 0;
    std::map<std::string, std::string> states;
    for (const auto &row :
         operatorRows(engine, "SELECT NODE, VXONLINE FROM VXSRV.INODESTS", &status)) {
        states[row.at(0).value] = row.at(1).value;
    }
    *ok = status == 200;
    return states;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 16384) {
        return 0;
    }
    const std::string path = zelfuzz::scratchDir() + "/state.sqlite";
    makeStateFile(path, std::string(reinterpret_cast<const char *>(data), size));

    Rows audit;
    const bool auditOk = rawAudit(path, &audit);
    checkAuditReader(path, audit, auditOk);
    Rows stored;
    const bool firstLayout =
        rawRows(path, "SELECT VALUE FROM ZELSIM_STATE WHERE KEY = 'format'", &stored) &&
        !stored.empty() && stored[0][0] == "1";
    Rows nodes;
    const bool nodesOk = rawRows(path,
                                 firstLayout ? "SELECT NODE, VXONLINE FROM INODESTS"
                                             : "SELECT NODE, VXONLINE FROM ZELSIM_NODES",
                                 &nodes);
    Rows schema;
    rawRows(path, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name", &schema);

    zelsim::EngineLimits limits;
    limits.statementTime = std::chrono::milliseconds(1000);
    limits.sqliteMemoryBytes = 64u << 20;
    std::string error;
    std::unique_ptr<zelsim::Engine> engine =
        zelsim::Engine::open(ZEL_FUZZ_DEMO_SITE, path, limits, &error);
    if (!engine) {
        Rows schemaAfter, auditAfter;
        rawRows(path, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name",
                &schemaAfter);
        rawAudit(path, &auditAfter);
        if (error.find(path) == std::string::npos || error.find('\n') != std::string::npos) {
            broken("a refusal is not one line naming the file: " + error);
        }
        if (schemaAfter != schema || auditAfter != audit) {
            broken("a refused state file was changed (" + error + ")");
        }
        return 0;
    }

    // Served as the file holds them.
    bool servedOk = false;
    std::map<std::string, std::string> before = servedStates(*engine, &servedOk);
    // A file without tables is a new one, which gets the site's rows.
    std::map<std::string, std::string> held;
    for (const auto &row : nodes) {
        held[row[0]] = row[1];
    }
    if (schema.empty()) {
        held.clear();
        for (const zelsim::NodeRow &row : zelsim::siteNodeRows(demoSite())) {
            held[row.node] = row.vxonline;
        }
    }
    // Rows whose text XML cannot carry make the look-up a fault instead.
    bool printable = true;
    for (const auto &[node, state] : held) {
        for (char c : node + state) {
            printable = printable && c >= 0x20 && c <= 0x7e;
        }
    }
    if (servedOk ? before != held || (!nodesOk && !schema.empty()) : printable) {
        broken("the node rows served are not those of the file");
    }
    if (!servedOk) {
        return 0;
    }
    // An audit that was there is kept; one that was not is made, empty.
    Rows auditOpened, readable;
    if (!rawAudit(path, &auditOpened) || !readerAudit(path, &readable)) {
        broken("the server opened a file whose audit cannot be read");
    }
    if ((auditOk && auditOpened != audit) || (!auditOk && !auditOpened.empty())) {
        broken("opening the file changed its audit");
    }

    const bool online = before.count("db01:DB") != 0 && before["db01:DB"] == "Y";
    const std::string command = online ? "STOP" : "START";
    int status = 0;
    const auto answer =
        operatorRows(*engine,
                     "SELECT RETVAL, RETMSGID FROM ZEL.ZELDPLY WHERE TARGETMSN='db01:DB' AND "
                     "NODEID='db01:VQ' AND PRODUCT='DB' AND COMMAND='" +
                         command + "'",
                     &status);
    const std::map<std::string, std::string> after = servedStates(*engine, &servedOk);
    Rows auditAfter;
    if (!rawAudit(path, &auditAfter) || auditAfter.size() < auditOpened.size() ||
        !std::equal(auditOpened.begin(), auditOpened.end(), auditAfter.begin())) {
        broken("a deployment changed an earlier audit entry");
    }
    const size_t added = auditAfter.size() - auditOpened.size();
    if (servedOk && after != before) {
        if (status != 200 || answer.size() != 1) {
            broken("a command changed the state and was answered by " +
                   std::to_string(answer.size()) + " rows (status " + std::to_string(status) + ")");
        }
        if (added != 1 || auditAfter.back()[3] != "db01:DB" || auditAfter.back()[6] != command) {
            broken("a command changed the state and added " + std::to_string(added) +
                   " audit entries, not its own");
        }
    } else if (added > 1) {
        broken("a request added " + std::to_string(added) + " audit entries");
    }
    engine.reset();
    checkAuditReader(path, auditAfter, true);
    return 0;
}
