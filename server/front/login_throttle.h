// Failed logins slowed per user and client address: after failures in a
// row, the next password of that user from that address is checked only
// once a delay has passed (none after the first failure, then doubling up
// to a ceiling). Nothing sleeps here: the gate answers a login that comes
// early "try again in N s" at once. A login that verifies clears the count
// of its user and address; a quiet spell clears it too. Keyed by user and
// address, a client's failures slow only its own guesses at that user: they
// cannot lock the user out from elsewhere, and a login that verified is
// remembered (login_cache.h), so that its owner is not slowed at all.
// It also tells which addresses had a failed login lately (of any user; a
// success does not clear it), so that the gate can keep places for the
// others. Both tables are bounded; when one is full the entry that failed
// longest ago makes room.
#ifndef ZELSIM_LOGIN_THROTTLE_H
#define ZELSIM_LOGIN_THROTTLE_H

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace zelsim {

struct ThrottleRules {
    std::chrono::milliseconds firstDelay{100};  // after the second failure in a row
    std::chrono::milliseconds maxDelay{2000};
    std::chrono::seconds forgetAfter{300};  // quiet time that clears an entry
    size_t maxEntries = 4096;
};

class LoginThrottle {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    explicit LoginThrottle(ThrottleRules rules = ThrottleRules(), Now now = Clock::now)
        : rules_(rules), now_(std::move(now)) {}

    // How long before a password of user from address may be checked: zero
    // when it may be now.
    Clock::duration waitFor(const std::string &user, const std::string &address);
    void failed(const std::string &user, const std::string &address);
    void succeeded(const std::string &user, const std::string &address);
    // Whether a login from address failed within forgetAfter.
    bool failedLately(const std::string &address);

  private:
    using Key = std::pair<std::string, std::string>;  // user, address
    struct Record {
        int failures = 0;
        Clock::time_point last;
    };
    Clock::duration delayAfter(int failures) const;
    template <class Table>
    void makeRoom(Table &table, Clock::time_point now);

    const ThrottleRules rules_;
    const Now now_;
    std::mutex mutex_;
    std::map<Key, Record> records_;
    std::map<std::string, Record> addresses_;  // the latest failure of each
};

}  // namespace zelsim

#endif
