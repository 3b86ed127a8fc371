// Tracing for the plug-in's functions. ZEL_TRACED("name") at the top of a
// function gives it its static unit block, takes the flag word once for the
// call, and writes the entry event; ZEL_RETURN(x) and the end of scope write the
// exit event. ZEL_DETAIL and ZEL_ERROR write flag-guarded lines.
#ifndef ZEL_ZELTRACE_H
#define ZEL_ZELTRACE_H

#include "ras1.h"

namespace ZEL {

class TraceScope {
  public:
    // events false: detail and error lines only, no entry or exit events.
    TraceScope(RAS1_Unit *unit, int line, bool events = true)
        : unit_(unit), flags_(RAS1_Flags(unit)), exited_(!events) {
        if (flow() && events) {
            RAS1_Event(unit_, line, RAS1_ENTRY);
        }
    }
    TraceScope(const TraceScope &) = delete;
    TraceScope &operator=(const TraceScope &) = delete;
    ~TraceScope() {
        if (flow() && !exited_) {
            RAS1_Event(unit_, unit_->firstLine, RAS1_EXIT);
        }
    }
    bool detail() const { return (flags_ & RAS1_DETAIL) != 0; }
    bool error() const { return (flags_ & RAS1_ERROR) != 0; }
    bool flow() const { return (flags_ & RAS1_FLOW) != 0; }
    RAS1_Unit *unit() const { return unit_; }

    // Exit event carrying the result; returns the result for `return`.
    int exitWith(int line, int result) {
        if (flow()) {
            RAS1_Event(unit_, line, RAS1_EXIT_RESULT, result);
        }
        exited_ = true;
        return result;
    }

  private:
    RAS1_Unit *unit_;
    unsigned flags_;
    bool exited_;
};

}  // namespace ZEL

#define ZEL_TRACED(fn)                                   \
    static RAS1_Unit zelTraceUnit_ = RAS1_UNIT_INIT(fn); \
    ZEL::TraceScope zelTrace_(&zelTraceUnit_, __LINE__)

// A unit for detail and error lines only, for a helper called from many
// places whose entry and exit would only crowd the trace.
#define ZEL_TRACED_LINES(fn)                             \
    static RAS1_Unit zelTraceUnit_ = RAS1_UNIT_INIT(fn); \
    ZEL::TraceScope zelTrace_(&zelTraceUnit_, __LINE__, false)

// A step of a traced function: its lines carry the caller's name and it writes
// no entry or exit events of its own. ZEL_STEP(scope) takes the caller's scope.
#define ZEL_STEP(scope) [[maybe_unused]] ZEL::TraceScope &zelTrace_ = *(scope)

#define ZEL_DETAIL(...)                                           \
    do {                                                          \
        if (zelTrace_.detail()) {                                 \
            RAS1_Printf(zelTrace_.unit(), __LINE__, __VA_ARGS__); \
        }                                                         \
    } while (0)

#define ZEL_ERROR(...)                                            \
    do {                                                          \
        if (zelTrace_.error()) {                                  \
            RAS1_Printf(zelTrace_.unit(), __LINE__, __VA_ARGS__); \
        }                                                         \
    } while (0)

#define ZEL_RETURN(result) return zelTrace_.exitWith(__LINE__, (result))

#endif
