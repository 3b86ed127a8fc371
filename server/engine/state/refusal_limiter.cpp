/*
 * Decides with a token bucket for each user, refilled by elapsed time, whether a refusal may be a
 * row; a new user starts with a full burst.
 */
#include "refusal_limiter.h"

#include <algorithm>

namespace zelsim {

bool RefusalLimiter::mayAudit(const std::string &user) {
    const Clock::time_point now = now_();
    const double burst = static_cast<double>(limits_.refusalsPerMinute);
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = allowances_.find(user);
    if (found == allowances_.end()) {
        found = allowances_.emplace(user, Allowance{burst, now}).first;
    }
    Allowance &allowance = found->second;
    const double minutes =
        std::chrono::duration<double, std::ratio<60>>(now - allowance.updated).count();
    allowance.rows = std::min(burst, allowance.rows + minutes * burst);
    allowance.updated = now;
    // Rows build up in fractions: at 60 a minute, an empty allowance takes one second to reach 1.
    if (allowance.rows < 1) {
        return false;
    }
    allowance.rows -= 1;
    return true;
}

}  // namespace zelsim
