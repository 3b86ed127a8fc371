// Logins already verified: a correct user and password is checked with
// argon2id once, then recognised from memory for a while.
//
// An entry is a keyed BLAKE2b digest of user and password under a key drawn
// at random for the process, so memory holds neither the password nor a hash
// that could be attacked without that key. One entry per user (the latest
// password that verified), compared in constant time. Only logins that
// verified are remembered: a wrong password is never an entry and always
// costs a full verification. Entries end after the time-to-live; beyond the
// entry bound the entry that ends soonest goes. The site's users are read
// once at start and cannot change while the server runs; a restart, which
// applies a changed site file, starts with an empty cache.
#ifndef ZELSIM_LOGIN_CACHE_H
#define ZELSIM_LOGIN_CACHE_H

#include <sodium.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace zelsim {

class LoginCache {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using Digest = std::array<unsigned char, crypto_generichash_BYTES>;

    // now: the clock entries end by (a test's own, or the steady clock).
    LoginCache(size_t maxEntries, Clock::duration timeToLive, Now now = Clock::now);
    ~LoginCache();
    LoginCache(const LoginCache &) = delete;
    LoginCache &operator=(const LoginCache &) = delete;

    // Whether this user logged in with this password within the time to live.
    bool remembers(const std::string &user, const std::string &password);
    // Remembers a login that was just verified.
    void remember(const std::string &user, const std::string &password);

    // The keyed digest of a login, by which two logins are told to be the
    // same without keeping either password.
    Digest digestOf(const std::string &user, const std::string &password) const;
    static bool same(const Digest &a, const Digest &b);

  private:
    struct Entry {
        Digest digest;
        Clock::time_point expires;
    };

    void dropExpired(Clock::time_point now);

    const size_t maxEntries_;
    const Clock::duration timeToLive_;
    const Now now_;
    unsigned char key_[crypto_generichash_KEYBYTES];
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;  // by user name
};

}  // namespace zelsim

#endif
