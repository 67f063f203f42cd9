// The plug-ins' calls into the trace library: RAS1_Sync, RAS1_Event and RAS1_Printf
// (frame/trace_records.h).  None lets an exception out to the plug-in: when memory runs out a trace
// line is lost, never the plug-in's request.
#include <cstdarg>
#include <mutex>
#include <optional>
#include <string>

#include "frame/trace_records.h"
#include "host/common/ascii_text.h"
#include "host/rastrc/settings.h"
#include "host/rastrc/trace_lines.h"
#include "host/rastrc/trace_state.h"

using rastrc::Event;
using rastrc::State;

extern "C" uint32_t RAS1_Sync(TraceFunctionRecord* record) {
    if (record == nullptr) return 0;
    try {
        State& s = rastrc::state();
        const TraceUnitRecord* unit = record->unit;
        std::string unitUpper = vexhost::asciiUpper(rastrc::unitNameOf(unit));
        uint32_t flags = 0;
        bool firstSight = false;
        {
            std::lock_guard lock(s.settingsMutex);
            // The sync value is read before the flags are computed, and stored after them: should any
            // bump come between, the record keeps the older value and the next entry synchronises again.
            // Holding the mutex throughout also keeps two threads synchronising the same function from
            // pairing one's flags with the other's sync value.
            TraceWord* sync = record->unitSync;
            uint32_t syncValue = sync != nullptr ? sync->load(std::memory_order_relaxed) : 0;
            flags = rastrc::classesFor(s.settings, unitUpper, rastrc::functionNameOf(record));
            record->cachedFlags.store(flags, std::memory_order_relaxed);
            if (sync != nullptr) {
                record->cachedSync.store(syncValue, std::memory_order_relaxed);
                firstSight = rastrc::rememberLocked(s, sync, unit);
            }
        }
        if (firstSight && unit != nullptr) rastrc::writeUnitHeader(unit);
        return flags;
    } catch (...) {
        return rastrc::kDefaultClasses;
    }
}

extern "C" void RAS1_Event(TraceFunctionRecord* record, int32_t line, int32_t kind, ...) {
    try {
        Event event = rastrc::eventOf(record, line, kind);
        if (kind == RASTRC_EVENT_EXIT_STATUS) {
            va_list args;
            va_start(args, kind);
            event.status = va_arg(args, int32_t);
            va_end(args);
        } else if (kind != RASTRC_EVENT_ENTRY && kind != RASTRC_EVENT_EXIT) {
            return;  // not an event this library knows; it cannot tell whether a value follows
        }
        rastrc::emit(event);
    } catch (...) {
    }
}

extern "C" void RAS1_Printf(TraceFunctionRecord* record, int32_t line, const char* format, ...) {
    if (format == nullptr) return;
    try {
        va_list args;
        va_start(args, format);
        std::optional<std::string> text = rastrc::formatMessage(format, args);
        va_end(args);
        // A message whose arguments do not format is still worth a line: its format tells where it came from.
        std::string message = text ? std::move(*text) : std::string("(unformattable) ") + format;
        Event event = rastrc::eventOf(record, line, RASTRC_MESSAGE);
        event.text = message;
        rastrc::emit(event);
    } catch (...) {
    }
}
