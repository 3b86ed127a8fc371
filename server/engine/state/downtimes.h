// Agents shown offline for a while after a START or RESTART, until they are
// back: one table for every connection of the engine, read by the
// node-status table for each row it serves and changed by the commands. It
// lives in memory only; what the stored row says is the state the agent is
// in once back.
#ifndef ZELSIM_DOWNTIMES_H
#define ZELSIM_DOWNTIMES_H

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "site_clock.h"

namespace zelsim {

class Downtimes {
  public:
    using TimePoint = SiteClock::TimePoint;

    explicit Downtimes(SiteClock &clock) : clock_(clock) {}
    Downtimes(const Downtimes &) = delete;
    Downtimes &operator=(const Downtimes &) = delete;

    SiteClock &clock() const { return clock_; }

    // What a command changed, to be undone when its transaction is not kept.
    struct Change {
        std::string node;
        unsigned long long version = 0;
        std::optional<TimePoint> before;  // the node's time offline before the change
    };

    // Shows node offline until `until`.
    Change holdOffline(const std::string &node, TimePoint until);
    // Shows node as its stored row says from now on.
    Change end(const std::string &node);
    // Puts back what change replaced, unless the node was changed again since.
    void undo(const Change &change);

    // Whether node is shown offline now.
    bool offline(std::string_view node) const;

  private:
    struct Entry {
        std::optional<TimePoint> until;  // none: as the stored row says
        unsigned long long version = 0;
    };

    Change set(const std::string &node, std::optional<TimePoint> until);

    SiteClock &clock_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, Entry, std::less<>> entries_;
    mutable std::atomic<size_t> holding_{0};  // entries with a time: none, no look-up
    unsigned long long versions_ = 0;
};

}  // namespace zelsim

#endif
