/*
 * Two tables remember failures: one by user and address with a count, one by address alone. failed
 * writes to both, waitFor turns the count and time of one record into the delay still left,
 * succeeded drops that record, and failedLately reads the address table. The public methods touch
 * the tables under one mutex, and entries grow stale by comparison with the injected clock, not
 * through a timer.
 */
#include "login_throttle.h"

#include <algorithm>

namespace zelsim {

LoginThrottle::Clock::duration LoginThrottle::delayAfter(int failures) const {
    // The first failure is free (a mistyped password); then 1, 2, 4 ... times
    // the first delay.
    const int doublings = std::min(failures - 2, 20);
    if (doublings < 0) {
        return Clock::duration::zero();
    }
    // With the default rules 2 failures give 100 ms, 6 give 100 * 16 = 1600 ms, and 7 would give
    // 3200 ms but are held to 2000 ms. The bound of 20 doublings keeps the shift within an int.
    const Clock::duration delay = rules_.firstDelay * (1 << doublings);
    return std::min<Clock::duration>(delay, rules_.maxDelay);
}

LoginThrottle::Clock::duration LoginThrottle::waitFor(const std::string &user,
                                                      const std::string &address) {
    const Clock::time_point now = now_();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = records_.find(Key(user, address));
    if (found == records_.end()) {
        return Clock::duration::zero();
    }
    if (now - found->second.last >= rules_.forgetAfter) {
        records_.erase(found);
        return Clock::duration::zero();
    }
    const Clock::time_point allowed = found->second.last + delayAfter(found->second.failures);
    return std::max(allowed - now, Clock::duration::zero());
}

template <class Table>
void LoginThrottle::makeRoom(Table &table, Clock::time_point now) {
    // The caller must hold mutex_. Stale entries all go first, which often frees more than one
    // place.
    for (auto it = table.begin(); it != table.end();) {
        it = now - it->second.last >= rules_.forgetAfter ? table.erase(it) : std::next(it);
    }
    // A live entry goes only if the table is still full. With maxEntries at 0 the table may be
    // empty, and erasing end() would be undefined.
    if (table.size() >= rules_.maxEntries && !table.empty()) {
        table.erase(std::min_element(table.begin(), table.end(), [](const auto &a, const auto &b) {
            return a.second.last < b.second.last;
        }));
    }
}

void LoginThrottle::failed(const std::string &user, const std::string &address) {
    const Clock::time_point now = now_();
    Key key(user, address);
    std::lock_guard<std::mutex> lock(mutex_);
    // A key already present adds no entry, so room is made only for a new one.
    if (!records_.count(key) && records_.size() >= rules_.maxEntries) {
        makeRoom(records_, now);
    }
    if (!addresses_.count(address) && addresses_.size() >= rules_.maxEntries) {
        makeRoom(addresses_, now);
    }
    addresses_[address].last = now;
    Record &record = records_[std::move(key)];
    // waitFor may not have run since the quiet spell, so an old count is restarted here too.
    if (record.failures > 0 && now - record.last >= rules_.forgetAfter) {
        record.failures = 0;
    }
    record.failures = std::min(record.failures + 1, 1000);
    record.last = now;
}

bool LoginThrottle::failedLately(const std::string &address) {
    const Clock::time_point now = now_();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = addresses_.find(address);
    // A stale entry is only ignored here; makeRoom removes it later.
    return found != addresses_.end() && now - found->second.last < rules_.forgetAfter;
}

void LoginThrottle::succeeded(const std::string &user, const std::string &address) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.erase(Key(user, address));
}

}  // namespace zelsim
