// The recap at the end of a run: every target of the batch with its outcome,
// the totals and the time the run took; and the JSON record of one target's
// outcome.
#ifndef ZELHOST_RECAP_H
#define ZELHOST_RECAP_H

#include <string>
#include <vector>

#include "target_outcome.h"

namespace zelhost {

struct Recap {
    std::string commandWord;  // restartagent, startagent, stopagent
    bool plan = false;
    // False when the run stopped and the rest of its batch could not be had.
    bool complete = true;
    std::vector<TargetRecord> targets;
    double elapsedSeconds = 0;
    // --wait: each target carried out was looked for back online.
    bool wait = false;
    // Why the run started no command after some point, when a cause other
    // than the plug-in's own ending did: "failures" (the failure budget of a
    // fleet run), "interrupt", "output-closed"; empty otherwise.
    std::string stopped;
};

// JSON mode only: the "target" record of one outcome.
void emitTargetRecord(const TargetRecord &record);

// The batch (in the plug-in's order, as a plan of the same run walks it),
// each target with what the run made of it; a target of the batch the run
// did not reach is NotReached, and one the run reached that the batch lacks
// is kept after the batch's, so that nothing is left out.
std::vector<TargetRecord> withBatch(const std::vector<TargetRecord> &reached,
                                    const std::vector<TargetRecord> &batch);

// How many targets have outcome.
size_t countOutcome(const std::vector<TargetRecord> &targets, Outcome outcome);

// Text: a heading, one line per target and the totals (nothing when the run
// had no target). JSON: the "target" record of each target not reported yet
// (those not reached) and the "recap" record, always.
void showRecap(const Recap &recap);

}  // namespace zelhost

#endif
