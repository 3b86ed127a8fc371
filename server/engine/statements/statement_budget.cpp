/*
 * Keeps a statement's deadline and remaining answer bytes, and publishes the budget per thread
 * through Scope, for code that holds no reference to it.
 */
#include "statement_budget.h"

#include "option_words.h"

namespace zelsim {

namespace {

thread_local StatementBudget *runningBudget = nullptr;

}  // namespace

bool StatementBudget::expired() {
    // Latched, so wasExpired() can later explain a failed step without reading the clock.
    if (!expired_ && Clock::now() >= deadline_) {
        expired_ = true;
    }
    return expired_;
}

bool StatementBudget::charge(size_t bytes) {
    if (bytes > bytesLeft_) {
        // Emptied, so that after one refusal no smaller nonzero charge fits.
        bytesLeft_ = 0;
        return false;
    }
    bytesLeft_ -= bytes;
    return true;
}

StatementBudget *StatementBudget::current() {
    return runningBudget;
}

StatementBudget::Scope::Scope(StatementBudget &budget) : previous_(runningBudget) {
    runningBudget = &budget;
}

StatementBudget::Scope::~Scope() {
    // Scopes nest: the outer budget becomes current again.
    runningBudget = previous_;
}

// Rounds to the nearest millisecond: 0.0126 gives 12.6 + 0.5, cut to 13.
bool parseStatementTime(const std::string &seconds, std::chrono::milliseconds *time,
                        std::string *error) {
    double value = 0;
    if (!zelcommon::parseNumberWord(seconds, 0.01, 3600, true, &value)) {
        *error = "the statement time \"" + seconds +
                 "\" is not a number of seconds from 0.01 to 3600 (such as 3 or 0.5)";
        return false;
    }
    *time = std::chrono::milliseconds(static_cast<long long>(value * 1000 + 0.5));
    return true;
}

bool statementTimeIsUp() {
    StatementBudget *budget = StatementBudget::current();
    // Outside a Scope no deadline applies, hence false.
    return budget && budget->expired();
}

}  // namespace zelsim
