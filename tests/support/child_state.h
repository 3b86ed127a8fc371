// State of the scripted host inside the child process of one run: the script
// the host services answer from, the transcript they record into, and what the
// plug-in mounted. Only the child process touches it.
#ifndef ZELTEST_CHILD_STATE_H
#define ZELTEST_CHILD_STATE_H

#include <cstdint>
#include <string>

#include "scripted_host.h"

namespace zeltest {
namespace detail {

struct ChildState {
    const Script *script = nullptr;  // null outside a run: the services answer as a default script
    Transcript transcript;
    void *plugin = nullptr;        // dlopen handle of the plug-in
    void *mountedBlock = nullptr;  // the last block handed to gobcnmnt
    std::string transcriptPath;    // where checkpoints of the transcript go
};

ChildState &childState();

// Message::addresses hold the addresses the plug-in passed, bit-inverted while
// in the child: a plain copy would count as a reference to the plug-in's heap
// blocks and hide their leaks from the leak check. The parent's transcript
// holds them plain again.
inline std::uintptr_t hideAddress(const void *p) {
    return ~reinterpret_cast<std::uintptr_t>(p);
}
inline std::uintptr_t revealAddress(std::uintptr_t hidden) {
    return ~hidden;
}

// The script of the current run, or a default one.
const Script &currentScript();

// Writes the transcript so far to the transcript file, so that the parent gets
// what was recorded even when the child dies later.
void checkpoint();

}  // namespace detail
}  // namespace zeltest

#endif
