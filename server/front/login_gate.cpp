/*
 * Decides a login in steps that cost more as they go: the cache, a check of the same user and
 * address already running, the throttle, the place counts, and last the engine's verification. One
 * mutex guards the running checks and their counts; it is released while the engine works. Every
 * check that takes a place gives it back through finish(), which also hands its outcome to the
 * logins waiting on it.
 */
#include "login_gate.h"

#include "engine/passwords.h"

namespace zelsim {

namespace {

// Whole seconds, at least one, that a client is told to wait.
std::chrono::seconds retryAfter(LoginThrottle::Clock::duration wait) {
    // Rounded up so that a client obeying it does not return early: 1.2 s becomes 2.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait);
    return std::max(seconds, std::chrono::seconds(1));
}

}  // namespace

LoginGate::LoginGate(Engine &engine, const LoginGateRules &rules, LoginCache::Now now)
    : engine_(engine),
      rules_(rules),
      cache_(rules.cacheEntries, rules.cacheTimeToLive, now),
      throttle_(rules.throttle, now) {}

LoginVerdict LoginGate::check(const std::string &user, const std::string &password,
                              const std::string &address) {
    if (cache_.remembers(user, password)) {
        return {LoginOutcome::Accepted};
    }
    const Key key(user, address);
    auto check = std::make_shared<Check>();
    check->digest = cache_.digestOf(user, password);
    {
        // Held from the lookup to the registration below, so two connections cannot both find no
        // check running and start one each.
        std::unique_lock<std::mutex> lock(mutex_);
        const auto running = checks_.find(key);
        if (running != checks_.end()) {
            if (!LoginCache::same(running->second->digest, check->digest)) {
                return {LoginOutcome::Throttled, std::chrono::seconds(1)};
            }
            // The same login on another connection: one check answers both.
            const std::shared_ptr<Check> same = running->second;
            // The local shared_ptr keeps the Check alive, since finish() removes it from the map
            // before this thread wakes. A waiter takes no place in the counts.
            ++waitingForTheSame_;
            same->ended.wait(lock, [&] { return same->done; });
            --waitingForTheSame_;
            return {same->outcome};
        }
        const auto wait = throttle_.waitFor(user, address);
        if (wait > LoginThrottle::Clock::duration::zero()) {
            return {LoginOutcome::Throttled, retryAfter(wait)};
        }
        const auto ofAddress = checksOf_.find(address);
        if (ofAddress != checksOf_.end() && ofAddress->second >= rules_.checksPerAddress) {
            return {LoginOutcome::Throttled, std::chrono::seconds(1)};
        }
        // With the default rules, an address that failed lately is turned away once 6 checks run,
        // others at 8. The std::min keeps the unsigned subtraction from wrapping when more places
        // are reserved than exist.
        const size_t places =
            throttle_.failedLately(address)
                ? rules_.checksInAll -
                      std::min(rules_.checksInAll, rules_.checksKeptForCleanAddresses)
                : rules_.checksInAll;
        if (checksInAll_ >= places) {
            return {LoginOutcome::Busy, std::chrono::seconds(1)};
        }
        const auto placed = checks_.emplace(key, check).first;
        // Adding an address to the map can throw; the check is then taken out again, or later
        // logins with its key would wait for an end that never comes.
        try {
            ++checksOf_[address];
        } catch (...) {
            checks_.erase(placed);
            throw;
        }
        ++checksInAll_;
    }
    LoginOutcome outcome = LoginOutcome::NoMemory;
    try {
        outcome = verify(user, password, address);
    } catch (...) {
        // An exception must also end the check, to wake the waiters and free the place.
        finish(key, check, LoginOutcome::NoMemory);
        throw;
    }
    finish(key, check, outcome);
    return {outcome};
}

LoginOutcome LoginGate::verify(const std::string &user, const std::string &password,
                               const std::string &address) {
    if (engine_.authenticate(user, password)) {
        cache_.remember(user, password);
        throttle_.succeeded(user, address);
        return LoginOutcome::Accepted;
    }
    // Unknown users are checked against a decoy hash, so this holds for
    // them too and the answer does not tell which users exist.
    if (lastPasswordCheck() == PasswordCheck::NoMemory) {
        // Returned before failed() is called, so a check that could not run does not count against
        // the user.
        return LoginOutcome::NoMemory;
    }
    throttle_.failed(user, address);
    return LoginOutcome::Refused;
}

size_t LoginGate::waitingForTheSameLogin() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waitingForTheSame_;
}

void LoginGate::finish(const Key &key, const std::shared_ptr<Check> &check, LoginOutcome outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    check->outcome = outcome;
    check->done = true;
    check->ended.notify_all();
    checks_.erase(key);
    const auto ofAddress = checksOf_.find(key.second);
    // An address is dropped at zero, so the map holds only those with checks running.
    if (ofAddress != checksOf_.end() && --ofAddress->second == 0) {
        checksOf_.erase(ofAddress);
    }
    --checksInAll_;
}

}  // namespace zelsim
