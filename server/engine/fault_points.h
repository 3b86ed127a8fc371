// Places in the engine where a test can make the work fail the way it fails
// under memory pressure or a broken library: the hook, when one is set, is
// called at each place and may throw (std::bad_alloc, say). Without a hook
// (the program's case) each place costs one atomic load.
#ifndef ZELSIM_FAULT_POINTS_H
#define ZELSIM_FAULT_POINTS_H

namespace zelsim {

enum class FaultPoint {
    DeployCommand,  // in the deployment table, after a command was carried out
    Function,       // inside one of the server's SQL functions
    Answer,         // while the SOAP answer is built, before the commit
    TurnUser,       // as the turns note a user they had not seen (an allocation)
    TurnWait,       // as a request starts waiting for its turn (an allocation)
    TurnTaken,      // once a request's turn is taken, before it is handed over
    PoolThread,     // as the front's pool starts each of its threads (allocations)
    PoolQueue,      // as the front queues an accepted connection (an allocation)
};

using FaultHook = void (*)(FaultPoint);

// Sets the hook for the whole process (null removes it). For tests.
void setFaultHook(FaultHook hook);

// Calls the hook, if any, for this place.
void reachFaultPoint(FaultPoint point);

}  // namespace zelsim

#endif
