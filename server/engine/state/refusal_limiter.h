// How many refusals of one user the audit keeps as rows: a burst of
// refusalsPerMinute, then that many a minute; the rest are only counted
// (VXSRV.REFUSALS). Past the state file's bound no refusal is a row at all.
// A command carried out or failed by its agent is always a row: these
// bounds apply to refusals only. The users are the site's, a bounded set.
#ifndef ZELSIM_REFUSAL_LIMITER_H
#define ZELSIM_REFUSAL_LIMITER_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace zelsim {

struct AuditLimits {
    size_t refusalsPerMinute = 60;       // rows of refusals a user may add a minute
    size_t stateFileBytes = 256u << 20;  // past it, refusals are only counted
};

class RefusalLimiter {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    explicit RefusalLimiter(const AuditLimits &limits = AuditLimits(), Now now = Clock::now)
        : limits_(limits), now_(std::move(now)) {}

    // Whether this refusal of user's may be a row of its own (it then uses
    // up one of the user's rows); false: it is only counted.
    bool mayAudit(const std::string &user);

    const AuditLimits &limits() const { return limits_; }

  private:
    struct Allowance {
        double rows = 0;  // rows the user may add now
        Clock::time_point updated;
    };

    const AuditLimits limits_;
    const Now now_;
    std::mutex mutex_;
    std::map<std::string, Allowance> allowances_;
};

}  // namespace zelsim

#endif
