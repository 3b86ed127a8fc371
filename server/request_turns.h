// Requests take turns on the engine's one SQLite connection. The next turn
// goes to the waiting request whose user was served longest ago (the first
// come among equals), so that however many requests one user sends, each up
// to the statement deadline, another user's request waits for at most one of
// them at a time.
#ifndef ZELSIM_REQUEST_TURNS_H
#define ZELSIM_REQUEST_TURNS_H

#include <condition_variable>
#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <string>

namespace zelsim {

class RequestTurns {
  public:
    // A request's turn, ended when the Turn goes.
    class Turn {
      public:
        explicit Turn(RequestTurns *turns) : turns_(turns) {}
        Turn(Turn &&other) noexcept : turns_(other.turns_) { other.turns_ = nullptr; }
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        Turn &operator=(Turn &&) = delete;
        ~Turn() {
            if (turns_) {
                turns_->end();
            }
        }

      private:
        RequestTurns *turns_;
    };

    // Waits for a turn of user's. users are the site's (a bounded set).
    Turn take(const std::string &user);

    // Requests waiting for a turn now.
    size_t waiting() const;

  private:
    struct Waiter {
        std::string user;
        unsigned long long arrival;
    };

    void end();
    std::list<Waiter>::const_iterator next() const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false;
    unsigned long long arrivals_ = 0;
    unsigned long long turnsGiven_ = 0;
    std::map<std::string, unsigned long long> lastTurn_;  // 0: never served
    std::list<Waiter> waiting_;
};

}  // namespace zelsim

#endif
