#include "login_gate.h"

#include <thread>

#include "engine/passwords.h"

namespace zelsim {

LoginGate::LoginGate(Engine &engine, const LoginGateRules &rules)
    : engine_(engine),
      cache_(rules.cacheEntries, rules.cacheTimeToLive),
      throttle_(rules.throttle) {}

LoginOutcome LoginGate::check(const std::string &user, const std::string &password,
                              const std::string &address) {
    if (cache_.remembers(user, password)) {
        return LoginOutcome::Accepted;
    }
    std::this_thread::sleep_for(throttle_.delayFor(address));
    if (engine_.authenticate(user, password)) {
        cache_.remember(user, password);
        return LoginOutcome::Accepted;
    }
    // Unknown users are checked against a decoy hash, so this holds for
    // them too and the answer does not tell which users exist.
    if (lastPasswordCheck() == PasswordCheck::NoMemory) {
        return LoginOutcome::NoMemory;
    }
    throttle_.failed(address);
    return LoginOutcome::Refused;
}

}  // namespace zelsim
