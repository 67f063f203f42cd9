// The trace library's output: one line per event or message on the output stream, and the same record
// handed to the sink (rastrc.h says what a line holds).
#ifndef VEX_HOST_RASTRC_TRACE_LINES_H
#define VEX_HOST_RASTRC_TRACE_LINES_H

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frame/trace_records.h"
#include "host/rastrc/rastrc.h"

namespace rastrc {

// A counted string of a record; empty for a null text or a length below 1.
std::string_view counted(const char* text, int32_t length);
std::string_view unitNameOf(const TraceUnitRecord* unit);
std::string_view functionNameOf(const TraceFunctionRecord* record);

struct Event {
    std::string unit;  // terminated copies of the record's counted names, for the sink
    std::string function;
    int32_t line = 0;
    int32_t kind = RASTRC_MESSAGE;
    int32_t status = 0;
    std::string_view text;  // the message as formatted
};

// The event of a function record (null: no unit, no function) at `line`.
Event eventOf(const TraceFunctionRecord* record, int32_t line, int32_t kind);
// Writes the event's line, when the output is on, and hands the event to the sink.
void emit(const Event& event);
// The line that introduces a unit the first time one of its functions synchronises.
void writeUnitHeader(const TraceUnitRecord* unit);

// The message of a printf-style format, of any length; nullopt when the arguments do not format.
__attribute__((format(printf, 1, 0))) std::optional<std::string> formatMessage(const char* format, va_list args);

}  // namespace rastrc

#endif  // VEX_HOST_RASTRC_TRACE_LINES_H
