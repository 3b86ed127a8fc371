// Fault injection inside the child of one run: which call of which host
// service fails, the counts of every fallible service, and whether the code
// running at a given moment is the plug-in's or the host's.
//
// The plug-in's allocations are told from the host's by two depths: an
// allocation counts as the plug-in's while its entry runs (pluginCallDepth)
// and no host service or stand-in it called is running (hostServiceDepth).
// Both are plain integers, safe to read from inside malloc.
#ifndef ZELTEST_FAULT_PLAN_H
#define ZELTEST_FAULT_PLAN_H

// The allocation functions are called while a sanitizer's runtime starts, before
// its shadow memory exists; code on their path must not be instrumented.
#define ZELTEST_UNINSTRUMENTED __attribute__((no_sanitize("address", "undefined")))

namespace zeltest {
namespace detail {

extern int pluginCallDepth;
extern int hostServiceDepth;

// Marks the time the host's code runs on behalf of the plug-in (a service).
class HostServiceScope {
  public:
    HostServiceScope() { ++hostServiceDepth; }
    ~HostServiceScope() { --hostServiceDepth; }
    HostServiceScope(const HostServiceScope &) = delete;
    HostServiceScope &operator=(const HostServiceScope &) = delete;
};

// Marks one call of the plug-in's entry by the host.
class PluginCallScope {
  public:
    PluginCallScope() { ++pluginCallDepth; }
    ~PluginCallScope() { --pluginCallDepth; }
    PluginCallScope(const PluginCallScope &) = delete;
    PluginCallScope &operator=(const PluginCallScope &) = delete;
};

// Counts one call of service in the transcript; true when it is the call the
// script makes fail (the fault is then noted as injected).
bool failThisCall(const char *service);

// Takes the script's allocation fault, if any, for the run; clears the count.
void armAllocationFault(unsigned index);
// Counts one allocation; true when it is the plug-in's and the one to fail.
// Called by the allocation injector only; allocates nothing.
ZELTEST_UNINSTRUMENTED bool failThisAllocation();
// Notes the allocation count and an injected allocation fault in the transcript.
void recordAllocations();

}  // namespace detail
}  // namespace zeltest

#endif
