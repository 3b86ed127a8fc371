// What became of one target of a run (one agent the command was for), as the
// host tells it in the recap and in the JSON records.
#ifndef ZELHOST_TARGET_OUTCOME_H
#define ZELHOST_TARGET_OUTCOME_H

#include <string>

namespace zelhost {

enum class Outcome {
    Done,            // the command was carried out
    AlreadyInState,  // no command was needed: already started or stopped
    Failed,          // the server or local agent control refused or failed it
    Unknown,         // sent, but its answer was lost: it may have been carried out
    NotReached,      // in the batch, but the run stopped before it
    Planned,         // a plan: the command would be sent
};

// The name of an outcome in the JSON records: "done", "already", "failed",
// "unknown", "not-reached", "planned".
const char *outcomeName(Outcome outcome);

struct TargetRecord {
    std::string system;     // the managed system (empty for a local agent type)
    std::string agentType;  // the product code
    std::string node;       // the operating-system agent's node the command goes through
    std::string host;       // the host name, as the server knows it
    std::string command;    // RESTART, START or STOP
    Outcome outcome = Outcome::NotReached;
    std::string key;  // failed: the server's reason key (or the local message's)
    bool local = false;
    // --wait: the agent's row was read after its command was carried out,
    // and showed it back online (offline after a STOP) that long after the
    // command's answer. Not seen back in time: Failed with kNotBackOnlineKey.
    bool waited = false;
    bool seenBack = false;
    double backSeconds = 0;
};

// The host's key of a target whose command was carried out but whose agent
// was not seen back online in time ("ZCL060E", in the host's catalogue).
extern const char kNotBackOnlineKey[];

}  // namespace zelhost

#endif
