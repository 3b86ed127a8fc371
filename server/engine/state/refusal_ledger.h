// The refusals of each user: how many of them the audit keeps as rows, and
// their counts. A user's refusals are rows within a rate (a burst of
// refusalsPerMinute, then that many a minute) while the state file is under
// its bound; every refusal is counted, in memory, and the counts are written
// to VXSRV.REFUSALS at most once every countsEvery for each user (and when
// the server stops), so that a client sending refused requests as fast as it
// can makes the server write about once a second, not once a request. A
// command carried out or failed by its agent is always a row: these bounds
// apply to refusals only. The users are the site's, a bounded set.
#ifndef ZELSIM_REFUSAL_LEDGER_H
#define ZELSIM_REFUSAL_LEDGER_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zelsim {

struct AuditLimits {
    size_t refusalsPerMinute = 60;       // rows of refusals a user may add a minute
    size_t stateFileBytes = 256u << 20;  // past it, refusals are only counted
    std::chrono::milliseconds countsEvery{1000};
};

// Refusals of one user not yet written.
struct RefusalTally {
    std::string user;
    long long refused = 0;
    long long unaudited = 0;  // of them, those that are no row of the audit
};

class RefusalLedger {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    explicit RefusalLedger(const AuditLimits &limits = AuditLimits(), Now now = Clock::now)
        : limits_(limits), now_(std::move(now)) {}

    // Counts a refusal of user's. True when it may also be a row of its own:
    // roomInStateFile, and within the user's rate (it then uses up one of the
    // user's rows).
    bool note(const std::string &user, bool roomInStateFile);

    // The counts due to be written (not written for countsEvery), or all of
    // them: taken out of the ledger.
    std::vector<RefusalTally> takeDue(bool all);
    // Counts that could not be written, kept to be written later.
    void giveBack(const std::vector<RefusalTally> &tallies);

    const AuditLimits &limits() const { return limits_; }

  private:
    struct OfUser {
        double rows = 0;  // rows the user may add now
        Clock::time_point updated;
        long long refused = 0;
        long long unaudited = 0;
        Clock::time_point written;  // when its counts were last taken out
        bool everWritten = false;
    };

    const AuditLimits limits_;
    const Now now_;
    std::mutex mutex_;
    std::map<std::string, OfUser> users_;
};

}  // namespace zelsim

#endif
