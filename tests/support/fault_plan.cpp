/*
 * Picks the one service call or allocation of a run that fails, by counting from one, so an index
 * of zero matches nothing. Service calls are counted by name in the transcript. Allocations use
 * plain integers, because that path runs inside malloc and must not allocate; recordAllocations()
 * copies them to the transcript afterwards.
 */
#include "fault_plan.h"

#include "child_state.h"

namespace zeltest {
namespace detail {

int pluginCallDepth = 0;
int hostServiceDepth = 0;

namespace {

unsigned allocationCount = 0;
unsigned allocationToFail = 0;  // 0: none
bool allocationFailed = false;

}  // namespace

bool failThisCall(const char *service) {
    HostServiceScope host;  // the bookkeeping allocates: never the plug-in's
    ChildState &state = childState();
    unsigned n = ++state.transcript.serviceCalls[service];
    const Fault &fault = currentScript().fault;
    if (fault.index == n && fault.service == service) {
        state.transcript.faultInjected = true;
        return true;
    }
    return false;
}

void armAllocationFault(unsigned index) {
    allocationCount = 0;
    allocationToFail = index;
    allocationFailed = false;
}

ZELTEST_UNINSTRUMENTED bool failThisAllocation() {
    if (pluginCallDepth <= 0 || hostServiceDepth > 0) {
        return false;
    }
    // Armed with 3, the third counted allocation fails and the fourth succeeds again.
    ++allocationCount;
    if (allocationCount == allocationToFail) {
        allocationFailed = true;
        return true;
    }
    return false;
}

void recordAllocations() {
    HostServiceScope host;
    Transcript &t = childState().transcript;
    if (allocationCount > 0) {
        t.serviceCalls["allocation"] = allocationCount;
    }
    // The OR keeps a service fault that was already noted.
    t.faultInjected = t.faultInjected || allocationFailed;
}

}  // namespace detail
}  // namespace zeltest
