/*
 * Keeps one process-wide switch and a map of counters that start at zero on first use; while the
 * switch is off, a call returns before it builds a key, and the map's order sorts the printout.
 */
#include "tally.h"

#include <map>
#include <string>

namespace zelfuzz {

namespace {

struct Tally {
    bool on = false;
    std::map<std::string, unsigned long> counts;
};

Tally &theTally() {
    static Tally tally;
    return tally;
}

}  // namespace

void tally(const char *form, const char *what) {
    Tally &t = theTally();
    if (t.on) {
        ++t.counts[std::string(form) + ": " + what];
    }
}

void startTally() {
    theTally().on = true;
}

bool tallying() {
    return theTally().on;
}

void printTally(std::FILE *out) {
    for (const auto &count : theTally().counts) {
        std::fprintf(out, "tally: %lu %s\n", count.second, count.first.c_str());
    }
}

}  // namespace zelfuzz
