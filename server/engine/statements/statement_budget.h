// What one client statement may spend: time, measured against a deadline,
// and bytes of answer. The budget of the statement running on a thread is
// reachable from the server's SQL functions, so that their own loops stop at
// the deadline too, not only SQLite's virtual machine.
#ifndef ZELSIM_STATEMENT_BUDGET_H
#define ZELSIM_STATEMENT_BUDGET_H

#include <chrono>
#include <cstddef>
#include <string>

namespace zelsim {

class StatementBudget {
  public:
    using Clock = std::chrono::steady_clock;

    StatementBudget(Clock::duration time, size_t answerBytes)
        : deadline_(Clock::now() + time), bytesLeft_(answerBytes) {}

    // True once the deadline has passed (and from then on).
    bool expired();
    bool wasExpired() const { return expired_; }

    // Counts bytes of the answer; false once they are more than the budget.
    bool charge(size_t bytes);

    // The budget of the statement running on this thread; null when none is.
    static StatementBudget *current();

    // Makes budget the current one of this thread for the scope's life.
    class Scope {
      public:
        explicit Scope(StatementBudget &budget);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

      private:
        StatementBudget *previous_;
    };

  private:
    Clock::time_point deadline_;
    size_t bytesLeft_;
    bool expired_ = false;
};

// Reads a statement time given in seconds ("3", "0.25"), from 0.01 to 3600.
// False with *error a one-line reason otherwise.
bool parseStatementTime(const std::string &seconds, std::chrono::milliseconds *time,
                        std::string *error);

// Whether the statement running on this thread has run out of time. Cheap
// enough for a loop that calls it every few thousand steps.
bool statementTimeIsUp();

}  // namespace zelsim

#endif
