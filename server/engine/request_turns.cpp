#include "request_turns.h"

namespace zelsim {

RequestTurns::RequestTurns(size_t seats)
    : perUser_(seats > 1 ? seats - 1 : 1), holders_(seats ? seats : 1) {
    for (size_t seat = holders_.size(); seat-- > 0;) {
        free_.push_back(seat);
    }
}

bool RequestTurns::mayTakeMore(const std::string &user) const {
    const auto held = held_.find(user);
    return held == held_.end() || held->second < perUser_;
}

std::list<RequestTurns::Waiter>::iterator RequestTurns::next() {
    auto best = waiting_.end();
    unsigned long long bestLast = 0;
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (!mayTakeMore(it->user)) {
            continue;
        }
        const auto served = lastTurn_.find(it->user);
        const unsigned long long last = served == lastTurn_.end() ? 0 : served->second;
        // The list is in order of arrival: the first of equals stays.
        if (best == waiting_.end() || last < bestLast) {
            best = it;
            bestLast = last;
        }
    }
    return best;
}

// Wakes only the waiter whose turn it is, when a seat is free: the others
// sleep on, however many they are.
void RequestTurns::wakeNext() {
    if (free_.empty()) {
        return;
    }
    const auto chosen = next();
    if (chosen != waiting_.end()) {
        chosen->turn.notify_one();
    }
}

RequestTurns::Turn RequestTurns::take(const std::string &user) {
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_.emplace_back(user);
    const auto mine = std::prev(waiting_.end());
    mine->turn.wait(lock, [&] { return !free_.empty() && next() == mine; });
    waiting_.erase(mine);
    const size_t seat = free_.back();
    free_.pop_back();
    holders_[seat] = user;
    ++held_[user];
    lastTurn_[user] = ++turnsGiven_;
    // Another user's waiter may take the next free seat.
    wakeNext();
    return Turn(this, seat);
}

void RequestTurns::end(size_t seat) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto held = held_.find(holders_[seat]);
    if (held != held_.end() && --held->second == 0) {
        held_.erase(held);
    }
    holders_[seat].clear();
    free_.push_back(seat);
    wakeNext();
}

size_t RequestTurns::waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.size();
}

}  // namespace zelsim
