// The fleet run: walk, senders, replays, recap.
#include "fleet_run.h"

#include <strings.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "batch_replay.h"
#include "batch_walk.h"
#include "deployment_pool.h"
#include "message_display.h"
#include "output.h"
#include "progress.h"
#include "recap.h"
#include "run_observer.h"
#include "run_stop.h"
#include "transport.h"
#include "zelhost_exit.h"
#include "zeltrace.h"

namespace zelhost {
namespace {

const char kBudgetSpentKey[] = "ZCL067W";

// The senders' transports: one of its own for each, or the run's own for a
// single sender when the transport cannot make another.
std::vector<std::shared_ptr<Transport>> sendersTransports(size_t senders) {
    std::vector<std::shared_ptr<Transport>> transports;
    std::shared_ptr<Transport> current = currentTransport();
    // Stops at the first refusal, so the list can be shorter than asked: with four senders and a
    // transport that yields two more before null, two come back.
    for (size_t s = 0; current && s < senders; ++s) {
        std::shared_ptr<Transport> own = current->another();
        if (!own) {
            break;
        }
        transports.push_back(std::move(own));
    }
    // The run's own transport stands in only when not even one other could be made. With no
    // current transport the list stays empty.
    if (transports.empty() && current) {
        transports.push_back(current);
    }
    return transports;
}

// The user's words with -f, so that a replay asks nothing (the walk asked).
std::vector<std::string> forcedWords(const std::vector<std::string> &words) {
    // Either spelling in any case counts, so a command already forced keeps its words exactly and
    // gets no second flag.
    for (const std::string &word : words) {
        if (strcasecmp(word.c_str(), "-f") == 0 || strcasecmp(word.c_str(), "--force") == 0) {
            return words;
        }
    }
    std::vector<std::string> forced = words;
    forced.emplace_back("-f");
    return forced;
}

// The first failure in the batch's order, and its class.
struct FirstFailure {
    // SIZE_MAX lets any real position replace it. The comparison is strict, so the first note for
    // a position stays: after note(5, a), note(2, b) and note(2, c), the status is b.
    size_t event = SIZE_MAX;
    int status = 0;
    void note(size_t at, int failureStatus) {
        if (at < event) {
            event = at;
            status = failureStatus;
        }
    }
};

bool isDeployment(const TargetRecord &record) {
    return record.outcome != Outcome::AlreadyInState;
}

// The commands sent that no replay showed (after a fault), as of unknown
// outcome: in the walk's batch, the deployments come in the senders' order.
void addUnshown(const std::vector<TargetRecord> &batch, size_t sent,
                std::vector<TargetRecord> *reached) {
    // Counting works because replays show deployments in batch order: the number shown is also the
    // index of the first one not shown.
    size_t shown = 0;
    for (const TargetRecord &record : *reached) {
        shown += isDeployment(record) ? 1 : 0;
    }
    size_t d = 0;
    for (const TargetRecord &record : batch) {
        if (!isDeployment(record)) {
            continue;
        }
        // With five deployments, two shown and four sent, indexes 2 and 3 are added as unknown;
        // index 4 was not sent and is left out.
        if (d >= shown && d < sent) {
            TargetRecord unknown = record;
            unknown.outcome = Outcome::Unknown;
            unknown.key.clear();
            reached->push_back(unknown);
        }
        ++d;
    }
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A walk that reached no target was the whole run: it ends as the single drive ends.
int walkOnly(const RunPlan &plan, const DriveEnd &end, const RunObserver &observer,
             std::chrono::steady_clock::time_point started) {
    if (!end.ran) {
        return end.status;
    }
    Recap recap;
    recap.commandWord = plan.commandWord;
    recap.targets = observer.targets();
    recap.complete = !end.stopped;
    recap.wait = plan.fleet.wait;
    // The false says that no outcome is unknown: no command was sent on this path.
    const int status = stoppedRunStatus(end.status, false);
    recap.stopped = stopCauseName();
    recap.elapsedSeconds = secondsSince(started);
    showRecap(recap);
    enableProgress(false);
    return status;
}

}  // namespace

// Drives the plug-in once over a BatchWalk to collect its look-ups and deployments, lets the pool
// send those, then drives it again over BatchReplay to show the outcomes. The status is that of
// the earliest failure in batch order, replaced by the plug-in fault status on a fault, and then
// adjusted for a stop or unknown outcomes.
int runFleet(const RunPlan &plan) {
    ZEL_TRACED_LINES("runFleet");
    const auto started = std::chrono::steady_clock::now();
    enableProgress(plan.progress);

    BatchWalk walk(plan.messageFile);
    RunPlan walkPlan = plan;
    walkPlan.route = &walk;
    RunObserver walkObserver(observedSettings(plan));
    DriveEnd walkEnd = drivePlugin(walkPlan, &walkObserver);
    setOutputMuted(false);
    clearProgress();
    enableProgress(plan.progress);
    if (!walk.fault().empty()) {
        hostError(walk.fault());
        unloadPlugin(walkEnd.handle, plan.pluginPath);
        return ZELCLI_EXIT_PLUGIN_FAULT;
    }
    if (!walk.reachedTargets()) {
        return walkOnly(plan, walkEnd, walkObserver, started);
    }
    // Checked before the pool exists, so a plug-in that cannot start afresh ends the run while no
    // command has gone out.
    if (!unloadPlugin(walkEnd.handle, plan.pluginPath)) {
        hostError("the plug-in " + plan.pluginPath +
                  " stays loaded after its walk of the batch, so that it cannot walk it again "
                  "afresh: nothing was sent");
        return ZELCLI_EXIT_PLUGIN_FAULT;
    }
    const std::vector<TargetRecord> batch = walkObserver.targets();

    ZEL_DETAIL("%zu commands to send, at most %zu in flight", walk.deployments().size(),
               plan.fleet.parallel);
    DeploymentPool pool(walk.deployments(), plan.fleet, sendersTransports(plan.fleet.parallel));
    // Declared after the pool, so it is destroyed first and its callback cannot outlive the pool
    // it refers to.
    StopListenerScope listener([&pool] { pool.wake(); });
    watchOutput();
    pool.start();

    std::vector<TargetRecord> reached;
    FirstFailure first;
    bool interruptShown = false;
    std::string fault;
    RunPlan replayPlan = plan;
    replayPlan.words = forcedWords(plan.words);
    size_t resume = 0;
    // Each pass loads the plug-in anew and replays the batch from its start, because the plug-in
    // ends its run at a failure. Targets before resume were taken by earlier passes.
    for (;;) {
        ReplaySettings settings;
        settings.commandFile = plan.messageFile;
        settings.resumeEvent = resume;
        settings.waitTimeout = plan.fleet.waitTimeout;
        // The flag lives outside the loop, so all replays share it.
        settings.interruptShown = &interruptShown;
        BatchReplay replay(walk.lookups(), pool, settings);
        replayPlan.route = &replay;
        RunObserver observer(observedSettings(plan));
        setOutputMuted(true);  // until its first target not shown yet
        DriveEnd end = drivePlugin(replayPlan, &observer);
        replay.flushPending();
        setOutputMuted(false);
        clearProgress();

        const std::vector<TargetRecord> &seen = observer.targets();
        // Starting at resume keeps a target from entering reached twice. A target that did not
        // come back online is noted here because such a failure need not end the plug-in's run.
        for (size_t k = resume; k < seen.size(); ++k) {
            reached.push_back(seen[k]);
            if (seen[k].outcome == Outcome::Failed && seen[k].key == kNotBackOnlineKey) {
                first.note(k, ZELCLI_EXIT_NOT_BACK_ONLINE);
            }
        }
        // The plug-in ended its run at a failure of the target it was given last.
        const bool failedHere = end.ran && !end.stopped && !end.walkedAll && end.status != 0;
        replay.judgeLast(failedHere);
        if (failedHere && replay.answeredAny()) {
            first.note(replay.lastEvent(), end.status);
        }
        // Unloaded on every pass, but a refusal becomes a fault only after a failure, when another
        // replay might be needed.
        const bool unloaded = unloadPlugin(end.handle, plan.pluginPath);
        if (!replay.fault().empty()) {
            fault = replay.fault();
        } else if (!end.ran) {
            fault = "the plug-in could not be loaded again to show the outcomes";
        } else if (failedHere && (!replay.answeredAny() || replay.lastEvent() < resume)) {
            fault = "the command's replay of its batch ended before the target it was at";
        } else if (failedHere && !unloaded) {
            fault = "the plug-in stays loaded after a replay, so that it cannot go on afresh";
        }
        if (!fault.empty() || !failedHere) {
            break;  // its end, a command never started, or a fault
        }
        // After a failure at event 2, resume becomes 3. The check above that lastEvent is not
        // below resume makes it grow on every pass, so the loop cannot repeat the same failure for
        // ever.
        resume = replay.lastEvent() + 1;
        const size_t next = replay.lastDeployment() + 1;
        const bool more = next < pool.size()
                              ? pool.started(next)
                              : !pool.budgetSpent() && !stopRequested() && !outputGone();
        if (!more) {
            break;
        }
    }
    // Comes before the started and failure counts are read for the recap.
    pool.finish();

    Recap recap;
    recap.commandWord = plan.commandWord;
    recap.wait = plan.fleet.wait;
    int status = first.status;
    if (!fault.empty()) {
        hostError(fault +
                  "; the commands sent that it did not show are listed as of unknown "
                  "outcome");
        // A fault outranks any target's failure. The unknown records must be added before
        // withBatch and the counts below, which work from reached.
        status = ZELCLI_EXIT_PLUGIN_FAULT;
        addUnshown(batch, pool.startedCount(), &reached);
    }
    recap.targets = withBatch(reached, batch);
    const size_t notReached = countOutcome(recap.targets, Outcome::NotReached);
    recap.stopped = stopCauseName();
    // A stop cause already named takes precedence. A budget spent on the very last target leaves
    // nothing unreached, so it is not reported as a stop.
    if (recap.stopped.empty() && pool.budgetSpent() && notReached > 0) {
        recap.stopped = "failures";
        showMessage(kBudgetSpentKey,
                    {std::to_string(pool.failures()), std::to_string(plan.fleet.maxFailures),
                     std::to_string(notReached)},
                    kHostMessageFile, false);
    }
    status = stoppedRunStatus(status, countOutcome(recap.targets, Outcome::Unknown) > 0);
    recap.elapsedSeconds = secondsSince(started);
    showRecap(recap);
    enableProgress(false);
    return status;
}

}  // namespace zelhost
