// Fuzzes the host's own checks of a statement against the server's: whether
// it is sendable (XML character data the envelope carries unchanged), what
// the host reads it as (a look-up, a deployment with its target and columns,
// or something it must not send), and the answer a plan gives a deployment.
// The input is the statement as the plug-in writes it. The server is
// zelsim's engine on the demo site, the statement sent as the operator.
// Checks:
// - a statement the host may send decodes, for the host, to the SQL the
//   server reads from the envelope;
// - a statement is a deployment to the host exactly when it is one to the
//   server: one the host takes for a deployment is answered by one row of
//   the columns the host read (carried out, or refused by the command's
//   checks, never refused for its form), and has at most one audit entry,
//   exactly one when it was carried out, naming the target, node, agent type
//   and command the host read (refusals past the user's rate are only
//   counted); one the host takes for a look-up adds nothing to the audit;
// - a plan's own answer to a deployment has the columns the server answers.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "deployment_statement.h"
#include "engine/soap/soap_request.h"
#include "engine/state/audit_digest.h"
#include "engine/state/audit_log.h"
#include "engine/zelsim_engine.h"
#include "plan_answer.h"
#include "scratch_dir.h"
#include "soap_reader.h"
#include "statement_check.h"
#include "transport.h"

namespace {

[[noreturn]] void broken(const std::string &what, const std::string &sql) {
    std::fprintf(stderr, "statement check contract broken: %s\n  statement: %s\n", what.c_str(),
                 sql.c_str());
    std::abort();
}

const std::string &statePath() {
    static const std::string path = zelfuzz::scratchDir() + "/statement-checks.sqlite";
    return path;
}

zelsim::Engine &engine() {
    static const std::unique_ptr<zelsim::Engine> opened = [] {
        zelsim::EngineLimits limits;
        limits.statementTime = std::chrono::milliseconds(1000);
        std::string error;
        auto made = zelsim::Engine::open(ZEL_FUZZ_DEMO_SITE, statePath(), limits, &error);
        if (!made) {
            broken("cannot open the demo site: " + error, "");
        }
        return made;
    }();
    return *opened;
}

// The audit entries after the id last seen, read with SQLite alone.
struct AuditEntry {
    long long id = 0;
    std::string target, node, product, command, msgId;
};

std::vector<AuditEntry> auditAfter(long long id) {
    static sqlite3 *db = [] {
        sqlite3 *opened = nullptr;
        if (sqlite3_open_v2(statePath().c_str(), &opened, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK) {
            broken("cannot read the audit", "");
        }
        return opened;
    }();
    sqlite3_stmt *read = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT ID, TARGETMSN, NODEID, PRODUCT, COMMAND, RETMSGID FROM AUDIT "
                       "WHERE ID > ?1 ORDER BY ID",
                       -1, &read, nullptr);
    sqlite3_bind_int64(read, 1, id);
    std::vector<AuditEntry> entries;
    while (sqlite3_step(read) == SQLITE_ROW) {
        AuditEntry entry;
        entry.id = sqlite3_column_int64(read, 0);
        std::string *fields[] = {&entry.target, &entry.node, &entry.product, &entry.command,
                                 &entry.msgId};
        for (int i = 0; i < 5; ++i) {
            const unsigned char *text = sqlite3_column_text(read, i + 1);
            *fields[i] = text ? reinterpret_cast<const char *>(text) : "";
        }
        entries.push_back(entry);
    }
    sqlite3_finalize(read);
    return entries;
}

std::vector<std::string> columnsOf(const std::vector<zelsim_test::Row> &rows) {
    std::vector<std::string> names;
    if (!rows.empty()) {
        for (const zelsim_test::Cell &cell : rows.front()) {
            names.push_back(cell.name);
        }
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 8192) {
        return 0;
    }
    const std::string statement(reinterpret_cast<const char *>(data), size);
    if (!zelhost::statementIsSendable(statement, nullptr)) {
        return 0;
    }
    std::string sql;
    if (!zelhost::decodeStatement(statement, &sql)) {
        broken("a sendable statement does not decode", statement);
    }
    const std::string envelope = zelhost::selectEnvelope(statement);
    zelsim::SoapRequest request;
    std::string error;
    if (!zelsim::parseSoapRequest(envelope, &request, &error)) {
        broken("the server cannot read the envelope of a sendable statement: " + error, sql);
    }
    if (request.text != sql) {
        broken("the server reads the statement as: " + request.text, sql);
    }

    const zelhost::StatementClass host = zelhost::classifyStatement(sql);
    static long long seen = 0;
    const zelsim::SoapReply reply = engine().handle("operator", envelope);
    const std::vector<AuditEntry> added = auditAfter(seen);
    if (!added.empty()) {
        seen = added.back().id;
    }
    if (host.kind == zelhost::StatementKind::NotDeployment && !added.empty()) {
        broken("a statement the host sends as a look-up is a deployment to the server (" +
                   added.front().msgId + ")",
               sql);
    }
    if (host.kind != zelhost::StatementKind::Deployment) {
        return 0;
    }
    const zelhost::DeploymentTarget &target = host.target;
    const auto rows = zelsim_test::readRows(reply.body);
    if (reply.httpStatus != 200 || !rows || rows->size() != 1 ||
        columnsOf(*rows) != target.columns) {
        broken("a deployment is not answered by one row of the columns the host read: " +
                   reply.body.substr(0, 300),
               sql);
    }
    // A command carried out is always audited; one its checks refused is,
    // within the user's rate of audited refusals (past it, only counted).
    bool carriedOut = false;
    for (const zelsim_test::Cell &cell : rows->front()) {
        carriedOut = carriedOut || (zelhost::upperSql(cell.name) == "RETVAL" && cell.value == "0");
    }
    if (added.size() > 1 || (carriedOut && added.empty()) ||
        (!added.empty() && added.front().msgId == zelsim::kRefusedMsgId)) {
        broken("a statement the host sends as a deployment gets " + std::to_string(added.size()) +
                   " audit entries" + (added.empty() ? "" : ", the first " + added.front().msgId) +
                   ": " + reply.body.substr(0, 300),
               sql);
    }
    if (!added.empty()) {
        const AuditEntry &entry = added.front();
        // The audit keeps a long value as its length and digest.
        const auto same = [](const std::string &audited, const std::string &value) {
            return audited == zelsim::boundedText(value);
        };
        if (!same(entry.target, target.managedSystem) || !same(entry.node, target.node) ||
            !same(entry.product, target.product) || !same(entry.command, target.command)) {
            broken("the server carried out " + entry.command + " of " + entry.target + " on " +
                       entry.node + " (" + entry.product + "), the host read " + target.command +
                       " of " + target.managedSystem + " on " + target.node + " (" +
                       target.product + ")",
                   sql);
        }
    }
    std::string plan, why;
    if (zelhost::planAnswer(target, &plan, &why)) {
        const auto planned = zelsim_test::readRows(plan);
        if (!planned || columnsOf(*planned) != columnsOf(*rows)) {
            broken("a plan answers the deployment with other columns than the server", sql);
        }
    }
    return 0;
}
