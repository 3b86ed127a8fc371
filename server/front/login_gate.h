// The login of one HTTP request: remembered logins first, then a full
// verification by the engine, within bounds that no client can use to hold
// the server's threads or lock others out.
//
// - A login that verified is remembered (login_cache.h) and passes at once,
//   whatever else is going on: no bound below applies to it.
// - After failures, a user's next password from the same address is checked
//   only once its delay has passed (login_throttle.h); one that comes early
//   is answered "too many requests, try again in N s" at once, without a
//   check and without waiting: the slow-down never holds a thread.
// - One check at a time per user and address: a login sent on a parallel
//   connection while one is being checked is, when it carries the same
//   password, answered with that check's outcome (one guess however many
//   connections send it), and otherwise told to try again in a second.
// - Logins being checked or waiting for one of the engine's check slots are
//   bounded per address (checksPerAddress) and in all (checksInAll); beyond
//   them a login is told to try again (429 per address, 503 in all), so that
//   at most checksInAll threads are ever busy with logins not yet known. Of
//   those places, checksKeptForCleanAddresses take only logins from
//   addresses with no failed login lately: a flood of wrong passwords from
//   many addresses cannot take every place from a user who logs in from
//   elsewhere.
#ifndef ZELSIM_LOGIN_GATE_H
#define ZELSIM_LOGIN_GATE_H

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/zelsim_engine.h"
#include "login_cache.h"
#include "login_throttle.h"

namespace zelsim {

enum class LoginOutcome {
    Accepted,
    Refused,    // unknown user or wrong password
    NoMemory,   // the check could not run; nothing is known about the login
    Throttled,  // not checked: this user and address, or this address, must wait
    Busy,       // not checked: the server checks as many logins as it allows
};

struct LoginVerdict {
    LoginOutcome outcome = LoginOutcome::Refused;
    std::chrono::seconds retryAfter{0};  // for Throttled and Busy
};

struct LoginGateRules {
    size_t cacheEntries = 1024;
    std::chrono::seconds cacheTimeToLive{600};
    ThrottleRules throttle;
    size_t checksPerAddress = 2;             // logins of one address being checked or waiting
    size_t checksInAll = 8;                  // of every address together
    size_t checksKeptForCleanAddresses = 2;  // of checksInAll
};

class LoginGate {
  public:
    using Clock = std::chrono::steady_clock;

    LoginGate(Engine &engine, const LoginGateRules &rules = LoginGateRules(),
              LoginCache::Now now = Clock::now);

    // user and password from the request, address the client's.
    LoginVerdict check(const std::string &user, const std::string &password,
                       const std::string &address);

    // Logins waiting now for the outcome of the same login's check.
    size_t waitingForTheSameLogin() const;

  private:
    using Key = std::pair<std::string, std::string>;  // user, address
    // A check under way, which logins with the same password wait for.
    struct Check {
        LoginCache::Digest digest;
        bool done = false;
        LoginOutcome outcome = LoginOutcome::NoMemory;
        std::condition_variable ended;
    };

    LoginOutcome verify(const std::string &user, const std::string &password,
                        const std::string &address);
    void finish(const Key &key, const std::shared_ptr<Check> &check, LoginOutcome outcome);

    Engine &engine_;
    const LoginGateRules rules_;
    LoginCache cache_;
    LoginThrottle throttle_;
    mutable std::mutex mutex_;
    std::map<Key, std::shared_ptr<Check>> checks_;
    size_t waitingForTheSame_ = 0;
    std::map<std::string, size_t> checksOf_;  // by address
    size_t checksInAll_ = 0;
};

}  // namespace zelsim

#endif
