// A replay of a fleet run's batch.
#include "batch_replay.h"

#include "message_display.h"
#include "output.h"
#include "plan_answer.h"
#include "plugin_messages.h"
#include "run_loop.h"
#include "run_stop.h"
#include "serial_route.h"

namespace zelhost {
namespace {

// The host's lines of a fleet run (kHostMessageFile).
const char kSeenBackKey[] = "ZCL061I";
const char kCheckStoppedKey[] = "ZCL062W";
const char kInterruptNoticeKey[] = "ZCL066W";

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

}  // namespace

// A deployment is recognised only if it is the next one in the pool's order. Nothing advances
// here; route() moves the counter when the statement is actually sent.
bool BatchReplay::classified(const std::string &statement, StatementClass *kind) {
    if (lookups_.find(statement) != nullptr) {
        kind->kind = StatementKind::NotDeployment;
        return true;
    }
    if (deployments_ < pool_.size() && pool_.deployment(deployments_).statement == statement) {
        kind->kind = StatementKind::Deployment;
        kind->target = pool_.deployment(deployments_).target;
        return true;
    }
    return false;
}

StatementRoute::Way BatchReplay::route(const std::string &statement,
                                       const DeploymentTarget *deployment, SoapOutcome *outcome,
                                       TargetRecord *back) {
    if (deployment == nullptr) {
        const SoapOutcome *kept = lookups_.find(statement);
        if (kept == nullptr) {
            fault_ = "the command's replay of its batch sent a look-up its walk did not";
            return Way::Stop;
        }
        *outcome = *kept;
        return Way::Answered;
    }
    // d is the place among the deployments, event the place in the whole batch, which also counts
    // the targets message() found already in the requested state. With 3 deployments and 2 such
    // targets behind it, the next deployment has d = 3 and event = 5.
    const size_t d = deployments_++;
    const size_t event = d + already_;
    if (d >= pool_.size() || pool_.deployment(d).statement != statement) {
        fault_ = "the command's replay of its batch left another deployment than its walk";
        return Way::Stop;
    }
    if (event < settings_.resumeEvent) {
        // Shown by an earlier replay: answered as the walk answered it.
        std::string why;
        if (!planAnswer(*deployment, &outcome->body, &why)) {
            fault_ = "the command's deployment statement cannot be answered again: " + why;
            return Way::Stop;
        }
        return Way::AnsweredAsPlan;
    }
    // message() normally took this decision before the sending line was shown, and reusing it
    // keeps that line and the answer in agreement. The pool is asked here only if no such message
    // came for d.
    const bool send = decidedFor_ == d ? sendDecided_ : pool_.started(d, [this] { waiting(); });
    if (!send) {
        // Marks this stop as a deployment that never started; fault_ stays empty, since the replay
        // did follow the walk.
        stoppedAtUnsent_ = true;
        return Way::Stop;
    }
    const PoolResult result = pool_.result(d, [this] { waiting(); });
    *outcome = result.outcome;
    // Without a check of the agent, *back is left untouched. A check that was stopped sets waited
    // but gives no key, as only NotBack counts against the target.
    if (result.waited) {
        back->waited = true;
        back->seenBack = result.back.state == BackOnlineResult::State::Back;
        back->backSeconds = result.back.seconds;
        if (result.back.state == BackOnlineResult::State::NotBack) {
            back->key = kNotBackOnlineKey;
        }
        // Kept for later, so that the line about the agent comes after what the plug-in says about
        // the answer it is about to receive.
        pendingLine(pool_.deployment(d), result);
    }
    answered_ = true;
    lastDeployment_ = d;
    lastEvent_ = event;
    lastJudged_ = false;
    return Way::Answered;
}

// Two keys of the command's file open a new target and decide whether its lines are shown. Any
// other message follows the current target's shown_, unless mutedAtStop holds it back.
bool BatchReplay::message(const std::string &key, const std::vector<std::string> & /*params*/,
                          const std::string &file) {
    const bool sending = file == settings_.commandFile && key == kSendingKey;
    const bool already = file == settings_.commandFile && key == kAlreadyKey;
    if (!sending && !already) {
        return shown_ && !mutedAtStop(key);
    }
    // A new target: the last one's lines end, and the plug-in went on after it.
    flushPending();
    // Reaching another target proves that the plug-in did not end at the last answer, so that
    // deployment is judged as no failure.
    if (answered_ && !lastJudged_) {
        judgeLast(false);
    }
    // deployments_ has not yet moved for this target, so this equals the event route() will
    // compute. With resumeEvent 3, the targets at 0 to 2 stay hidden and the one at 3 is shown.
    const size_t event = deployments_ + already_;
    if (already) {
        // Such a target leaves no deployment, so only this counter moves; without it the later
        // events would come out too low.
        ++already_;
        shown_ = event >= settings_.resumeEvent;
    } else if (event < settings_.resumeEvent) {
        shown_ = false;
    } else {
        decidedFor_ = deployments_;
        sendDecided_ = pool_.started(deployments_, [this] { waiting(); });
        if (!sendDecided_) {
            // Never sent: its line is not shown and the drive stops at its
            // statement. The output stays as it is, for the last target's
            // record, which is written when the plug-in returns.
            return false;
        }
        shown_ = true;
    }
    setOutputMuted(!shown_);
    return shown_;
}

// The first verdict stands: lastJudged_ blocks a second report to the pool until route() answers
// another deployment.
void BatchReplay::judgeLast(bool failed) {
    if (!answered_ || lastJudged_) {
        return;
    }
    lastJudged_ = true;
    pool_.judged(lastDeployment_, failed);
}

void BatchReplay::pendingLine(const PooledDeployment &deployment, const PoolResult &result) {
    const DeploymentTarget &target = deployment.target;
    const std::string state = target.command == "STOP" ? "offline" : "back online";
    switch (result.back.state) {
        case BackOnlineResult::State::Back:
            pendingKey_ = kSeenBackKey;
            pendingParams_ = {target.managedSystem, target.product, state,
                              secondsText(result.back.seconds), target.command};
            break;
        case BackOnlineResult::State::NotBack:
            pendingKey_ = kNotBackOnlineKey;
            pendingParams_ = {
                target.command,
                target.managedSystem,
                target.product,
                state,
                std::to_string(settings_.waitTimeout.count() / 1000),
                result.back.lastSeen.empty() ? std::string("nothing") : result.back.lastSeen};
            break;
        case BackOnlineResult::State::Stopped:
        default:
            pendingKey_ = kCheckStoppedKey;
            pendingParams_ = {target.managedSystem, target.product, state, target.command};
            break;
    }
}

// An empty key means that nothing is pending, so a repeated call shows nothing.
void BatchReplay::flushPending() {
    if (pendingKey_.empty()) {
        return;
    }
    showMessage(pendingKey_, pendingParams_, kHostMessageFile, false);
    pendingKey_.clear();
    pendingParams_.clear();
}

// The pool gets this as a callback when asked for a start or a result. The flag is reached through
// a pointer, so replays given the same one share a single notice; a null pointer turns the notice
// off.
void BatchReplay::waiting() {
    if (settings_.interruptShown == nullptr || *settings_.interruptShown ||
        stopCause() != StopCause::Interrupt) {
        return;
    }
    *settings_.interruptShown = true;
    // Said at once, whichever target's lines are being held back.
    setOutputMuted(false);
    showMessage(kInterruptNoticeKey,
                {std::to_string(pool_.inFlight()), std::to_string(gracePeriod().count() / 1000)},
                kHostMessageFile, false);
    // Puts the muting back to what the current target needs, so the lines of a hidden target stay
    // hidden after the notice.
    setOutputMuted(!shown_);
}

}  // namespace zelhost
