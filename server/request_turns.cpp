#include "request_turns.h"

namespace zelsim {

std::list<RequestTurns::Waiter>::const_iterator RequestTurns::next() const {
    auto best = waiting_.cend();
    unsigned long long bestLast = 0;
    for (auto it = waiting_.cbegin(); it != waiting_.cend(); ++it) {
        const auto served = lastTurn_.find(it->user);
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
    changed_.wait(lock, [&] { return !busy_ && next() == mine; });
    waiting_.erase(mine);
    busy_ = true;
    lastTurn_[user] = ++turnsGiven_;
    return Turn(this);
}

void RequestTurns::end() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
    }
    changed_.notify_all();
}

size_t RequestTurns::waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.size();
}

}  // namespace zelsim
