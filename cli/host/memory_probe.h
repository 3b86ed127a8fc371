// Whether a failure of a library (the dynamic loader mapping the plug-in, the
// embedded server opening its state) was for lack of memory, which such
// libraries do not always say in words: "failed to map segment from shared
// object", or a disk I/O error where SQLite could not map its shared memory.
#ifndef ZELHOST_MEMORY_PROBE_H
#define ZELHOST_MEMORY_PROBE_H

#include <string>

namespace zelhost {

// True when less than 32 MiB of address space can be had now (a mapping of
// that size, of no memory, fails): a process so short of it is out of memory,
// whatever failed. Also true when reason says so ("out of memory",
// "Cannot allocate memory").
bool shortOfMemory(const std::string &reason);

}  // namespace zelhost

#endif
