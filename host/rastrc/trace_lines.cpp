// The trace library's lines: prefix, body and the escaping of what is not printable.
#include "host/rastrc/trace_lines.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

#include "host/common/terminal_text.h"
#include "host/rastrc/trace_state.h"

namespace rastrc {
namespace {

pid_t threadId() {
    static thread_local const pid_t id = gettid();
    return id;
}

// "2026-12-22T10:00:00.123Z ": UTC with milliseconds.
void appendTimestamp(std::string& line) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char text[40];
    size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    (void)std::snprintf(text + length, sizeof text - length, ".%03dZ ", static_cast<int>(now.tv_nsec / 1000000));
    line += text;
}

// Appends `text` with each control character other than the tab (and the line feed, which the callers
// handle), C1 controls and bytes outside well-formed UTF-8 among them, written as \xHH: a carriage
// return, a vertical tab or a terminal's escape sequence in a message or a name must not make the
// output look like another line, or like anything but what it is.
void appendVisible(std::string& line, std::string_view text) {
    vexhost::appendTerminalSafe(line, text);
}

// Appends `text` as the body of a line whose prefix is `indent` characters wide.  The line feeds inside
// the text are kept; each line after one starts with `indent` blanks, so that it lines up under the
// first and a reader can tell that a line starting with blanks continues the one before.
void appendBody(std::string& line, std::string_view text, size_t indent) {
    for (;;) {
        size_t feed = text.find('\n');
        appendVisible(line, text.substr(0, feed));
        line += '\n';
        if (feed == std::string_view::npos) return;
        text.remove_prefix(feed + 1);
        line.append(indent, ' ');
    }
}

// Writes a finished line; a line that cannot be written is lost, as nothing could report it.
void writeLine(const State& s, const std::string& line) {
    FILE* out = s.file != nullptr ? s.file : stderr;
    (void)std::fwrite(line.data(), 1, line.size(), out);
    (void)std::fflush(out);
}

std::string eventLine(const Event& event) {
    std::string line;
    appendTimestamp(line);
    line += std::to_string(threadId());
    line += ' ';
    appendVisible(line, event.unit);
    line += ' ';
    appendVisible(line, event.function);
    line += ':';
    line += std::to_string(event.line);
    line += ' ';
    switch (event.kind) {
        case RASTRC_EVENT_ENTRY:
            line += "Entry\n";
            break;
        case RASTRC_EVENT_EXIT:
            line += "Exit\n";
            break;
        case RASTRC_EVENT_EXIT_STATUS:
            line += "Exit status=" + std::to_string(event.status) + "\n";
            break;
        default: {
            std::string_view text = event.text;
            if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
            appendBody(line, text, line.size());
        }
    }
    return line;
}

}  // namespace

std::string_view counted(const char* text, int32_t length) {
    if (text == nullptr || length <= 0) return {};
    return {text, static_cast<size_t>(length)};
}

std::string_view unitNameOf(const TraceUnitRecord* unit) {
    return unit != nullptr ? counted(unit->unitName, unit->unitNameLength) : std::string_view();
}

std::string_view functionNameOf(const TraceFunctionRecord* record) {
    return record != nullptr ? counted(record->traceName, record->traceNameLength) : std::string_view();
}

Event eventOf(const TraceFunctionRecord* record, int32_t line, int32_t kind) {
    Event event;
    event.unit = unitNameOf(record != nullptr ? record->unit : nullptr);
    event.function = functionNameOf(record);
    event.line = line;
    event.kind = kind;
    return event;
}

void emit(const Event& event) {
    State& s = state();
    std::lock_guard lock(s.outputMutex);
    if (s.outputEnabled) writeLine(s, eventLine(event));
    if (s.sink != nullptr) {
        std::string text(event.text);
        RastrcRecord record{event.unit.c_str(), event.function.c_str(), event.line,
                            event.kind,         event.status,           text.c_str()};
        s.sink(&record, s.sinkContext);
    }
}

void writeUnitHeader(const TraceUnitRecord* unit) {
    int length = rastrc_describe_unit(unit, nullptr, 0);
    if (length < 0) return;
    std::string description(static_cast<size_t>(length) + 1, '\0');
    rastrc_describe_unit(unit, description.data(), description.size());
    description.resize(static_cast<size_t>(length));

    State& s = state();
    std::lock_guard lock(s.outputMutex);
    if (!s.outputEnabled) return;
    std::string line;
    appendTimestamp(line);
    line += std::to_string(threadId());
    line += " Unit ";
    appendBody(line, description, 0);
    writeLine(s, line);
}

std::optional<std::string> formatMessage(const char* format, va_list args) {
    char small[512];
    va_list measure;
    va_copy(measure, args);
    int length = std::vsnprintf(small, sizeof small, format, measure);
    va_end(measure);
    if (length < 0) return std::nullopt;
    if (static_cast<size_t>(length) < sizeof small) return std::string(small, static_cast<size_t>(length));
    std::string text(static_cast<size_t>(length) + 1, '\0');
    (void)std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}

}  // namespace rastrc
