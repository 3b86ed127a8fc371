// What the host sees of one command run beyond the plug-in's result: the
// look-up answers (which host each managed system is on, which node its
// operating-system agent has), each target the execution phase reached and
// its outcome, and the progress line drawn from them. It watches the
// statements and the plug-in's messages; it changes nothing the plug-in
// sends, and in a plan it words the plug-in's per-agent messages as a plan.
#ifndef ZELHOST_RUN_OBSERVER_H
#define ZELHOST_RUN_OBSERVER_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "deployment_statement.h"
#include "target_outcome.h"

namespace zelhost {

struct ObservedRunSettings {
    bool plan = false;        // deployments are answered by the host, not sent
    bool local = false;       // agents of this machine: no server
    std::string command;      // RESTART, START or STOP
    std::string commandFile;  // the command's catalogue (the plug-in's messages)
    size_t namedTargets = 0;  // names given for the look-ups (-m or -t values)
    bool batchPass = false;   // the muted plan that reads the rest of a stopped run's batch
};

class RunObserver {
  public:
    explicit RunObserver(ObservedRunSettings settings);

    // A look-up statement about to be sent, and its answer when it came.
    void lookupSent(const std::string &sql);
    void lookupAnswered(const std::string &sql, const std::string &body);
    // A deployment statement about to be sent (or, in a plan, answered by
    // the host: it is then planned at once).
    void deploymentSent(const DeploymentTarget &target);
    // What became of the deployment last sent (AfterSending decides);
    // requestFailed: its request failed at the transport or the server.
    // The outcome is set before anything is allocated.
    void deploymentSettled(Outcome outcome, const std::string &key, bool requestFailed);
    // A request failed at the transport or the server: asking the server
    // again (for the batch) would only fail again.
    void requestFailed() { requestFailed_ = true; }

    // The plug-in's message; false when it is not to be shown (in a plan,
    // the lines that would speak of a command as sent or carried out).
    bool message(const std::string &key, const std::vector<std::string> &params,
                 const std::string &file);

    // The execution phase was reached: the batch was complete when it began.
    bool executionReached() const { return executionReached_; }
    bool anyRequestFailed() const { return requestFailed_; }
    // The targets the run reached, in order.
    const std::vector<TargetRecord> &targets() const { return targets_; }
    // Local road: a target for each agent type the question named, in its
    // order (none without a question).
    std::vector<TargetRecord> localBatch() const;

  private:
    TargetRecord newTarget(const std::string &system, const std::string &agentType) const;
    void settle(TargetRecord *record, Outcome outcome, const std::string &key);
    void executionProgress(const std::string &name);
    void localMessage(const std::string &key, const std::vector<std::string> &params);

    ObservedRunSettings settings_;
    std::map<std::string, std::string> hostOfSystem_;
    std::map<std::string, std::string> productOfSystem_;
    std::map<std::string, std::string> nodeOfHost_;  // the operating-system agent's
    std::set<std::string> walked_;                   // agents whose systems were read
    size_t lookups_ = 0;
    size_t recordsKnown_ = 0;
    size_t executed_ = 0;
    bool executionReached_ = false;
    bool requestFailed_ = false;
    bool deploymentOpen_ = false;  // the last target waits for its answer
    std::vector<TargetRecord> targets_;
    std::vector<std::string> localTypes_;
};

}  // namespace zelhost

#endif
