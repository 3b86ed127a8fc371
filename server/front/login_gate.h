// The login of one HTTP request: remembered logins first, then a full
// verification by the engine (slowed for addresses that failed recently).
#ifndef ZELSIM_LOGIN_GATE_H
#define ZELSIM_LOGIN_GATE_H

#include <string>

#include "engine/zelsim_engine.h"
#include "login_cache.h"
#include "login_throttle.h"

namespace zelsim {

enum class LoginOutcome {
    Accepted,
    Refused,   // unknown user or wrong password
    NoMemory,  // the check could not run; nothing is known about the login
};

struct LoginGateRules {
    size_t cacheEntries = 1024;
    std::chrono::seconds cacheTimeToLive{600};
    ThrottleRules throttle;
};

class LoginGate {
  public:
    LoginGate(Engine &engine, const LoginGateRules &rules = LoginGateRules());

    // user and password from the request, address the client's.
    LoginOutcome check(const std::string &user, const std::string &password,
                       const std::string &address);

  private:
    Engine &engine_;
    LoginCache cache_;
    LoginThrottle throttle_;
};

}  // namespace zelsim

#endif
