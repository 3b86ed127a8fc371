/*
 * Keeps a token bucket and two counts for each user under one mutex. note() refills the bucket,
 * counts the refusal and spends a row if it may. takeDue() hands over the counts and zeroes them;
 * after a failed write, giveBack() adds them to what has been counted since.
 */
#include "refusal_ledger.h"

#include <algorithm>

namespace zelsim {

bool RefusalLedger::note(const std::string &user, bool roomInStateFile) {
    const Clock::time_point now = now_();
    const double burst = static_cast<double>(limits_.refusalsPerMinute);
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = users_.find(user);
    if (found == users_.end()) {
        OfUser fresh;
        fresh.rows = burst;
        fresh.updated = now;
        found = users_.emplace(user, fresh).first;
    }
    OfUser &of = found->second;
    const double minutes = std::chrono::duration<double, std::ratio<60>>(now - of.updated).count();
    // At 60 a minute, 2 rows left and 30 seconds gone give 2 + 0.5 * 60 = 32; idle time saves up
    // one burst at most.
    of.rows = std::min(burst, of.rows + minutes * burst);
    of.updated = now;
    ++of.refused;
    if (!roomInStateFile || of.rows < 1) {
        ++of.unaudited;
        return false;
    }
    of.rows -= 1;
    return true;
}

std::vector<RefusalTally> RefusalLedger::takeDue(bool all) {
    const Clock::time_point now = now_();
    std::vector<RefusalTally> due;
    std::lock_guard<std::mutex> lock(mutex_);
    due.reserve(users_.size());  // nothing is taken out before this
    for (auto &[user, of] : users_) {
        // A user's first counts are due at once, since written means nothing until everWritten is
        // set.
        if (of.refused == 0 || (!all && of.everWritten && now - of.written < limits_.countsEvery)) {
            continue;
        }
        due.push_back({user, of.refused, of.unaudited});
        of.refused = 0;
        of.unaudited = 0;
        of.written = now;
        of.everWritten = true;
    }
    return due;
}

void RefusalLedger::giveBack(const std::vector<RefusalTally> &tallies) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const RefusalTally &tally : tallies) {
        OfUser &of = users_[tally.user];
        of.refused += tally.refused;
        of.unaudited += tally.unaudited;
    }
}

}  // namespace zelsim
