/*
 * Holds the process's one hook, shared by all threads.
 */
#include "fault_points.h"

#include <atomic>

namespace zelsim {

namespace {

std::atomic<FaultHook> installedHook{nullptr};

}  // namespace

void setFaultHook(FaultHook hook) {
    installedHook.store(hook);
}

void reachFaultPoint(FaultPoint point) {
    // Loaded once: a concurrent removal cannot null it between test and call.
    if (FaultHook hook = installedHook.load()) {
        hook(point);
    }
}

}  // namespace zelsim
