// A site clock that moves only when a test moves it, so that the site's times
// are tested without sleeping.
#ifndef ZELSIM_TEST_MANUAL_CLOCK_H
#define ZELSIM_TEST_MANUAL_CLOCK_H

#include <atomic>
#include <chrono>

#include "engine/state/site_clock.h"

namespace zelsim_test {

class ManualClock : public zelsim::SiteClock {
  public:
    TimePoint now() const override { return start_ + std::chrono::nanoseconds(elapsed_.load()); }

    void advance(std::chrono::nanoseconds by) {
        elapsed_ += by.count();
        moved();
    }

  private:
    const TimePoint start_ = std::chrono::steady_clock::now();
    std::atomic<long long> elapsed_{0};
};

}  // namespace zelsim_test

#endif
