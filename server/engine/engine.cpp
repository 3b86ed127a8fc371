// The engine behind zelsim::Engine: the site, its SQLite state, and the
// answering of SOAP requests. A few SQLite connections over the same state
// serve the requests, one request on each at a time, taken in turns fairly
// between users (request_turns.h): a request does not wait for another's
// statement while a connection is free. Each statement runs in a transaction
// of its own, a deployment's with SQLite's write lock held from its start
// (state_store.h, select_executor.h), so that no command is lost or carried
// out twice whatever the number of clients. A command's answer may be held
// for its command time after it was kept; the hold is on the caller's
// thread, after its turn, so that many slow commands are in flight at once.
#include <libxml/parser.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>
#include <thread>

#include "engine/site/site.h"
#include "engine/soap/soap_request.h"
#include "engine/soap/soap_response.h"
#include "engine/state/agent_commands.h"
#include "engine/state/downtimes.h"
#include "engine/state/site_clock.h"
#include "engine/state/state_store.h"
#include "engine/statements/select_executor.h"
#include "passwords.h"
#include "request_turns.h"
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

// Connections to the state: enough for a long statement not to hold up
// other requests, few enough that each keeps a warm cache. More than one
// even on one core, so that a plain request is answered while a long
// statement runs.
size_t connectionCount() {
    const size_t cores = std::thread::hardware_concurrency();
    return std::min<size_t>(4, std::max<size_t>(2, cores));
}

// Blanks around the name come from pretty-printed requests.
std::string trimmed(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    return first == std::string::npos
               ? std::string()
               : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

class SiteEngine : public Engine {
  public:
    SiteEngine(Site site, const EngineLimits &limits, std::shared_ptr<SiteClock> clock)
        : site_(std::move(site)),
          limits_(limits),
          clock_(clock ? std::move(clock) : std::make_shared<SiteClock>()),
          downtimes_(*clock_),
          store_(AuditLimits{limits.refusalsAuditedPerMinute, limits.stateFileBytes}) {}

    bool start(const std::string &dbPath, std::string *error) {
        if (!store_.open(site_, dbPath, connectionCount(), error, &downtimes_)) {
            return false;
        }
        turns_.emplace(store_.size());
        return true;
    }

    bool authenticate(const std::string &user, const std::string &password) override {
        const User *known = site_.findUser(user);
        if (!known) {
            spendVerificationTime(password);
            return false;
        }
        return verifyPassword(known->passwordHash, password);
    }

    std::string firstUser() const override { return site_.users.front().name; }

    SoapReply handle(const std::string &user, const std::string &envelope) override {
        // Whatever fails below has been undone by the time it gets here.
        try {
            return answer(user, envelope);
        } catch (const std::bad_alloc &) {
            return serverFault(
                "the server ran out of memory answering the request; nothing was changed; try "
                "again");
        } catch (const std::exception &) {
            return serverFault("the server failed answering the request; nothing was changed");
        }
    }

    size_t heldAnswers() const override { return held_.load(); }

    void releaseHeldAnswers() override { clock_->releaseWaits(); }

  private:
    // Waits until the answer is due. Never throws: the command is kept, and
    // its answer goes out, early rather than never.
    void holdAnswer(SiteClock::TimePoint due) noexcept {
        ++held_;
        try {
            clock_->waitUntil(due);
        } catch (...) {
        }
        --held_;
    }

    SoapReply answer(const std::string &user, const std::string &envelope) {
        SoapRequest request;
        std::string error;
        if (!parseSoapRequest(envelope, &request, &error)) {
            // Whatever the request held is neither run nor dropped unseen.
            const auto turn = takeTurn(user);
            if (!turn) {
                return noTurn();
            }
            CommandRunner &runner = store_.connection(turn->seat()).runner();
            runner.beginStatement(user);
            std::string why;
            if (!runner.auditRefusal(error, request.text, &why)) {
                error += " (the refusal could not be audited: " + why + ")";
            }
            return {500, writeFault(request.faultCode, error)};
        }
        if (request.kind == SoapRequest::Kind::Authorize) {
            const User *known = site_.findUser(user);
            return {200, writeAuthorizeResponse(known &&
                                                known->permissions.count(trimmed(request.text)))};
        }
        const AnswerWriter write = [this](const QueryResult &result, std::string *body,
                                          std::string *why) {
            return writeSelectResponse(result, site_.hostaddrForm, body, why);
        };
        std::string body;
        std::optional<SiteClock::TimePoint> due;
        {
            const auto turn = takeTurn(user);
            if (!turn) {
                return noTurn();
            }
            StoreConnection &connection = store_.connection(turn->seat());
            if (!executeSelect(connection.db(), connection.guard(), connection.runner(), limits_,
                               request.text, user, write, &body, &error)) {
                return {500, writeFault("soap:Client", error)};
            }
            due = connection.runner().answerDue();
        }
        // Kept, and the turn given up: the wait is outside the statement's
        // deadline and holds no connection.
        if (due) {
            holdAnswer(*due);
        }
        return {200, std::move(body)};
    }

    // A request waits for a connection no longer than a statement may run.
    std::optional<RequestTurns::Turn> takeTurn(const std::string &user) {
        return turns_->take(user, RequestTurns::Clock::now() + limits_.statementTime);
    }

    SoapReply noTurn() const {
        SoapReply reply = serverFault(
            ("the server is busy: no connection to its state became free within " +
             std::to_string(limits_.statementTime.count()) + " ms; nothing was done; try again")
                .c_str());
        reply.httpStatus = 503;
        return reply;
    }

    const Site site_;
    const EngineLimits limits_;
    const std::shared_ptr<SiteClock> clock_;
    Downtimes downtimes_;
    std::atomic<size_t> held_{0};
    StateStore store_;
    std::optional<RequestTurns> turns_;  // one seat per connection of the store
};

}  // namespace

std::unique_ptr<Engine> Engine::open(const std::string &sitePath, const std::string &dbPath,
                                     std::string *error) {
    return open(sitePath, dbPath, EngineLimits{}, error);
}

std::unique_ptr<Engine> Engine::open(const std::string &sitePath, const std::string &dbPath,
                                     const EngineLimits &limits, std::string *error) {
    return open(sitePath, dbPath, limits, EngineTiming{}, error);
}

std::unique_ptr<Engine> Engine::open(const std::string &sitePath, const std::string &dbPath,
                                     const EngineLimits &limits, const EngineTiming &timing,
                                     std::string *error) {
    constexpr std::chrono::milliseconds kMostTime = std::chrono::hours(1);
    std::string reason;
    std::unique_ptr<SiteEngine> engine;
    Site site;
    if (limits.statementTime.count() <= 0 || limits.answerBytes == 0 ||
        limits.sqliteMemoryBytes == 0) {
        reason = "the statement time, the answer size and the memory must be more than zero";
    } else if (timing.commandTime.count() < 0 || timing.commandTime > kMostTime ||
               timing.restartTime.count() < 0 || timing.restartTime > kMostTime) {
        reason = "the command and restart times must be from 0 to 3600 seconds";
    } else if (sqlite3_hard_heap_limit64(static_cast<sqlite3_int64>(limits.sqliteMemoryBytes)) <
               0) {
        reason = "SQLite's memory cannot be limited";
    } else if (!initPasswords()) {
        reason = "libsodium cannot be initialised";
    } else if (loadSite(sitePath, &site, &reason)) {
        xmlInitParser();
        site.defaultTimes.command = timing.commandTime;
        site.defaultTimes.restart = timing.restartTime;
        engine = std::make_unique<SiteEngine>(std::move(site), limits, timing.clock);
        if (!engine->start(dbPath, &reason)) {
            engine.reset();
        }
    }
    if (!engine && error) {
        *error = reason;
    }
    return engine;
}

}  // namespace zelsim
