// The senders of a run's deployments.
#include "deployment_pool.h"

#include <libxml/parser.h>

#include <cstdlib>

#include "run_stop.h"
#include "soap_parse.h"
#include "zelhost.h"
#include "zelhost_rc.h"

namespace zelhost {

// Runs sender threads that claim deployments from one shared counter, next_, under one lock. A
// sender waits for gate() to open, exchanges its statement without the lock, then files the
// result; an answer that may be a failure also goes into unjudged_, which closes the gate. The
// driving thread calls start(), then started(), result() and judged() for the deployments in turn,
// and judged() lets the gate open again. finish(), which the destructor also calls, joins the
// threads before the members they use are destroyed.
DeploymentPool::DeploymentPool(std::vector<PooledDeployment> deployments, FleetSettings settings,
                               std::vector<std::shared_ptr<Transport>> transports)
    : deployments_(std::move(deployments)),
      settings_(settings),
      transports_(std::move(transports)),
      done_(deployments_.size(), 0),
      results_(deployments_.size()) {}

DeploymentPool::~DeploymentPool() {
    finish();
}

bool DeploymentPool::mayBeFailure(const SoapOutcome &outcome) {
    if (outcome.status != ZELHOST_SEND_OK) {
        return true;
    }
    size_t rows = 0;
    std::string why;
    if (countSelectRows(outcome.body.c_str(), 3, &rows, &why) != ZELHOST_PARSE_OK || rows != 1) {
        return true;
    }
    int count = 0;
    char **values = nullptr;
    if (parseSoapResponseIntoArray(outcome.body.c_str(), &count, 3, &values) != ZELHOST_PARSE_OK ||
        count != 1) {
        return true;
    }
    // Only the exact text "0" is a success; a null cell, "00" or " 0" counts as a possible
    // failure.
    const bool success = values[0] != nullptr && std::string(values[0]) == "0";
    for (int c = 0; c < 3; ++c) {
        std::free(values[c]);
    }
    std::free(values);
    return !success;
}

void DeploymentPool::start() {
    // libxml2 is set up once, before any thread reads an answer.
    xmlInitParser();
    // A new thread inherits the signal mask of the thread that creates it, so this object has to
    // live until the last sender is created.
    SignalsBlockedForNewThreads blocked;
    const size_t senders = std::min(settings_.parallel, transports_.size());
    for (size_t s = 0; s < senders; ++s) {
        Transport *transport = transports_[s].get();
        senders_.emplace_back([this, transport] { send(transport); });
    }
}

DeploymentPool::Gate DeploymentPool::gate() {
    // Shutting is final, as shut_ is tested first from then on. With maxFailures 1 the first
    // counted failure shuts the gate; with 0 the count is not looked at.
    if (shut_ || next_ >= deployments_.size() || stopRequested() || outputGone() ||
        (settings_.maxFailures > 0 && failures_ >= settings_.maxFailures)) {
        shut_ = true;
        return Gate::Shut;
    }
    return unjudged_.empty() ? Gate::Open : Gate::Closed;
}

bool DeploymentPool::sleepUntil(std::unique_lock<std::mutex> &hold,
                                std::chrono::steady_clock::time_point at) {
    for (;;) {
        if (transfersAbandoned()) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= at) {
            return true;
        }
        auto until = at;
        // After an interrupt the sleep is cut to the grace deadline if that comes first, so the
        // loop looks at transfersAbandoned() then and not only at the end of the interval.
        if (stopCause() == StopCause::Interrupt && graceDeadline() < until) {
            until = graceDeadline();
        }
        startable_.wait_until(hold, until);
    }
}

void DeploymentPool::send(Transport *transport) {
    BackOnlineClock clock;
    clock.now = [] { return std::chrono::steady_clock::now(); };
    clock.sleepUntil = [this](std::chrono::steady_clock::time_point at) {
        std::unique_lock<std::mutex> hold(lock_);
        return sleepUntil(hold, at);
    };
    for (;;) {
        size_t i = 0;
        {
            std::unique_lock<std::mutex> hold(lock_);
            Gate state = Gate::Closed;
            startable_.wait(hold, [this, &state] { return (state = gate()) != Gate::Closed; });
            if (state == Gate::Shut) {
                // Whoever still waits on either condition has to wake and see the shut gate, or it
                // would sleep on.
                changed_.notify_all();
                startable_.notify_all();
                return;
            }
            // Claimed under the lock, so no two senders take the same deployment.
            i = next_++;
            ++inFlight_;
            changed_.notify_all();
        }
        PoolResult result;
        bool mayFail = true;
        try {
            result.outcome =
                exchangeOn(*transport, selectEnvelope(deployments_[i].statement), /*once=*/true);
            mayFail = mayBeFailure(result.outcome);
            // The result is filed only after this wait, so with --wait result() blocks until the
            // agent's row has been dealt with too.
            if (settings_.wait && !mayFail) {
                result.waited = true;
                BackOnlineTarget target{deployments_[i].target.managedSystem,
                                        deployments_[i].target.product,
                                        deployments_[i].target.command};
                result.back = waitBackOnline(target, *transport, settings_.waitTimeout,
                                             settings_.waitInterval, clock);
            }
        } catch (const std::exception &failure) {
            // Out of memory (or any failure) once the command has left: its
            // answer, if one came, cannot be read, and it may have been
            // carried out. Nothing leaves the sender's thread.
            result = PoolResult();
            result.outcome.status = ZELHOST_SEND_UNUSABLE;
            result.outcome.reason = std::string("its answer could not be read: ") + failure.what();
            mayFail = true;
        }
        const bool notBack = result.waited && result.back.state == BackOnlineResult::State::NotBack;
        std::lock_guard<std::mutex> hold(lock_);
        // Done under the same lock as done_, so the driving thread cannot judge an answer before
        // it is in unjudged_.
        if (mayFail) {
            unjudged_.insert(i);
        }
        if (notBack) {
            ++failures_;
        }
        results_[i] = std::move(result);
        done_[i] = 1;
        --inFlight_;
        changed_.notify_all();
        if (notBack) {
            startable_.notify_all();  // the budget may be spent
        }
    }
}

bool DeploymentPool::started(size_t i, const Waiting &waiting) {
    std::unique_lock<std::mutex> hold(lock_);
    // A deployment already claimed returns true even if the gate has shut since. Calling gate()
    // here lets the driving thread shut the pool while the senders are busy.
    while (next_ <= i && gate() != Gate::Shut) {
        changed_.wait(hold);
        if (waiting && next_ <= i) {
            // The callback may call methods that take this lock, such as inFlight(). The loop
            // tests its condition again once the lock is back, so a change made meanwhile is not
            // missed.
            hold.unlock();
            waiting();
            hold.lock();
        }
    }
    return next_ > i;
}

PoolResult DeploymentPool::result(size_t i, const Waiting &waiting) {
    std::unique_lock<std::mutex> hold(lock_);
    // No stop cause ends this loop, so call it only after started() returned true for i.
    while (done_[i] == 0) {
        changed_.wait(hold);
        if (waiting && done_[i] == 0) {
            hold.unlock();
            waiting();
            hold.lock();
        }
    }
    return results_[i];
}

void DeploymentPool::judged(size_t i, bool failed) {
    std::lock_guard<std::mutex> hold(lock_);
    // Erasing an index that is not in the set does nothing, so a success can be reported as well.
    unjudged_.erase(i);
    if (failed) {
        ++failures_;
    }
    changed_.notify_all();
    startable_.notify_all();
}

size_t DeploymentPool::failures() {
    std::lock_guard<std::mutex> hold(lock_);
    return failures_;
}

bool DeploymentPool::budgetSpent() {
    std::lock_guard<std::mutex> hold(lock_);
    return settings_.maxFailures > 0 && failures_ >= settings_.maxFailures;
}

size_t DeploymentPool::startedCount() {
    std::lock_guard<std::mutex> hold(lock_);
    return next_;
}

size_t DeploymentPool::inFlight() {
    std::lock_guard<std::mutex> hold(lock_);
    return inFlight_;
}

void DeploymentPool::wake() {
    // The stop causes change outside this lock. Taking it means a waiter that has just tested them
    // is already asleep and gets the notification.
    std::lock_guard<std::mutex> hold(lock_);
    changed_.notify_all();
    startable_.notify_all();
}

void DeploymentPool::finish() {
    {
        // The lock is released before the joins, because a sender needs it to file its last
        // result.
        std::lock_guard<std::mutex> hold(lock_);
        shut_ = true;
        changed_.notify_all();
        startable_.notify_all();
    }
    for (std::thread &sender : senders_) {
        if (sender.joinable()) {
            sender.join();
        }
    }
    senders_.clear();
}

}  // namespace zelhost
