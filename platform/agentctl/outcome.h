// The result of one step of agent control: a TASK_RC and, for a failure, the
// one-line reason with what to do, which the operation writes on standard error.
#ifndef ZEL_AGENTCTL_OUTCOME_H
#define ZEL_AGENTCTL_OUTCOME_H

#include <string>
#include <utility>

#include "zelagentctl_rc.h"

namespace zelagentctl {

struct Outcome {
    int rc = ZELAGENTCTL_OK;
    std::string reason;

    bool ok() const { return rc == ZELAGENTCTL_OK; }
    static Outcome success() { return Outcome{}; }
    static Outcome failure(int rc, std::string reason) { return Outcome{rc, std::move(reason)}; }
};

// The text of errno value error, for reasons.
std::string errorText(int error);

}  // namespace zelagentctl

#endif
