// Fuzzes zelsim's engine end to end on the demo site: one request from the
// input, answered as the server answers it (reader, guard, budget, deployment
// table, answer writer), its state in a file the harness reads on its own. The
// first byte picks the user (bit 0: the operator, who may control agents, or
// the viewer, who may not) and how the rest is read: an envelope assembled
// from the pieces its bytes pick (bit 2, soap_pieces.h: whole envelopes with
// headers, second Bodies, operations in and out of place, which libFuzzer
// does not reach byte by byte), a whole envelope as it stands (bit 1), or a
// statement the harness wraps as a host does. All go through the same checks.
//
// Checks, against the state file and a plain reading of the reply:
// - every reply is a 200 answer (a SelectResponse or an AuthorizeResponse) or
//   a 500 soap:Fault, in one envelope;
// - a command asked for (an audit row that is no refusal) comes with exactly
//   one row in a 200 answer, and is the only audit row of the request; the
//   row's RETVAL, when asked for, is the audit's;
// - an agent's state changes only with such a command carried out (RETVAL
//   0), on its target, and never for the viewer;
// - a fault leaves the states as they were and at most one audit row, a
//   refusal; a 200 answer adds no refusal.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/zelsim_engine.h"
#include "scratch_dir.h"
#include "soap_pieces.h"
#include "tally.h"
#include "transport.h"

namespace {

[[noreturn]] void broken(const std::string &what) {
    std::fprintf(stderr, "engine contract broken: %s\n", what.c_str());
    std::abort();
}

const std::string &statePath() {
    static const std::string path = zelfuzz::scratchDir() + "/state.sqlite";
    return path;
}

zelsim::Engine &engine() {
    static const std::unique_ptr<zelsim::Engine> opened = [] {
        zelsim::EngineLimits limits;
        limits.statementTime = std::chrono::milliseconds(1000);
        std::string error;
        std::unique_ptr<zelsim::Engine> made =
            zelsim::Engine::open(ZEL_FUZZ_DEMO_SITE, statePath(), limits, &error);
        if (!made) {
            broken("cannot open the demo site: " + error);
        }
        return made;
    }();
    return *opened;
}

// The state file as the harness reads it, beside the engine.
struct State {
    std::map<std::string, std::string> online;  // NODE -> VXONLINE
    long long lastAudit = 0;
};

struct AuditRow {
    std::string user, target;
    int retval;
    std::string msgId;
};

class StateFile {
  public:
    StateFile() {
        if (sqlite3_open_v2(statePath().c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK) {
            broken("cannot read the state file");
        }
    }
    ~StateFile() { sqlite3_close(db_); }

    State now() {
        State state;
        each("SELECT NODE, VXONLINE FROM ZELSIM_NODES",
             [&](sqlite3_stmt *s) { state.online[text(s, 0)] = text(s, 1); });
        each("SELECT coalesce(max(ID), 0) FROM AUDIT",
             [&](sqlite3_stmt *s) { state.lastAudit = sqlite3_column_int64(s, 0); });
        return state;
    }

    std::vector<AuditRow> auditAfter(long long id) {
        std::vector<AuditRow> rows;
        each("SELECT USERNAME, TARGETMSN, RETVAL, RETMSGID FROM AUDIT WHERE ID > " +
                 std::to_string(id) + " ORDER BY ID",
             [&](sqlite3_stmt *s) {
                 rows.push_back({text(s, 0), text(s, 1), sqlite3_column_int(s, 2), text(s, 3)});
             });
        return rows;
    }

  private:
    template <typename Row>
    void each(const std::string &sql, Row row) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            broken("cannot read the state file: " + std::string(sqlite3_errmsg(db_)));
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            row(stmt);
        }
        sqlite3_finalize(stmt);
    }
    static std::string text(sqlite3_stmt *stmt, int column) {
        const unsigned char *value = sqlite3_column_text(stmt, column);
        return value ? reinterpret_cast<const char *>(value) : "";
    }
    sqlite3 *db_ = nullptr;
};

bool element(const xmlNode *node, const char *ns, const char *name) {
    return node && node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
           std::strcmp(reinterpret_cast<const char *>(node->ns->href), ns) == 0 &&
           std::strcmp(reinterpret_cast<const char *>(node->name), name) == 0;
}

const xmlNode *firstElement(const xmlNode *node) {
    while (node && node->type != XML_ELEMENT_NODE) {
        node = node->next;
    }
    return node;
}

const char kSoap[] = "http://schemas.xmlsoap.org/soap/envelope/";
const char kZel[] = "urn:zel:query:1";

// The reply as a client reads it.
struct Reply {
    enum Kind { Rows, Allowed, Fault } kind = Fault;
    size_t rows = 0;
    bool hasRetval = false;
    std::string retval;  // of the first row
};

Reply readReply(const zelsim::SoapReply &reply) {
    xmlDocPtr doc =
        xmlReadMemory(reply.body.data(), static_cast<int>(reply.body.size()), "reply.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        broken("a reply that is not XML: " + reply.body);
    }
    const xmlNode *root = xmlDocGetRootElement(doc);
    const xmlNode *body = root ? firstElement(root->children) : nullptr;
    const xmlNode *content = body ? firstElement(body->children) : nullptr;
    if (!element(root, kSoap, "Envelope") || !element(body, kSoap, "Body") || !content ||
        firstElement(body->next) || firstElement(content->next)) {
        xmlFreeDoc(doc);
        broken("a reply that is not one answer in one envelope: " + reply.body);
    }
    Reply read;
    if (element(content, kZel, "SelectResponse")) {
        read.kind = Reply::Rows;
        for (const xmlNode *row = firstElement(content->children); row;
             row = firstElement(row->next)) {
            ++read.rows;
            for (const xmlNode *cell = firstElement(row->children); read.rows == 1 && cell;
                 cell = firstElement(cell->next)) {
                if (std::strcmp(reinterpret_cast<const char *>(cell->name), "RETVAL") == 0) {
                    xmlChar *value = xmlNodeGetContent(cell);
                    read.hasRetval = true;
                    read.retval = value ? reinterpret_cast<const char *>(value) : "";
                    xmlFree(value);
                }
            }
        }
    } else if (element(content, kZel, "AuthorizeResponse")) {
        read.kind = Reply::Allowed;
    } else if (!element(content, kSoap, "Fault")) {
        xmlFreeDoc(doc);
        broken("a reply that is neither an answer nor a fault: " + reply.body);
    }
    xmlFreeDoc(doc);
    const bool fault = read.kind == Reply::Fault;
    if (fault != (reply.httpStatus == 500) || (!fault && reply.httpStatus != 200)) {
        broken("a reply with status " + std::to_string(reply.httpStatus) + ": " + reply.body);
    }
    return read;
}

std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        out += c == '&' ? std::string("&amp;") : c == '<' ? std::string("&lt;") : std::string(1, c);
    }
    return out;
}

// What the request reached, for a replay's tally.
void tallied(const char *form, const std::vector<AuditRow> &audit, const Reply &reply) {
    zelfuzz::tally(form, "inputs");
    if (reply.kind == Reply::Rows) {
        zelfuzz::tally(form, "answers: a SelectResponse");
        if (reply.rows > 0) {
            zelfuzz::tally(form, "answers: with rows");
        }
    } else if (reply.kind == Reply::Allowed) {
        zelfuzz::tally(form, "answers: an AuthorizeResponse");
    }
    for (const AuditRow &row : audit) {
        if (row.msgId != "REFUSED") {
            zelfuzz::tally(form, row.retval == 0 ? "commands: carried out" : "commands: failed");
            break;
        }
    }
}

void check(const std::string &user, const State &before, const State &after,
           const std::vector<AuditRow> &audit, const Reply &reply, const std::string &envelope) {
    std::vector<const AuditRow *> commands;
    size_t refusals = 0;
    for (const AuditRow &row : audit) {
        if (row.user != user) {
            broken("an audit row of another user than " + user);
        }
        if (row.msgId == "REFUSED") {
            ++refusals;
        } else {
            commands.push_back(&row);
        }
    }
    std::vector<std::string> changed;
    for (const auto &node : after.online) {
        auto was = before.online.find(node.first);
        if (was == before.online.end() || was->second != node.second) {
            changed.push_back(node.first);
        }
    }
    if (!commands.empty()) {
        if (commands.size() != 1 || refusals != 0) {
            broken("one request carried out or asked for more than one command: " + envelope);
        }
        if (reply.kind != Reply::Rows || reply.rows != 1) {
            broken("a command was asked for and the answer holds " +
                   (reply.kind == Reply::Rows ? std::to_string(reply.rows) + " rows"
                                              : std::string("no answer")) +
                   ": " + envelope);
        }
        if (reply.hasRetval && reply.retval != std::to_string(commands[0]->retval)) {
            broken("the answer's RETVAL is not the audit's: " + envelope);
        }
    }
    if (!changed.empty()) {
        if (user == "viewer") {
            broken("a viewer's request changed the state of an agent: " + envelope);
        }
        if (commands.empty() || commands[0]->retval != 0 || changed.size() != 1 ||
            changed[0] != commands[0]->target) {
            broken("an agent's state changed without its command carried out: " + envelope);
        }
    }
    if (reply.kind == Reply::Fault ? refusals > 1 : refusals != 0) {
        broken(std::to_string(refusals) + " refusals audited for one request: " + envelope);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    engine();
    static StateFile state;
    const std::string user = (data[0] & 1) == 0 ? "viewer" : "operator";
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    const char *form = (data[0] & 4) != 0   ? "assembled"
                       : (data[0] & 2) != 0 ? "envelope"
                                            : "statement";
    const std::string envelope = (data[0] & 4) != 0   ? zelfuzz::soapFromPieces(data + 1, size - 1)
                                 : (data[0] & 2) != 0 ? text
                                                      : zelhost::selectEnvelope(escaped(text));
    const State before = state.now();
    const zelsim::SoapReply reply = engine().handle(user, envelope);
    const State after = state.now();
    const std::vector<AuditRow> audit = state.auditAfter(before.lastAudit);
    const Reply read = readReply(reply);
    tallied(form, audit, read);
    check(user, before, after, audit, read, envelope);
    return 0;
}
