// Requests take turns on the engine's connections, one request on each. The
// next free connection goes to the waiting request whose user was served
// longest ago (the first come among equals), and with more than one
// connection a user holds all but one at most, so that however many
// requests one user sends, each up to the statement deadline, another user's
// request finds a connection at once, or waits for at most one of them when
// there is a single connection.
//
// A request waits for its turn up to a deadline, and then goes without one.
// Whatever a turn needs is allocated before its seat is taken, so that a
// failed allocation (or any exception) leaves no seat taken and no waiter
// behind: a seat is given back on every path.
#ifndef ZELSIM_REQUEST_TURNS_H
#define ZELSIM_REQUEST_TURNS_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zelsim {

class RequestTurns {
  public:
    using Clock = std::chrono::steady_clock;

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

    // Waits until deadline for a turn of user's; none when the deadline came
    // first. users are the site's (a bounded set).
    std::optional<Turn> take(const std::string &user, Clock::time_point deadline);

    // Requests waiting for a turn now.
    size_t waiting() const;
    // Seats free now.
    size_t freeSeats() const;

  private:
    // What the turns know of a user: the seats held and when last served
    // (0: never). Kept once made, so that taking a seat allocates nothing.
    struct UserTurns {
        size_t held = 0;
        unsigned long long lastTurn = 0;
    };
    struct Waiter {
        explicit Waiter(UserTurns &of) : user(&of) {}
        UserTurns *user;
        std::condition_variable turn;  // woken alone, when it is this waiter's turn
    };

    void end(size_t seat) noexcept;
    std::list<Waiter>::iterator next();
    void wakeNext();

    const size_t perUser_;
    mutable std::mutex mutex_;
    std::vector<UserTurns *> holders_;  // by seat; null when free
    std::vector<size_t> free_;          // free seats; the last freed, warmest, goes first
    std::map<std::string, UserTurns> users_;
    unsigned long long turnsGiven_ = 0;
    std::list<Waiter> waiting_;
};

}  // namespace zelsim

#endif
