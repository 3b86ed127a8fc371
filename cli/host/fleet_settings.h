// How a run acts on a batch of many targets: how many commands are in flight
// at once (--parallel), how many failures it takes (--max-failures,
// --keep-going) and whether each agent is seen back online (--wait).
#ifndef ZELHOST_FLEET_SETTINGS_H
#define ZELHOST_FLEET_SETTINGS_H

#include <chrono>
#include <cstddef>

namespace zelhost {

struct FleetSettings {
    size_t parallel = 1;
    size_t maxFailures = 1;  // the run starts no command once this many failed; 0: never stops
    bool wait = false;
    std::chrono::milliseconds waitTimeout{300000};
    // How often a waited agent's row is read.
    std::chrono::milliseconds waitInterval{250};

    // One command at a time, stopping at the first failure, no waiting: the
    // single drive of the plug-in, as it always was.
    bool single() const { return parallel == 1 && maxFailures == 1 && !wait; }
};

}  // namespace zelhost

#endif
