// The engine behind zelsim::Engine: the site, its SQLite state, and the
// answering of SOAP requests. One SQLite connection serves every request;
// requests take turns on it one at a time (fairly between users), so that no
// command is lost or carried out twice whatever the number of clients.
#include <libxml/parser.h>

#include <new>

#include "agent_commands.h"
#include "passwords.h"
#include "request_turns.h"
#include "select_executor.h"
#include "site.h"
#include "soap_request.h"
#include "soap_response.h"
#include "sqlite_util.h"
#include "state_store.h"
#include "statement_guard.h"
#include "text_functions.h"
#include "zelsim_engine.h"

namespace zelsim {

namespace {

// The fault sent when even a fault cannot be written.
const char kOutOfMemoryFault[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
    "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>the server is out of memory; "
    "nothing was changed; try again later</faultstring></soap:Fault></soap:Body>"
    "</soap:Envelope>\n";

// Called from handle's catch clauses, where another exception would escape to the caller, so each
// fallback needs less memory than the one before. The status is set first and holds whichever body
// is reached.
SoapReply serverFault(const char *reason) noexcept {
    SoapReply reply;
    reply.httpStatus = 500;
    try {
        reply.body = writeFault("soap:Server", reason);
    } catch (...) {
        try {
            reply.body.assign(kOutOfMemoryFault);
        } catch (...) {
            reply.body.clear();  // the status alone says it
        }
    }
    return reply;
}

// Blanks around the name come from pretty-printed requests.
std::string trimmed(const std::string &text) {
    // For " abc " the first non-blank is at 1 and the last at 3, so 3 - 1 + 1 = 3 characters are
    // kept. Text of blanks alone has no first non-blank and gives an empty name.
    const size_t first = text.find_first_not_of(" \t\r\n");
    return first == std::string::npos
               ? std::string()
               : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// One object serves all users of a site. Engine::open constructs it and hands it out only after
// start has succeeded, so handle can count on an open store.
class SiteEngine : public Engine {
  public:
    // The runner is given the member site_, not the parameter, which has been moved from by then.
    // Members are initialised in declaration order, so site_ and guard_ must stay declared before
    // runner_.
    SiteEngine(Site site, const EngineLimits &limits)
        : site_(std::move(site)), limits_(limits), runner_(site_, guard_) {}

    bool start(const std::string &dbPath, std::string *error) {
        if (!store_.open(site_, dbPath, &runner_, &guard_, error)) {
            return false;
        }
        // The functions are registered on the store's connection, so this has to follow a
        // successful open.
        if (installTextFunctions(store_.db()) != SQLITE_OK) {
            *error = "cannot install the server's text functions";
            return false;
        }
        // Sorts and temporary tables in memory, within SQLite's heap limit.
        StatementGuard::Lift lift(guard_);
        return execSql(store_.db(), "PRAGMA temp_store = MEMORY", error);
    }

    // Reads only the constant site data and therefore takes no turn. An unknown name also goes
    // through password work before it is refused, so the time taken does not plainly tell it from
    // a wrong password.
    bool authenticate(const std::string &user, const std::string &password) override {
        const User *known = site_.findUser(user);
        if (!known) {
            spendVerificationTime(password);
            return false;
        }
        return verifyPassword(known->passwordHash, password);
    }

    // Needs a site with at least one user, since front() has no meaning on an empty list.
    std::string firstUser() const override { return site_.users.front().name; }

    SoapReply handle(const std::string &user, const std::string &envelope) override {
        // Whatever fails below has been undone by the time it gets here.
        try {
            return answer(user, envelope);
        } catch (const std::bad_alloc &) {
            // bad_alloc derives from std::exception, so its handler must stay ahead of the general
            // one to give its own message.
            return serverFault(
                "the server ran out of memory answering the request; nothing was changed; try "
                "again");
        } catch (const std::exception &) {
            return serverFault("the server failed answering the request; nothing was changed");
        }
    }

  private:
    // Parsing and Authorize requests run without a turn; only auditing a refusal and running a
    // select use the shared connection, and each takes a turn first.
    SoapReply answer(const std::string &user, const std::string &envelope) {
        SoapRequest request;
        std::string error;
        if (!parseSoapRequest(envelope, &request, &error)) {
            if (request.refusalToAudit) {
                const RequestTurns::Turn turn = turns_.take(user);
                // auditRefusal is not passed the user, so the runner has to be told who is asking
                // beforehand.
                runner_.beginStatement(user);
                std::string why;
                if (!runner_.auditRefusal(error, request.text, &why)) {
                    // A failed audit does not replace the refusal: the client gets both reasons in
                    // one fault.
                    error += " (the refusal could not be audited: " + why + ")";
                }
            }
            return {500, writeFault("soap:Client", error)};
        }
        if (request.kind == SoapRequest::Kind::Authorize) {
            const User *known = site_.findUser(user);
            // A user the site does not know gets a plain negative answer, not a fault.
            return {200, writeAuthorizeResponse(known &&
                                                known->permissions.count(trimmed(request.text)))};
        }
        const AnswerWriter write = [this](const QueryResult &result, std::string *body,
                                          std::string *why) {
            return writeSelectResponse(result, site_.hostaddrForm, body, why);
        };
        std::string body;
        // Held until the function returns, so it covers the whole statement and the writing of its
        // answer.
        const RequestTurns::Turn turn = turns_.take(user);
        if (!executeSelect(store_.db(), guard_, runner_, limits_, request.text, user, write, &body,
                           &error)) {
            return {500, writeFault("soap:Client", error)};
        }
        return {200, std::move(body)};
    }

    // Constant after construction, which lets concurrent requests read it without a turn.
    const Site site_;
    const EngineLimits limits_;
    StatementGuard guard_;
    CommandRunner runner_;
    StateStore store_;  // after guard and runner: the connection closes before they go
    RequestTurns turns_;
};

}  // namespace

std::unique_ptr<Engine> Engine::open(const std::string &sitePath, const std::string &dbPath,
                                     std::string *error) {
    return open(sitePath, dbPath, EngineLimits{}, error);
}

std::unique_ptr<Engine> Engine::open(const std::string &sitePath, const std::string &dbPath,
                                     const EngineLimits &limits, std::string *error) {
    std::string reason;
    std::unique_ptr<SiteEngine> engine;
    Site site;
    if (limits.statementTime.count() <= 0 || limits.answerBytes == 0 ||
        limits.sqliteMemoryBytes == 0) {
        // Each step of this chain runs only if those before it passed, and the first failure
        // leaves its reason for the end of the function.
        reason = "the statement time, the answer size and the memory must be more than zero";
    } else if (sqlite3_hard_heap_limit64(static_cast<sqlite3_int64>(limits.sqliteMemoryBytes)) <
               0) {
        // The call returns the previous limit, so zero or more means success and only a negative
        // value is an error. The limit holds for the whole process and stays set even if a later
        // step fails.
        reason = "SQLite's memory cannot be limited";
    } else if (!initPasswords()) {
        reason = "libsodium cannot be initialised";
    } else if (loadSite(sitePath, &site, &reason)) {
        // libxml2 wants its global state set up before several threads parse, so this precedes
        // handing out the engine.
        xmlInitParser();
        engine = std::make_unique<SiteEngine>(std::move(site), limits);
        if (!engine->start(dbPath, &reason)) {
            // Dropping the half-started engine makes the result null, which is also what triggers
            // the copy of the reason below.
            engine.reset();
        }
    }
    // The caller may pass null for error, and on success its text is left untouched.
    if (!engine && error) {
        *error = reason;
    }
    return engine;
}

}  // namespace zelsim
