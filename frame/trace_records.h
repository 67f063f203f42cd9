// Static trace records read by the trace library, and its three calls.
//
// Every traced source unit owns a sync anchor and a TraceUnitRecord; every traced function owns a
// TraceFunctionRecord.  The trace library decides which classes a function traces: RAS1_Sync stores the
// function's flags in the record's cached flags and the unit's sync value in its cached sync value.  At
// entry the plug-in uses the cached flags while the cached sync value equals the unit's sync value and
// calls RAS1_Sync otherwise; the library bumps a unit's sync value whenever its settings change.
//
// The sync value and the two cached words are written by the trace library while other threads read
// them, so they are relaxed atomics of the same size as the plain words of the layout.
#ifndef VEX_FRAME_TRACE_RECORDS_H
#define VEX_FRAME_TRACE_RECORDS_H

#include <atomic>
#include <cstddef>
#include <cstdint>

struct BuildInfo;

extern "C" {

using BuildInfoAccessor = void (*)(BuildInfo** out);

using TraceWord = std::atomic<uint32_t>;
static_assert(sizeof(TraceWord) == 4 && TraceWord::is_always_lock_free);

struct TraceSyncAnchor {
    TraceWord syncValue;  // 1 until the trace library first bumps it
    uint32_t zero;
};

struct TraceUnitRecord {
    int32_t version;  // 185
    uint32_t unitFlags;
    const char* unitName;
    int32_t unitNameLength;
    const char* compileDate;    // "Mmm dd yyyy"
    int32_t compileDateLength;  // 11
    const char* compileTime;    // "hh:mm:ss"
    int32_t compileTimeLength;  // 8
    const char* level;
    int32_t levelLength;      // 8
    const char* component;    // "*"
    int32_t componentLength;  // 1
    int32_t zero1;
    int32_t zero2;
    BuildInfoAccessor buildInfo;  // the library's build-information accessor
    int32_t zero3;
};

struct TraceFunctionRecord {
    const TraceUnitRecord* unit;
    const char* traceName;
    int32_t traceNameLength;
    int32_t startLine;    // source line of the function's start
    TraceWord* unitSync;  // the unit's sync value
    int32_t kind;         // 512
    TraceWord cachedFlags;
    TraceWord cachedSync;
    int32_t zero1;
    int32_t zero2;
};

uint32_t RAS1_Sync(TraceFunctionRecord* record);
void RAS1_Event(TraceFunctionRecord* record, int32_t line, int32_t kind, ...);
void RAS1_Printf(TraceFunctionRecord* record, int32_t line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // extern "C"

namespace vex {

// Trace classes: bits of the flags that RAS1_Sync returns.
enum : uint32_t {
    kTraceError = 0x80,    // every failure message
    kTraceFlow = 0x40,     // entry and exit events
    kTraceNodes = 0x10,    // node-list query and nodes read
    kTraceRequest = 0x08,  // table name, index filters, SQL text at create
    kTraceCursor = 0x04,   // each row handed to the host
    kTraceDetail = 0x01,   // storage addresses, member statements, fetch status, allocator detail
};

// Kinds of RAS1_Event.
enum : int32_t { kEventEntry = 0, kEventExitStatus = 1, kEventExit = 2 };

inline constexpr int32_t kTraceUnitVersion = 185;
inline constexpr int32_t kTraceFunctionKind = 512;

// Length of a string literal without its terminator, for the length words of the records.
template <std::size_t N>
constexpr int32_t literalLength(const char (&/*literal*/)[N]) {
    return static_cast<int32_t>(N - 1);
}

}  // namespace vex

// Defines the sync anchor and TraceUnitRecord of one source unit.  The compile date and time are those
// of the unit that expands the macro.
#define VEX_TRACE_UNIT(anchorName, recordName, name, levelText, flags)                                                 \
    constinit TraceSyncAnchor anchorName{1, 0};                                                                        \
    constinit const TraceUnitRecord recordName {                                                                       \
        ::vex::kTraceUnitVersion, (flags), name, ::vex::literalLength(name), __DATE__, ::vex::literalLength(__DATE__), \
            __TIME__, ::vex::literalLength(__TIME__), levelText, ::vex::literalLength(levelText), "*", 1, 0, 0,        \
            &vexBuildInfoAccessor, 0                                                                                   \
    }

// Defines the TraceFunctionRecord of the enclosing function, named `recordName`, in `unitRecord`.
#define VEX_TRACE_FUNCTION(recordName, unitRecord, unitAnchor, name)                                                   \
    static constinit TraceFunctionRecord recordName {                                                                  \
        &(unitRecord), name, ::vex::literalLength(name), __LINE__, &(unitAnchor).syncValue, ::vex::kTraceFunctionKind, \
            0, 0, 0, 0                                                                                                 \
    }

extern "C" void vexBuildInfoAccessor(BuildInfo** out);

#if defined(__i386__) || (defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4)
static_assert(sizeof(TraceUnitRecord) == 64 && offsetof(TraceUnitRecord, buildInfo) == 56);
static_assert(sizeof(TraceFunctionRecord) == 40 && offsetof(TraceFunctionRecord, cachedFlags) == 24 &&
              offsetof(TraceFunctionRecord, cachedSync) == 28);
static_assert(sizeof(TraceSyncAnchor) == 8);
#else
static_assert(offsetof(TraceUnitRecord, unitName) == 8 && offsetof(TraceUnitRecord, buildInfo) == 96 &&
              sizeof(TraceUnitRecord) == 112);
static_assert(offsetof(TraceFunctionRecord, unitSync) == 24 && offsetof(TraceFunctionRecord, cachedFlags) == 36 &&
              offsetof(TraceFunctionRecord, cachedSync) == 40 && sizeof(TraceFunctionRecord) == 56);
#endif

#endif  // VEX_FRAME_TRACE_RECORDS_H
