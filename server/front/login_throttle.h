// Failed logins slowed per client: each address that failed recently waits
// before its next password is verified, longer with each failure in a row
// (doubling up to a ceiling). A quiet spell clears the address; a success
// does not, or one known login would let its owner reset the count between
// guesses at another (a login that verified is remembered, so its owner's
// next requests do not wait).
// The table of addresses is bounded; when it is full the address that failed
// longest ago makes room.
#ifndef ZELSIM_LOGIN_THROTTLE_H
#define ZELSIM_LOGIN_THROTTLE_H

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace zelsim {

struct ThrottleRules {
    std::chrono::milliseconds firstDelay{100};  // after the second failure in a row
    std::chrono::milliseconds maxDelay{2000};
    std::chrono::seconds forgetAfter{300};  // quiet time that clears an address
    size_t maxAddresses = 4096;
};

class LoginThrottle {
  public:
    using Clock = std::chrono::steady_clock;

    explicit LoginThrottle(ThrottleRules rules = ThrottleRules()) : rules_(rules) {}

    // How long a login from address waits before its password is verified.
    Clock::duration delayFor(const std::string &address);
    void failed(const std::string &address);

  private:
    struct Record {
        int failures = 0;
        Clock::time_point last;
    };
    void makeRoom(Clock::time_point now);

    const ThrottleRules rules_;
    std::mutex mutex_;
    std::map<std::string, Record> records_;
};

}  // namespace zelsim

#endif
