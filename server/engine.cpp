// The engine behind zelsim::Engine: the site, its SQLite state, and the
// answering of SOAP requests. One SQLite connection serves every request; a
// lock makes requests run one at a time on it, so that no command is lost or
// carried out twice whatever the number of clients.
#include <libxml/parser.h>

#include <mutex>

#include "agent_commands.h"
#include "passwords.h"
#include "select_executor.h"
#include "site.h"
#include "soap_request.h"
#include "soap_response.h"
#include "state_store.h"
#include "statement_guard.h"
#include "zelsim_engine.h"

namespace zelsim {

namespace {

class SiteEngine : public Engine {
  public:
    explicit SiteEngine(Site site) : site_(std::move(site)), runner_(site_, guard_) {}

    bool start(const std::string &dbPath, std::string *error) {
        return store_.open(site_, dbPath, &runner_, &guard_, error);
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
        SoapRequest request;
        std::string error;
        if (!parseSoapRequest(envelope, &request, &error)) {
            return {500, writeFault("soap:Client", error)};
        }
        if (request.kind == SoapRequest::Kind::Authorize) {
            // Blanks around the name come from pretty-printed requests.
            const size_t first = request.text.find_first_not_of(" \t\r\n");
            const std::string permission =
                first == std::string::npos
                    ? std::string()
                    : request.text.substr(first,
                                          request.text.find_last_not_of(" \t\r\n") - first + 1);
            const User *known = site_.findUser(user);
            return {200, writeAuthorizeResponse(known && known->permissions.count(permission))};
        }
        QueryResult result;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!executeSelect(store_.db(), guard_, runner_, request.text, user, &result, &error)) {
                return {500, writeFault("soap:Client", error)};
            }
        }
        std::string body;
        if (!writeSelectResponse(result, site_.hostaddrForm, &body, &error)) {
            return {500, writeFault("soap:Client", error)};
        }
        return {200, body};
    }

  private:
    const Site site_;
    StatementGuard guard_;
    CommandRunner runner_;
    StateStore store_;  // after guard and runner: the connection closes before they go
    std::mutex mutex_;
};

}  // namespace

std::unique_ptr<Engine> Engine::open(const std::string &sitePath, const std::string &dbPath,
                                     std::string *error) {
    std::string reason;
    std::unique_ptr<SiteEngine> engine;
    Site site;
    if (!initPasswords()) {
        reason = "libsodium cannot be initialised";
    } else if (loadSite(sitePath, &site, &reason)) {
        xmlInitParser();
        engine = std::make_unique<SiteEngine>(std::move(site));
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
