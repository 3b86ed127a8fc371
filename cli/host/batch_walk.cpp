// The walk of a fleet run's batch.
#include "batch_walk.h"

#include "output.h"
#include "plan_answer.h"
#include "plugin_messages.h"
#include "progress.h"
#include "run_stop.h"
#include "serial_route.h"

namespace zelhost {

// Steers the plug-in through the answers it gets back. A statement without a deployment target is
// sent unless a stop was requested; one with a target gets a plan answer in the outcome's body and
// is stored in call order. Look-ups come in through exchanged(). The first sending or already
// message from the command's own file sets reached_, which is not reset, so later messages are
// held back.
StatementRoute::Way BatchWalk::route(const std::string &statement,
                                     const DeploymentTarget *deployment, SoapOutcome *outcome,
                                     TargetRecord * /*back*/) {
    if (deployment == nullptr) {
        return stopRequested() ? Way::Stop : Way::Send;
    }
    std::string why;
    // The answer is built before the deployment is stored, so one that cannot be answered leaves
    // only fault_ behind.
    if (!planAnswer(*deployment, &outcome->body, &why)) {
        fault_ =
            "the command's deployment statement cannot be answered for the walk of its "
            "batch: " +
            why;
        return Way::Stop;
    }
    deployments_.push_back(PooledDeployment{statement, *deployment});
    return Way::AnsweredAsPlan;
}

void BatchWalk::exchanged(const std::string &statement, const SoapOutcome &outcome) {
    lookups_.add(statement, outcome);
}

bool BatchWalk::message(const std::string &key, const std::vector<std::string> & /*params*/,
                        const std::string &file) {
    if (!reached_ && file == commandFile_ && (key == kSendingKey || key == kAlreadyKey)) {
        // From here on the replays show what happens.
        reached_ = true;
        setOutputMuted(true);
        clearProgress();
        enableProgress(false);
    }
    return !reached_ && !mutedAtStop(key);
}

bool BatchWalk::takesOverEnd(int /*result*/, const std::string & /*text*/) {
    return interruptedAtQuestion();
}

}  // namespace zelhost
