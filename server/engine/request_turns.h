// Requests take turns on the engine's connections, one request on each. The
// next free connection goes to the waiting request whose user was served
// longest ago (the first come among equals), and with more than one
// connection a user holds all but one at most, so that however many
// requests one user sends, each up to the statement deadline, another user's
// request finds a connection at once, or waits for at most one of them when
// there is a single connection.
#ifndef ZELSIM_REQUEST_TURNS_H
#define ZELSIM_REQUEST_TURNS_H

#include <condition_variable>
#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zelsim {

class RequestTurns {
  public:
    // seats: the connections to share, at least one.
    explicit RequestTurns(size_t seats = 1);

    // A request's turn on one connection, ended when the Turn goes.
    class Turn {
      public:
        Turn(RequestTurns *turns, size_t seat) : turns_(turns), seat_(seat) {}
        Turn(Turn &&other) noexcept : turns_(other.turns_), seat_(other.seat_) {
            other.turns_ = nullptr;
        }
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        Turn &operator=(Turn &&) = delete;
        ~Turn() {
            if (turns_) {
                turns_->end(seat_);
            }
        }

        // The connection this turn is on: 0 up to the seats given less one.
        size_t seat() const { return seat_; }

      private:
        RequestTurns *turns_;
        size_t seat_;
    };

    // Waits for a turn of user's. users are the site's (a bounded set).
    Turn take(const std::string &user);

    // Requests waiting for a turn now.
    size_t waiting() const;

  private:
    struct Waiter {
        explicit Waiter(const std::string &name) : user(name) {}
        std::string user;
        std::condition_variable turn;  // woken alone, when it is this waiter's turn
    };

    void end(size_t seat);
    bool mayTakeMore(const std::string &user) const;
    std::list<Waiter>::iterator next();
    void wakeNext();

    const size_t perUser_;
    mutable std::mutex mutex_;
    std::vector<std::string> holders_;  // by seat; empty when free
    std::vector<size_t> free_;          // free seats; the last freed, warmest, goes first
    std::map<std::string, size_t> held_;
    unsigned long long turnsGiven_ = 0;
    std::map<std::string, unsigned long long> lastTurn_;  // 0: never served
    std::list<Waiter> waiting_;
};

}  // namespace zelsim

#endif
