/*
 * Keeps what a statement may still spend in time and bytes. Code that holds no budget finds the
 * thread's current one through a pointer that nested scopes set and restore.
 */
#include "statement_budget.h"

namespace zelsim {

namespace {

thread_local StatementBudget *runningBudget = nullptr;

}  // namespace

bool StatementBudget::expired() {
    if (!expired_ && Clock::now() >= deadline_) {
        expired_ = true;
    }
    return expired_;
}

bool StatementBudget::charge(size_t bytes) {
    if (bytes > bytesLeft_) {
        // A refused charge empties the budget, so later non-zero charges fail too.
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
    runningBudget = previous_;
}

bool statementTimeIsUp() {
    StatementBudget *budget = StatementBudget::current();
    return budget && budget->expired();
}

}  // namespace zelsim
