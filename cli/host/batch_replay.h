// A replay of a fleet run's batch: a fresh load of the plug-in, given the
// user's words and -f, walks the same batch again. Its look-ups are answered
// from the walk's (nothing is sent) and their messages held back; each
// deployment it leaves is answered with the answer the senders got for it
// (waiting for it), so that the plug-in shows every outcome itself, in the
// batch's order, and judges it. The targets before resumeEvent were shown by
// an earlier replay that ended at a failure: they are answered as the walk
// answered them, and held back.
#ifndef ZELHOST_BATCH_REPLAY_H
#define ZELHOST_BATCH_REPLAY_H

#include <cstddef>
#include <string>
#include <vector>

#include "deployment_pool.h"
#include "lookup_record.h"
#include "statement_route.h"

namespace zelhost {

struct ReplaySettings {
    std::string commandFile;
    size_t resumeEvent = 0;                    // the first target (in the order of the batch) shown
    std::chrono::milliseconds waitTimeout{0};  // for the line of an agent not back
    bool *interruptShown = nullptr;            // that line was shown (once a run)
};

class BatchReplay : public StatementRoute {
  public:
    BatchReplay(const LookupRecord &lookups, DeploymentPool &pool, ReplaySettings settings)
        : lookups_(lookups), pool_(pool), settings_(std::move(settings)) {}
    bool classified(const std::string &statement, StatementClass *kind) override;
    Way route(const std::string &statement, const DeploymentTarget *deployment,
              SoapOutcome *outcome, TargetRecord *back) override;
    bool message(const std::string &key, const std::vector<std::string> &params,
                 const std::string &file) override;

    // Shows the line of the last target's agent (seen back or not), if any.
    void flushPending();
    // The deployment answered last, its target's place in the batch, and
    // whether the plug-in was seen to go on after it (it was no failure).
    bool answeredAny() const { return answered_; }
    size_t lastDeployment() const { return lastDeployment_; }
    size_t lastEvent() const { return lastEvent_; }
    bool lastJudged() const { return lastJudged_; }
    void judgeLast(bool failed);
    // The replay stopped at a deployment that was never started.
    bool stoppedAtUnsent() const { return stoppedAtUnsent_; }
    // Why the replay could not follow the walk (its statements differed), or empty.
    const std::string &fault() const { return fault_; }

  private:
    void waiting();
    void pendingLine(const PooledDeployment &deployment, const PoolResult &result);

    const LookupRecord &lookups_;
    DeploymentPool &pool_;
    ReplaySettings settings_;
    size_t deployments_ = 0;  // deployments it left
    size_t already_ = 0;      // targets it found already in the requested state
    bool shown_ = false;      // the current target is shown
    // The deployment whose sending was decided at its message, and the decision.
    size_t decidedFor_ = static_cast<size_t>(-1);
    bool sendDecided_ = false;
    bool answered_ = false;
    size_t lastDeployment_ = 0;
    size_t lastEvent_ = 0;
    bool lastJudged_ = true;
    bool stoppedAtUnsent_ = false;
    std::string fault_;
    std::string pendingKey_;
    std::vector<std::string> pendingParams_;
};

}  // namespace zelhost

#endif
