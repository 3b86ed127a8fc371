// The first pass of a fleet run: the plug-in walks its whole batch with the
// user's words. Its look-ups go to the server as in any run (and are kept);
// it asks its question, once, before its first command; from its first target
// on its messages are held back, and each deployment it leaves is kept, not
// sent, and answered as a plan answers it, so that it goes on to the next.
// What it kept is then sent by the senders and shown by the replays.
#ifndef ZELHOST_BATCH_WALK_H
#define ZELHOST_BATCH_WALK_H

#include <string>
#include <vector>

#include "deployment_pool.h"
#include "lookup_record.h"
#include "statement_route.h"

namespace zelhost {

class BatchWalk : public StatementRoute {
  public:
    explicit BatchWalk(std::string commandFile) : commandFile_(std::move(commandFile)) {}
    Way route(const std::string &statement, const DeploymentTarget *deployment,
              SoapOutcome *outcome, TargetRecord *back) override;
    void exchanged(const std::string &statement, const SoapOutcome &outcome) override;
    bool message(const std::string &key, const std::vector<std::string> &params,
                 const std::string &file) override;
    bool takesOverEnd(int result, const std::string &text) override;

    // The walk reached its first target: the rest of the run is the replays'.
    bool reachedTargets() const { return reached_; }
    const LookupRecord &lookups() const { return lookups_; }
    const std::vector<PooledDeployment> &deployments() const { return deployments_; }
    // Why a deployment could not be answered (the walk then stopped), or empty.
    const std::string &fault() const { return fault_; }

  private:
    std::string commandFile_;
    LookupRecord lookups_;
    std::vector<PooledDeployment> deployments_;
    bool reached_ = false;
    std::string fault_;
};

}  // namespace zelhost

#endif
