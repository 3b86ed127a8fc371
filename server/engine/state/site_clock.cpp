#include "site_clock.h"

namespace zelsim {

void SiteClock::waitUntil(TimePoint until) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!released_) {
        const TimePoint current = now();
        if (current >= until) {
            return;
        }
        // A clock of the machine's time is due then; another one says when it moves.
        changed_.wait_until(lock, std::chrono::steady_clock::now() + (until - current));
    }
}

void SiteClock::releaseWaits() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

void SiteClock::moved() {
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
}

}  // namespace zelsim
