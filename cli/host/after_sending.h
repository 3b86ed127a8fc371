// The one rule for what a run says once a command has been sent.
//
// From the moment a deployment leaves for the server until the command has
// taken in an answer that says what became of it, the host cannot tell
// whether it was carried out. Any failure in that time - the connection, an
// answer that cannot be read or whose row cannot be used, memory, an
// exception (libcurl's included), the command's own reading of the answer,
// a break of the call contract - ends the run with
// ZELCLI_EXIT_OUTCOME_UNKNOWN and a message naming the target and saying
// that the command may have been carried out, never "run it again"; the
// recap shows the target's outcome as unknown.
//
// Later in a run that sent a command, a failure of zelcli or the plug-in
// itself (memory, an exception, a broken contract) ends the same way, naming
// the last command sent: "out of memory" alone would not tell that anything
// was done. Targets whose outcome is known keep it. The command's own
// results (a command the server refused, a request that never reached it)
// stay as they are.
#ifndef ZELHOST_AFTER_SENDING_H
#define ZELHOST_AFTER_SENDING_H

#include <string>

#include "deployment_statement.h"
#include "output.h"
#include "target_outcome.h"
#include "transport.h"

namespace zelhost {

class RunObserver;

class AfterSending {
  public:
    explicit AfterSending(RunObserver *observer) : observer_(observer) {}

    // The deployment is about to be handed to the transport. Everything the
    // rule may have to say about it is made ready here, before it leaves.
    void leaving(const DeploymentTarget &target);
    // What the exchange of that deployment came to.
    void exchanged(const SoapOutcome &outcome);
    // The plug-in's call that had the answer returned: finished with result,
    // or not finished (it went on to another statement).
    void pluginReturned(bool finished, int result);

    // A deployment has left in this run.
    bool anySent() const { return sent_; }
    // The outcome of a deployment is unknown: the run ends with endUnknown().
    bool outcomeUnknown() const { return unknownKey_ != nullptr; }
    // Shows the message of the unknown outcome; ZELCLI_EXIT_OUTCOME_UNKNOWN.
    int endUnknown();

    // Why a run broke in zelcli or the plug-in.
    enum class Break { OutOfMemory, Failure };
    // The run broke off with status (its line already written): status
    // itself when nothing was sent, else ZELCLI_EXIT_OUTCOME_UNKNOWN with
    // the rule's message. Out of memory, it allocates nothing.
    int brokeOff(Break cause, int status);
    // The run broke off after a command was sent: the rest of its batch is
    // not asked for again.
    bool broken() const { return broken_; }

  private:
    // What the answer's one row says, read by the host.
    struct Row {
        bool usable = false;
        Outcome outcome = Outcome::Unknown;
        std::string key;  // failed: the server's reason key
        int expectedResult = 0;
    };
    Row readRow(const std::string &body);
    void unknown(const char *key);
    void settle(Outcome outcome, const std::string &key, bool requestFailed);

    RunObserver *observer_;
    bool sent_ = false;
    bool open_ = false;     // the last deployment's outcome is not settled yet
    bool pending_ = false;  // its answer is with the plug-in
    bool broken_ = false;
    Row row_;
    DeploymentTarget target_;           // the last deployment sent
    DeploymentTarget unknownTarget_;    // the first whose outcome is unknown
    const char *unknownKey_ = nullptr;  // the message saying so
    PreparedMessage outOfMemory_;       // made at leaving()
};

}  // namespace zelhost

#endif
