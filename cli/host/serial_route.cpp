// The single drive's routes.
#include "serial_route.h"

#include "message_display.h"
#include "plugin_messages.h"
#include "run_stop.h"

namespace zelhost {

bool interruptedAtQuestion() {
    return stopCause() == StopCause::Interrupt && questionState().open;
}

bool mutedAtStop(const std::string &key) {
    return key == kNoAnswerKey && stopCause() == StopCause::Interrupt;
}

// With no deployment the statement is a look-up and only the recorded stop cause counts. A
// deployment follows the decision taken at its sending message.
StatementRoute::Way SerialRoute::route(const std::string & /*statement*/,
                                       const DeploymentTarget *deployment,
                                       SoapOutcome * /*outcome*/, TargetRecord * /*back*/) {
    if (deployment == nullptr) {
        return stopRequested() ? Way::Stop : Way::Send;
    }
    // The decision is used up here, so it covers one deployment. If an interrupt comes after the
    // sending message was shown, send_ is still true and that command goes out; the next one is
    // stopped. Without such a message the state is judged now.
    const bool send = decided_ ? send_ : !stopRequested() && !outputGone();
    decided_ = false;
    return send ? Way::Send : Way::Stop;
}

void SerialRoute::exchanged(const std::string &statement, const SoapOutcome &outcome) {
    lookups_.add(statement, outcome);
}

bool SerialRoute::message(const std::string &key, const std::vector<std::string> & /*params*/,
                          const std::string &file) {
    // Both must match: the same key from another file decides nothing and falls through to the
    // mute test.
    if (file == commandFile_ && key == kSendingKey) {
        decided_ = true;
        send_ = !stopRequested() && !outputGone();
        return send_;
    }
    return !mutedAtStop(key);
}

bool SerialRoute::takesOverEnd(int /*result*/, const std::string & /*text*/) {
    return interruptedAtQuestion();
}

StatementRoute::Way RecordedLookups::route(const std::string &statement,
                                           const DeploymentTarget *deployment, SoapOutcome *outcome,
                                           TargetRecord * /*back*/) {
    // A deployment is never answered from the record, even when its statement is in there.
    const SoapOutcome *kept = deployment == nullptr ? record_.find(statement) : nullptr;
    if (kept == nullptr) {
        return Way::Send;
    }
    *outcome = *kept;
    return Way::Answered;
}

}  // namespace zelhost
