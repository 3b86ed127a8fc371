/*
 * Keeps, per user, a keyed digest of the last login passed to remember() and the time it ends.
 * Both remember() and remembers() go through digestOf(), so a login matches only when user and
 * password give the same bytes under this object's key. Digests are computed before the mutex is
 * taken, which leaves only the map's work under it. Expired entries stay in the map until a new
 * user needs room, so each lookup tests the time itself.
 */
#include "login_cache.h"

#include <algorithm>
#include <cstdint>

namespace zelsim {

// sodium_init() runs in the first initializer, before the key is drawn in the body. If it fails
// the bound becomes 0, and then nothing is stored and nothing is recognised.
LoginCache::LoginCache(size_t maxEntries, Clock::duration timeToLive, Now now)
    : maxEntries_(sodium_init() >= 0 ? maxEntries : 0),
      timeToLive_(timeToLive),
      now_(std::move(now)) {
    crypto_generichash_keygen(key_);
}

LoginCache::~LoginCache() {
    sodium_memzero(key_, sizeof key_);
    for (auto &entry : entries_) {
        sodium_memzero(entry.second.digest.data(), entry.second.digest.size());
    }
}

LoginCache::Digest LoginCache::digestOf(const std::string &user,
                                        const std::string &password) const {
    // The user's length first, so that no other split of the same bytes
    // into user and password gives the same input.
    const uint64_t userLength = user.size();
    crypto_generichash_state state;
    crypto_generichash_init(&state, key_, sizeof key_, crypto_generichash_BYTES);
    // For example, "ab" with "c" and "a" with "bc" join to the same bytes, but the lengths 2 and 1
    // set them apart.
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(&userLength),
                              sizeof userLength);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(user.data()),
                              user.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(password.data()),
                              password.size());
    Digest digest;
    crypto_generichash_final(&state, digest.data(), digest.size());
    sodium_memzero(&state, sizeof state);
    return digest;
}

bool LoginCache::same(const Digest &a, const Digest &b) {
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void LoginCache::dropExpired(Clock::time_point now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        it = it->second.expires <= now ? entries_.erase(it) : std::next(it);
    }
}

bool LoginCache::remembers(const std::string &user, const std::string &password) {
    Digest digest = digestOf(user, password);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(user);
    const bool known = maxEntries_ > 0 && found != entries_.end() &&
                       found->second.expires > now_() && same(found->second.digest, digest);
    sodium_memzero(digest.data(), digest.size());
    return known;
}

void LoginCache::remember(const std::string &user, const std::string &password) {
    if (maxEntries_ == 0) {
        return;
    }
    const Clock::time_point now = now_();
    const Entry entry{digestOf(user, password), now + timeToLive_};
    std::lock_guard<std::mutex> lock(mutex_);
    // A user already present is overwritten without growing the map, so nobody is evicted for
    // them. For a new user the expired entries go first, and a live one only if the map is still
    // full.
    if (entries_.size() >= maxEntries_ && !entries_.count(user)) {
        dropExpired(now);
    }
    if (entries_.size() >= maxEntries_ && !entries_.count(user)) {
        const auto soonest = std::min_element(
            entries_.begin(), entries_.end(),
            [](const auto &a, const auto &b) { return a.second.expires < b.second.expires; });
        entries_.erase(soonest);
    }
    entries_[user] = entry;
}

}  // namespace zelsim
