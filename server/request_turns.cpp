/*
 * Shares a fixed number of seats among requests, favouring the user served longest ago. take
 * queues the caller and sleeps until a seat is free and next() picks its entry; end gives the seat
 * back and wakes the waiters to look again. The queue, the seats and the counts per user change
 * only under mutex_.
 */
#include "request_turns.h"

namespace zelsim {

// One user may hold all seats but one: 3 of 4, though 1 when there is a single seat. Zero seats
// count as one.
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

std::list<RequestTurns::Waiter>::const_iterator RequestTurns::next() const {
    auto best = waiting_.cend();
    unsigned long long bestLast = 0;
    for (auto it = waiting_.cbegin(); it != waiting_.cend(); ++it) {
        // A user at the limit is passed over, so a later arrival of another user can go first.
        if (!mayTakeMore(it->user)) {
            continue;
        }
        const auto served = lastTurn_.find(it->user);
        // Turns are numbered from 1, so 0 puts a user never served ahead of the others.
        const unsigned long long last = served == lastTurn_.end() ? 0 : served->second;
        // The list is in order of arrival: the first of equals stays.
        if (best == waiting_.cend() || last < bestLast) {
            best = it;
            bestLast = last;
        }
    }
    return best;
}

RequestTurns::Turn RequestTurns::take(const std::string &user) {
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_.push_back({user, ++arrivals_});
    const auto mine = std::prev(waiting_.end());
    changed_.wait(lock, [&] { return !free_.empty() && next() == mine; });
    waiting_.erase(mine);
    const size_t seat = free_.back();
    free_.pop_back();
    holders_[seat] = user;
    ++held_[user];
    lastTurn_[user] = ++turnsGiven_;
    // A waiter that woke before this one left the queue found itself not next and slept again, so
    // it must be woken once more.
    const bool moreFree = !free_.empty();
    lock.unlock();
    if (moreFree) {
        // Another waiter, of another user, may take the next free seat.
        changed_.notify_all();
    }
    return Turn(this, seat);
}

void RequestTurns::end(size_t seat) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto held = held_.find(holders_[seat]);
        // Only the count of held seats is dropped; lastTurn_ keeps the user's place in the order.
        if (held != held_.end() && --held->second == 0) {
            held_.erase(held);
        }
        holders_[seat].clear();
        free_.push_back(seat);
    }
    changed_.notify_all();
}

size_t RequestTurns::waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.size();
}

}  // namespace zelsim
