// A run of a server's agents with many commands in flight (--parallel K), a
// failure budget (--max-failures N, --keep-going) or the back-online check
// (--wait). The plug-in and the host's services stay on one thread; only the
// sending is parallel:
//
//   walk     the plug-in walks its batch with the user's words (batch_walk.h):
//            look-ups sent as in any run, the question asked once, every
//            deployment kept and answered as a plan answers it;
//   senders  K senders send the kept deployments in order, each once, with
//            --wait each followed by its agent's row (deployment_pool.h);
//   replays  fresh loads of the plug-in walk the batch again with -f, their
//            look-ups answered from the walk's, each deployment with the
//            senders' answer, so that the plug-in shows and judges every
//            outcome in its own order (batch_replay.h); when it ends at a
//            failure the next replay goes on after that target.
//
// The senders start nothing once the budget is spent, an interrupt came or
// standard output is gone; what was started is reported, the rest of the
// batch is "not reached" in the recap.
#ifndef ZELHOST_FLEET_RUN_H
#define ZELHOST_FLEET_RUN_H

#include "run_loop.h"

namespace zelhost {

// Runs plan (not local, not a plan) as above and shows its recap; the exit
// status is the first failure's (in the batch's order), or the status of
// the stop (stoppedRunStatus), or 0.
int runFleet(const RunPlan &plan);

}  // namespace zelhost

#endif
