/*
 * Keeps, under one mutex, an optional end time and a version for each node. Both commands go
 * through set(), whose returned Change lets undo() restore the earlier time. offline() clears a
 * time once it has passed.
 */
#include "downtimes.h"

namespace zelsim {

Downtimes::Change Downtimes::set(const std::string &node, std::optional<TimePoint> until) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry &entry = entries_[node];
    Change change{node, ++versions_, entry.until};
    // Keeps holding_ equal to the entries with a time: holding a node already held adds 1 - 1 = 0,
    // ending it adds 0 - 1.
    holding_ += (until ? 1 : 0) - (entry.until ? 1 : 0);
    entry.until = until;
    entry.version = change.version;
    return change;
}

Downtimes::Change Downtimes::holdOffline(const std::string &node, TimePoint until) {
    return set(node, until);
}

Downtimes::Change Downtimes::end(const std::string &node) {
    return set(node, std::nullopt);
}

void Downtimes::undo(const Change &change) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(change.node);
    // Versions differ once a later set() or undo() has touched the node, and its newer state must
    // stay.
    if (found == entries_.end() || found->second.version != change.version) {
        return;
    }
    holding_ += (change.before ? 1 : 0) - (found->second.until ? 1 : 0);
    found->second.until = change.before;
    found->second.version = ++versions_;
}

bool Downtimes::offline(std::string_view node) const {
    if (holding_.load(std::memory_order_relaxed) == 0) {
        return false;
    }
    const TimePoint now = clock_.now();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(node);
    if (found == entries_.end() || !found->second.until) {
        return false;
    }
    if (now < *found->second.until) {
        return true;
    }
    // Back online: the stored row says so from now on.
    found->second.until.reset();
    --holding_;
    return false;
}

}  // namespace zelsim
