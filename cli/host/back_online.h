// Whether an agent came back after its command was carried out (--wait): the
// host reads the agent's row on the server with a SELECT of its own (which a
// viewer may send too) until the row shows it online again (offline after a
// STOP) or the deadline passes. What it sees is the server's view: a server
// learns of an agent going down or coming up only when the agent (or its
// heartbeat) tells it, so the row lags the agent. A row still online right
// after a restart may be the state from before it; an agent that came back
// and went down again between two reads is seen back.
#ifndef ZELHOST_BACK_ONLINE_H
#define ZELHOST_BACK_ONLINE_H

#include <chrono>
#include <functional>
#include <string>

#include "transport.h"

namespace zelhost {

// The agent whose row is read: the managed system and agent type the
// command named, and the command (STOP waits for offline).
struct BackOnlineTarget {
    std::string system;
    std::string product;
    std::string command;
};

// The statement that reads the target's row, as XML character data ready for
// the envelope ("SELECT VXONLINE FROM VXSRV.INODESTS WHERE NODE = '...' AND
// PRODUCT = '...'", the values quoted for SQL and escaped for XML). False,
// with *why, when it cannot be written so that the server would take it.
bool backOnlineStatement(const BackOnlineTarget &target, std::string *statement, std::string *why);

// The time the check runs on; tests give a clock of their own.
struct BackOnlineClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    // Waits until the time given; false when the check is to stop at once
    // (the commands in flight were abandoned).
    std::function<bool(std::chrono::steady_clock::time_point)> sleepUntil;
};

struct BackOnlineResult {
    enum class State {
        Back,     // the row showed the state looked for
        NotBack,  // the deadline passed first
        Stopped,  // the check was stopped before either
    };
    State state = State::NotBack;
    double seconds = 0;    // from the start of the check to the read that saw it back (or the end)
    std::string lastSeen;  // what the last read found ("Y", "N"), or why it could not read
    int reads = 0;
};

// Reads the row every interval, the first time one interval after the start,
// until it shows the target online (offline for STOP) or timeout has passed
// since the start. A read that fails is tried again at the next interval.
BackOnlineResult waitBackOnline(const BackOnlineTarget &target, Transport &transport,
                                std::chrono::milliseconds timeout,
                                std::chrono::milliseconds interval, const BackOnlineClock &clock);

}  // namespace zelhost

#endif
