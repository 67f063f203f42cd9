// The trace glue of every traced function.
//
// Usage, at the top of a function:
//
//     VEX_TRACE_FUNCTION(traceRecord, kUnitRecord, gUnitAnchor, "vexsqlp");
//     vex::Tracer trace(traceRecord);
//     ...
//     VEX_TRACE(trace, vex::kTraceError, "Create Path failed with %d\n", status);
//     return trace.leave(status);
//
// The Tracer takes the function's flags once, at entry: the cached flags while the record's cached sync
// value equals the unit's sync value, RAS1_Sync otherwise.  With FLOW it sends the entry event at once
// and the exit event on every way out: `leave(status)` sends the exit with that status (kind 1), and a
// Tracer destroyed without `leave` (a function that returns nothing) sends the plain exit (kind 2).
// The lines of the events are the callers' (`__builtin_LINE()` as a default argument is evaluated at
// the call site by both GCC and Clang).  Messages are written only for classes present in the flags taken at entry;
// VEX_TRACE_ALWAYS writes whatever they say.  Both message macros take the format as a constant text of
// frame/messages.h (or a literal), so the compiler checks every argument against its conversion.
#ifndef VEX_FRAME_TRACER_H
#define VEX_FRAME_TRACER_H

#include <cinttypes>
#include <cstdint>

#include "frame/trace_records.h"

namespace vex {

class Tracer {
public:
    explicit Tracer(TraceFunctionRecord& record, int32_t line = __builtin_LINE())
        : record_(record), flags_(entryFlags(record)) {
        if (on(kTraceFlow)) RAS1_Event(&record_, line, kEventEntry);
    }

    Tracer(const Tracer&) = delete;
    Tracer& operator=(const Tracer&) = delete;

    ~Tracer() {
        if (!left_ && on(kTraceFlow)) RAS1_Event(&record_, exitLine_, kEventExit);
    }

    // Sends the exit event carrying `status` and returns it, for `return trace.leave(status);`.
    int32_t leave(int32_t status, int32_t line = __builtin_LINE()) {
        left_ = true;
        if (on(kTraceFlow)) RAS1_Event(&record_, line, kEventExitStatus, status);
        return status;
    }

    // Marks the way out of a function that returns nothing, so that its exit event names that line.
    void leaving(int32_t line = __builtin_LINE()) { exitLine_ = line; }

    bool on(uint32_t traceClass) const { return (flags_ & traceClass) != 0; }
    TraceFunctionRecord* record() const { return &record_; }

private:
    static uint32_t entryFlags(TraceFunctionRecord& record) {
        uint32_t cachedSync = record.cachedSync.load(std::memory_order_relaxed);
        if (cachedSync == record.unitSync->load(std::memory_order_relaxed))
            return record.cachedFlags.load(std::memory_order_relaxed);
        return RAS1_Sync(&record);
    }

    TraceFunctionRecord& record_;
    uint32_t flags_;
    bool left_ = false;
    int32_t exitLine_ = 0;
};

// Converts an address for the "%8" PRIXPTR / "%8" PRIxPTR conversions that print it in full.
inline uintptr_t traceAddress(const void* address) {
    return reinterpret_cast<uintptr_t>(address);
}

}  // namespace vex

// Writes one message of class `traceClass` when the function's flags hold that class.
#define VEX_TRACE(tracer, traceClass, ...)                                                  \
    do {                                                                                    \
        if ((tracer).on(traceClass)) RAS1_Printf((tracer).record(), __LINE__, __VA_ARGS__); \
    } while (0)

// Writes one message whatever the trace flags say.
#define VEX_TRACE_ALWAYS(tracer, ...) RAS1_Printf((tracer).record(), __LINE__, __VA_ARGS__)

#endif  // VEX_FRAME_TRACER_H
