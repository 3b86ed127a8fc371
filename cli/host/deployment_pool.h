// Up to K deployments in flight (--parallel K): a pool of senders, each on a
// transport of its own, that sends the deployments of a run's batch in their
// order, each exactly once (postOnce), and with --wait reads each agent's row
// until it is back. The senders never call the plug-in nor write any output:
// the thread that drives the plug-in takes their results in order.
//
// No command starts once the run is to stop: an interrupt, a standard output
// that is gone, or the failure budget spent (--max-failures N, 1 by default;
// 0 for --keep-going). The plug-in judges each answer; while an answer that
// may be a failure (a failed exchange, or anything but one row whose first
// column is "0") waits for its judgement, no command starts either, so that
// none starts after a failure that spends the budget. The host itself judges
// only what the plug-in cannot see: an agent not back online in time.
#ifndef ZELHOST_DEPLOYMENT_POOL_H
#define ZELHOST_DEPLOYMENT_POOL_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "back_online.h"
#include "deployment_statement.h"
#include "fleet_settings.h"
#include "transport.h"

namespace zelhost {

// A deployment the plug-in left, as the walk of the batch recorded it.
struct PooledDeployment {
    std::string statement;  // as the plug-in left it (XML character data)
    DeploymentTarget target;
};

// What became of one deployment the pool sent.
struct PoolResult {
    SoapOutcome outcome;
    bool waited = false;  // its agent's row was read (--wait, and the answer was no failure)
    BackOnlineResult back;
};

class DeploymentPool {
  public:
    // transports: one per sender (their number is the senders' number, at
    // most settings.parallel); each is used by its sender alone.
    DeploymentPool(std::vector<PooledDeployment> deployments, FleetSettings settings,
                   std::vector<std::shared_ptr<Transport>> transports);
    ~DeploymentPool();
    DeploymentPool(const DeploymentPool &) = delete;
    DeploymentPool &operator=(const DeploymentPool &) = delete;

    // Starts the senders.
    void start();
    size_t size() const { return deployments_.size(); }
    const PooledDeployment &deployment(size_t i) const { return deployments_[i]; }

    // Called (without the pool's lock) each time a waiter below wakes before
    // what it waits for: a deployment answered, a stop cause come.
    using Waiting = std::function<void()>;
    // Waits until deployment i was started, or it is certain that it never
    // will be; true when it was.
    bool started(size_t i, const Waiting &waiting = nullptr);
    // Waits for the result of deployment i, which was started.
    PoolResult result(size_t i, const Waiting &waiting = nullptr);
    // The plug-in's judgement of the answer of deployment i.
    void judged(size_t i, bool failed);
    // How many targets failed, as judged so far (by the plug-in, and not
    // back online); whether that spent the budget.
    size_t failures();
    bool budgetSpent();
    // How many deployments were started, how many are still in flight.
    size_t startedCount();
    size_t inFlight();

    // Wakes every waiter to look at the stop causes again.
    void wake();
    // Starts nothing more and waits for the senders to end (those in flight
    // finish, or end when abandoned).
    void finish();

    // The answer of a deployment that may be a failure, in the pool's reading.
    static bool mayBeFailure(const SoapOutcome &outcome);

  private:
    enum class Gate { Open, Closed, Shut };
    Gate gate();  // the lock is held
    void send(Transport *transport);
    bool sleepUntil(std::unique_lock<std::mutex> &hold, std::chrono::steady_clock::time_point at);

    std::vector<PooledDeployment> deployments_;
    FleetSettings settings_;
    std::vector<std::shared_ptr<Transport>> transports_;
    std::vector<std::thread> senders_;

    std::mutex lock_;
    // The driving thread waits on changed_ (a deployment started or
    // answered); the senders on startable_ (the gate may have opened), so
    // that an answer does not wake every sender.
    std::condition_variable changed_;
    std::condition_variable startable_;
    size_t next_ = 0;            // the next deployment to start
    bool shut_ = false;          // nothing starts any more
    size_t failures_ = 0;        // targets judged failed
    std::set<size_t> unjudged_;  // answered, may be failures, not judged yet
    std::vector<char> done_;
    std::vector<PoolResult> results_;
    size_t inFlight_ = 0;
};

}  // namespace zelhost

#endif
