#include "request_turns.h"

#include "fault_points.h"

namespace zelsim {

RequestTurns::RequestTurns(size_t seats)
    : perUser_(seats > 1 ? seats - 1 : 1), holders_(seats ? seats : 1, nullptr) {
    // Room for every seat: giving one back never allocates.
    free_.reserve(holders_.size());
    for (size_t seat = holders_.size(); seat-- > 0;) {
        free_.push_back(seat);
    }
}

std::list<RequestTurns::Waiter>::iterator RequestTurns::next() {
    auto best = waiting_.end();
    unsigned long long bestLast = 0;
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->user->held >= perUser_) {
            continue;
        }
        // The list is in order of arrival: the first of equals stays.
        const unsigned long long last = it->user->lastTurn;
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

std::optional<RequestTurns::Turn> RequestTurns::take(const std::string &user,
                                                     Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Everything this turn needs is made here, before any seat is taken: a
    // failure leaves nothing behind.
    reachFaultPoint(FaultPoint::TurnUser);
    UserTurns &of = users_[user];
    reachFaultPoint(FaultPoint::TurnWait);
    waiting_.emplace_back(of);
    const auto mine = std::prev(waiting_.end());
    const bool given =
        mine->turn.wait_until(lock, deadline, [&] { return !free_.empty() && next() == mine; });
    waiting_.erase(mine);
    if (!given) {
        // This waiter may have been the one woken for a free seat.
        wakeNext();
        return std::nullopt;
    }
    const size_t seat = free_.back();
    free_.pop_back();
    holders_[seat] = &of;
    ++of.held;
    of.lastTurn = ++turnsGiven_;
    // From here on the seat is the Turn's, which gives it back however this
    // ends (unlocked first: giving it back locks).
    std::optional<Turn> turn(std::in_place, this, seat);
    // Another user's waiter may take the next free seat.
    wakeNext();
    lock.unlock();
    reachFaultPoint(FaultPoint::TurnTaken);
    return turn;
}

void RequestTurns::end(size_t seat) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (UserTurns *of = holders_[seat]) {
        --of->held;
    }
    holders_[seat] = nullptr;
    free_.push_back(seat);
    wakeNext();
}

size_t RequestTurns::waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.size();
}

size_t RequestTurns::freeSeats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return free_.size();
}

}  // namespace zelsim
