// Loading a command plug-in and driving one command run by the host call
// contract: call, look at processed first, otherwise send the statement and
// call again with the answer, until the run is over.
#ifndef ZELHOST_RUN_LOOP_H
#define ZELHOST_RUN_LOOP_H

#include <string>
#include <vector>

#include "fleet_settings.h"

namespace zelhost {

class RunObserver;
class StatementRoute;
struct ObservedRunSettings;

// The command's own message catalogue.
extern const char kCommandMessageFile[];  // "tevrestartagentErr.xml"
// The host's own messages.
extern const char kHostMessageFile[];  // "zelcli.xml"

// The catalogue of a command kind (RunPlan::commandKind): restart's
// kCommandMessageFile, or "tevstartagentErr.xml", "tevstopagentErr.xml",
// which word their questions for their own operation and fall back to it.
std::string commandMessageFile(int commandKind);

struct RunPlan {
    std::string pluginPath;          // .../librestartagent.so
    std::string commandWord;         // argv[1] for the plug-in
    std::vector<std::string> words;  // the command's own words, argv[2...]
    // -1: the mounted entry "restartagent"; 0 START, 1 STOP through the
    // plug-in's runAgentCommand.
    int commandKind = -1;
    // The catalogue the plug-in is given; empty: commandMessageFile(commandKind).
    std::string messageFile;
    // A plug-in that keeps asking without end is stopped here.
    unsigned long maxCalls = 100000;
    // A plan: every look-up is sent, no deployment; the host answers those
    // with success, gives the plug-in the force word (so that it asks no
    // question) and shows what would be done.
    bool planOnly = false;
    // Agents of this machine: the plug-in asks no server.
    bool local = false;
    // The progress line on a terminal (off: --quiet).
    bool progress = false;
    // The recap at the end (zelcli always shows it).
    bool recap = false;
    // How many names the look-ups go through (-m or -t values), for the
    // progress line.
    size_t namedTargets = 0;
    // Many in flight, the failure budget, --wait: a run of a server's agents
    // whose settings are not the single drive's is a fleet run (fleet_run.h).
    FleetSettings fleet;
    // The pass's own route for statements and messages (statement_route.h);
    // null: the single drive's.
    StatementRoute *route = nullptr;
};

// How one drive of the plug-in ended.
struct DriveEnd {
    int status = 0;
    bool ran = false;        // the plug-in was loaded and called
    bool walkedAll = false;  // it ended normally, its whole batch walked
    bool stopped = false;    // the route stopped it (its status is then 0)
    void *handle = nullptr;  // the plug-in, still loaded
};

// Loads the plug-in afresh and drives one run of it to its end, through
// plan.route when it has one.
DriveEnd drivePlugin(const RunPlan &plan, RunObserver *observer);

// What the observer of a pass of plan is told.
ObservedRunSettings observedSettings(const RunPlan &plan);

// Unloads the plug-in; false when it stays loaded (so that a new load would
// not start from fresh module state).
bool unloadPlugin(void *handle, const std::string &path);

// The exit status of a run that an interrupt or a closed standard output
// stopped (79, 80 when a target's outcome is unknown, 81); status itself when
// nothing stopped it. Shows the line that says so.
int stoppedRunStatus(int status, bool anyUnknown);

// Runs the command and shows its recap; returns the exit status: the
// plug-in's result (0..63), or one of the ZELCLI_EXIT_* codes when the
// plug-in cannot be loaded or breaks the contract, or a plan finds nothing to
// act on. When a run stops before the end of its batch, the rest of the batch
// is read by a plan of the same command with its output muted (the plug-in
// loaded afresh), so that the recap names every target.
int runPlugin(const RunPlan &plan);

// Shows the key a run left in the buffer (KEY@S[@N@P1[@P2]]) from the
// catalogue file; "HP" parameters become the catalogue's hint text. A text of
// another form is shown as it is, as an error.
void showFinalKey(const std::string &text, const std::string &file);

}  // namespace zelhost

#endif
