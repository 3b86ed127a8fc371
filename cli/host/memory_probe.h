// Knowing that the host ran out of memory where it cannot say so by throwing:
// whether a failure of a library (the dynamic loader mapping the plug-in, the
// embedded server opening its state) was for lack of memory, which such
// libraries do not always say in words ("failed to map segment from shared
// object", or a disk I/O error where SQLite could not map its shared memory);
// and a host service the plug-in called (a C function) that ran out.
#ifndef ZELHOST_MEMORY_PROBE_H
#define ZELHOST_MEMORY_PROBE_H

#include <string>

namespace zelhost {

// True when less than 32 MiB of address space can be had now (a mapping of
// that size, of no memory, fails): a process so short of it is out of memory,
// whatever failed. Also true when reason says so ("out of memory",
// "Cannot allocate memory").
bool shortOfMemory(const std::string &reason);

// A host service the plug-in calls throws nothing back into it: one that
// runs out of memory notes it here and fails its call (as it documents), and
// the run loop, back from the plug-in, takes the note and ends the run as out
// of memory, not with what the plug-in made of the failed call.
void noteServiceOutOfMemory();
bool takeServiceOutOfMemory();  // true once per note

}  // namespace zelhost

#endif
