// The clock the simulated site runs on: when an agent that restarts is back
// online, when a command's answer is due. The machine's steady clock unless a
// test gives one of its own that it moves by hand.
#ifndef ZELSIM_SITE_CLOCK_H
#define ZELSIM_SITE_CLOCK_H

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zelsim {

class SiteClock {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~SiteClock() = default;

    virtual TimePoint now() const { return std::chrono::steady_clock::now(); }

    // Waits until now() reaches until, or until releaseWaits() is called.
    void waitUntil(TimePoint until);

    // Ends every wait at once, and every wait begun later (a server that
    // stops sends the answers it holds).
    void releaseWaits();

  protected:
    // A clock whose now() moves other than with the machine's time calls
    // this after each move, so that the waits look again.
    void moved();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
};

}  // namespace zelsim

#endif
