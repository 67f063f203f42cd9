// The trace library: decides which classes each traced function gets, keeps the cached words of the
// plug-ins' function records current, and writes one line per trace event or message.
//
// Two mutexes, never held together: the settings mutex guards the settings and the list of unit sync
// words seen; the output mutex guards the output stream, its switches and the sink.  Holding neither
// while taking the other means a sink can never deadlock the library against a thread that is
// synchronising a function, and a slow output never stalls RAS1_Sync.
#include "host/rastrc/rastrc.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/entry_records.h"
#include "frame/trace_records.h"

namespace {

constexpr uint32_t kDefaultClasses = vex::kTraceError;
constexpr uint32_t kAllClasses =
    vex::kTraceError | vex::kTraceFlow | vex::kTraceNodes | vex::kTraceRequest | vex::kTraceCursor | vex::kTraceDetail;
constexpr std::string_view kEveryUnit = "*";

// ---------------------------------------------------------------------------------------------------
// Settings

struct UnitSettings {
    std::optional<uint32_t> classes;                         // the unit's own setting, if any
    std::map<std::string, uint32_t, std::less<>> functions;  // by trace name, matched exactly
};

// By unit name in upper case (unit names match whatever their case), or "*".
using Settings = std::map<std::string, UnitSettings, std::less<>>;

// Names and settings are ASCII: letter case and blanks are those of ASCII whatever the C locale, so a
// unit name matches the same settings in every process (in a Turkish locale the C library's toupper
// would not turn 'i' into 'I').
char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string upperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiUpper(c);
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiUpper(x) == asciiUpper(y); });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool hasBlank(std::string_view text) { return std::any_of(text.begin(), text.end(), isBlank); }

// A number in decimal or with a 0x prefix in hexadecimal, that fits 32 bits.
std::optional<uint32_t> parseNumber(std::string_view term) {
    int base = 10;
    if (term.size() > 2 && term[0] == '0' && (term[1] == 'x' || term[1] == 'X')) {
        term.remove_prefix(2);
        base = 16;
    }
    uint32_t value = 0;
    auto [end, error] = std::from_chars(term.data(), term.data() + term.size(), value, base);
    if (error != std::errc() || end != term.data() + term.size()) return std::nullopt;
    return value;
}

std::optional<uint32_t> parseClassTerm(std::string_view term) {
    struct Name {
        std::string_view name;
        uint32_t bits;
    };
    static constexpr Name kNames[] = {
        {"NONE", 0},
        {"ALL", kAllClasses},
        {"ERROR", vex::kTraceError},
        {"FLOW", vex::kTraceFlow},
        {"NODES", vex::kTraceNodes},
        {"REQUEST", vex::kTraceRequest},
        {"CURSOR", vex::kTraceCursor},
        {"DETAIL", vex::kTraceDetail},
    };
    if (term.empty()) return std::nullopt;
    if (isDigit(term.front())) return parseNumber(term);
    for (const Name& n : kNames)
        if (equalsIgnoringCase(term, n.name)) return n.bits;
    return std::nullopt;
}

// CLASSES: terms joined by ',' or '+', each a class name, NONE, ALL or a number; their union.
std::optional<uint32_t> parseClasses(std::string_view text) {
    uint32_t classes = 0;
    for (;;) {
        size_t cut = text.find_first_of(",+");
        std::optional<uint32_t> term = parseClassTerm(trim(text.substr(0, cut)));
        if (!term) return std::nullopt;
        classes |= *term;
        if (cut == std::string_view::npos) return classes;
        text.remove_prefix(cut + 1);
    }
}

// UNIT=CLASSES[;UNIT.function=CLASSES]...; empty entries are skipped, a later entry for the same key wins.
std::optional<Settings> parseSettings(std::string_view text) {
    Settings settings;
    for (;;) {
        size_t cut = text.find(';');
        std::string_view entry = trim(text.substr(0, cut));
        if (!entry.empty()) {
            size_t equals = entry.find('=');
            if (equals == std::string_view::npos) return std::nullopt;
            std::string_view key = trim(entry.substr(0, equals));
            size_t dot = key.find('.');
            std::string_view unit = trim(key.substr(0, dot));
            std::string_view function = dot == std::string_view::npos ? std::string_view() : trim(key.substr(dot + 1));
            if (unit.empty() || hasBlank(unit) || hasBlank(function)) return std::nullopt;
            if (dot != std::string_view::npos && function.empty()) return std::nullopt;
            std::optional<uint32_t> classes = parseClasses(entry.substr(equals + 1));
            if (!classes) return std::nullopt;
            UnitSettings& target = settings[upperCase(unit)];
            if (function.empty())
                target.classes = *classes;
            else
                target.functions[std::string(function)] = *classes;
        }
        if (cut == std::string_view::npos) return settings;
        text.remove_prefix(cut + 1);
    }
}

// A function's own setting wins over its unit's, the unit's over those of "*"; without any, ERROR.
uint32_t classesFor(const Settings& settings, std::string_view unitUpper, std::string_view function) {
    const auto inUnit = [&](std::string_view unitKey) -> std::optional<uint32_t> {
        auto unit = settings.find(unitKey);
        if (unit == settings.end()) return std::nullopt;
        auto own = unit->second.functions.find(function);
        if (own != unit->second.functions.end()) return own->second;
        return unit->second.classes;
    };
    if (std::optional<uint32_t> classes = inUnit(unitUpper)) return *classes;
    if (std::optional<uint32_t> classes = inUnit(kEveryUnit)) return *classes;
    return kDefaultClasses;
}

// ---------------------------------------------------------------------------------------------------
// The library's state

struct State {
    std::mutex settingsMutex;
    Settings settings;
    // Every unit seen by RAS1_Sync, once, by its sync word, with the unit record that came with it.
    std::vector<TraceWord*> syncWords;
    std::vector<const TraceUnitRecord*> unitRecords;  // in step with syncWords

    std::mutex outputMutex;
    FILE* file = nullptr;  // null: stderr
    bool outputEnabled = true;
    RastrcSink sink = nullptr;
    void* sinkContext = nullptr;
};

// The library's own complaints about its environment, which has no other place to be reported.
void diagnose(const char* what, const char* value, const char* consequence) {
    std::fprintf(stderr, "rastrc: %s \"%s\"; %s\n", what, value, consequence);
}

void loadEnvironment(State& s) {
    if (const char* classes = std::getenv("RASTRC_CLASSES")) {
        if (std::optional<Settings> parsed = parseSettings(classes))
            s.settings = std::move(*parsed);
        else
            diagnose("cannot parse RASTRC_CLASSES", classes, "every unit traces ERROR");
    }
    if (const char* path = std::getenv("RASTRC_FILE"); path && *path) {
        s.file = std::fopen(path, "a");
        if (!s.file) diagnose("cannot open RASTRC_FILE", path, "tracing to stderr");
    }
}

// Created at first use and never destroyed, so that a plug-in tracing while the process exits still
// finds the library intact.
State& state() {
    static State* const instance = [] {
        auto* s = new State;
        loadEnvironment(*s);
        return s;
    }();
    return *instance;
}

// The next sync value; 0 is skipped because a function record that was never synchronised holds 0.
uint32_t nextSync(uint32_t value) {
    return value + 1 == 0 ? 1 : value + 1;
}

void bumpLocked(State& s) {
    for (TraceWord* word : s.syncWords) {
        uint32_t value = word->load(std::memory_order_relaxed);
        while (!word->compare_exchange_weak(value, nextSync(value), std::memory_order_relaxed)) {
        }
    }
}

// Records a unit's sync word; true the first time the word is seen.
bool rememberLocked(State& s, TraceWord* word, const TraceUnitRecord* unit) {
    if (std::find(s.syncWords.begin(), s.syncWords.end(), word) != s.syncWords.end()) return false;
    s.syncWords.push_back(word);
    s.unitRecords.push_back(unit);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Lines

std::string_view counted(const char* text, int32_t length) {
    if (!text || length <= 0) return {};
    return {text, static_cast<size_t>(length)};
}

std::string_view unitNameOf(const TraceUnitRecord* unit) {
    return unit ? counted(unit->unitName, unit->unitNameLength) : std::string_view();
}

std::string_view functionNameOf(const TraceFunctionRecord* record) {
    return record ? counted(record->traceName, record->traceNameLength) : std::string_view();
}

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
    std::snprintf(text + length, sizeof text - length, ".%03dZ ", static_cast<int>(now.tv_nsec / 1000000));
    line += text;
}

// Appends `text` with each control character other than the tab (and the line feed, which the callers
// handle) written as \xHH: a carriage return, a vertical tab or a terminal's escape sequence in a
// message or a name must not make the output look like another line, or like anything but what it is.
void appendVisible(std::string& line, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            line += "\\x";
            line += kHex[byte >> 4];
            line += kHex[byte & 0x0F];
        } else {
            line += c;
        }
    }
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

struct Event {
    std::string unit;  // terminated copies of the record's counted names, for the sink
    std::string function;
    int32_t line = 0;
    int32_t kind = RASTRC_MESSAGE;
    int32_t status = 0;
    std::string_view text;  // the message as formatted
};

// Writes the event's line and hands the event to the sink.
void emit(const Event& event) {
    State& s = state();
    std::lock_guard lock(s.outputMutex);
    if (s.outputEnabled) {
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
        FILE* out = s.file ? s.file : stderr;
        std::fwrite(line.data(), 1, line.size(), out);
        std::fflush(out);
    }
    if (s.sink) {
        std::string text(event.text);
        RastrcRecord record{event.unit.c_str(), event.function.c_str(), event.line,
                            event.kind,         event.status,           text.c_str()};
        s.sink(&record, s.sinkContext);
    }
}

Event eventOf(const TraceFunctionRecord* record, int32_t line, int32_t kind) {
    Event event;
    event.unit = unitNameOf(record ? record->unit : nullptr);
    event.function = functionNameOf(record);
    event.line = line;
    event.kind = kind;
    return event;
}

// The line that introduces a unit the first time one of its functions synchronises.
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
    FILE* out = s.file ? s.file : stderr;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

// The message of a printf-style format, of any length; nullopt when the arguments do not format.
__attribute__((format(printf, 1, 0))) std::optional<std::string> formatMessage(const char* format, va_list args) {
    char small[512];
    va_list measure;
    va_copy(measure, args);
    int length = std::vsnprintf(small, sizeof small, format, measure);
    va_end(measure);
    if (length < 0) return std::nullopt;
    if (static_cast<size_t>(length) < sizeof small) return std::string(small, static_cast<size_t>(length));
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The plug-ins' calls.  None lets an exception out to the plug-in: when memory runs out a trace line is
// lost, never the plug-in's request.

extern "C" uint32_t RAS1_Sync(TraceFunctionRecord* record) {
    if (!record) return 0;
    try {
        State& s = state();
        const TraceUnitRecord* unit = record->unit;
        std::string unitUpper = upperCase(unitNameOf(unit));
        uint32_t flags = 0;
        bool firstSight = false;
        {
            std::lock_guard lock(s.settingsMutex);
            // The sync value is read before the flags are computed, and stored after them: should any
            // bump come between, the record keeps the older value and the next entry synchronises again.
            // Holding the mutex throughout also keeps two threads synchronising the same function from
            // pairing one's flags with the other's sync value.
            TraceWord* sync = record->unitSync;
            uint32_t syncValue = sync ? sync->load(std::memory_order_relaxed) : 0;
            flags = classesFor(s.settings, unitUpper, functionNameOf(record));
            record->cachedFlags.store(flags, std::memory_order_relaxed);
            if (sync) {
                record->cachedSync.store(syncValue, std::memory_order_relaxed);
                firstSight = rememberLocked(s, sync, unit);
            }
        }
        if (firstSight && unit) writeUnitHeader(unit);
        return flags;
    } catch (...) {
        return kDefaultClasses;
    }
}

extern "C" void RAS1_Event(TraceFunctionRecord* record, int32_t line, int32_t kind, ...) {
    try {
        Event event = eventOf(record, line, kind);
        if (kind == RASTRC_EVENT_EXIT_STATUS) {
            va_list args;
            va_start(args, kind);
            event.status = va_arg(args, int32_t);
            va_end(args);
        } else if (kind != RASTRC_EVENT_ENTRY && kind != RASTRC_EVENT_EXIT) {
            return;  // not an event this library knows; it cannot tell whether a value follows
        }
        emit(event);
    } catch (...) {
    }
}

extern "C" void RAS1_Printf(TraceFunctionRecord* record, int32_t line, const char* format, ...) {
    if (!format) return;
    try {
        va_list args;
        va_start(args, format);
        std::optional<std::string> text = formatMessage(format, args);
        va_end(args);
        // A message whose arguments do not format is still worth a line: its format tells where it came from.
        std::string message = text ? std::move(*text) : std::string("(unformattable) ") + format;
        Event event = eventOf(record, line, RASTRC_MESSAGE);
        event.text = message;
        emit(event);
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------------
// The control interface

extern "C" int rastrc_configure(const char* settings) {
    if (!settings) return -1;
    try {
        std::optional<Settings> parsed = parseSettings(settings);
        if (!parsed) return -1;
        State& s = state();
        std::lock_guard lock(s.settingsMutex);
        s.settings = std::move(*parsed);
        bumpLocked(s);
        return 0;
    } catch (...) {
        return -1;
    }
}

extern "C" void rastrc_set_classes(const char* unit, const char* function, uint32_t classes) {
    if (!unit || !*unit) return;
    try {
        State& s = state();
        std::lock_guard lock(s.settingsMutex);
        UnitSettings& target = s.settings[upperCase(unit)];
        if (function && *function)
            target.functions[function] = classes;
        else
            target.classes = classes;
        bumpLocked(s);
    } catch (...) {
    }
}

extern "C" void rastrc_reset(void) {
    State& s = state();
    std::lock_guard lock(s.settingsMutex);
    s.settings.clear();
    bumpLocked(s);
}

extern "C" int rastrc_set_output_file(const char* path) {
    FILE* opened = nullptr;
    if (path) {
        opened = std::fopen(path, "a");
        if (!opened) return -1;
    }
    State& s = state();
    std::lock_guard lock(s.outputMutex);
    if (s.file) std::fclose(s.file);
    s.file = opened;
    return 0;
}

extern "C" void rastrc_set_output_enabled(int enabled) {
    State& s = state();
    std::lock_guard lock(s.outputMutex);
    s.outputEnabled = enabled != 0;
}

extern "C" void rastrc_set_sink(RastrcSink sink, void* context) {
    State& s = state();
    std::lock_guard lock(s.outputMutex);
    s.sink = sink;
    s.sinkContext = sink ? context : nullptr;
}

extern "C" void rastrc_bump_sync(void) {
    State& s = state();
    std::lock_guard lock(s.settingsMutex);
    bumpLocked(s);
}

extern "C" int rastrc_forget_units(const void* module) {
    State& s = state();
    std::lock_guard lock(s.settingsMutex);
    size_t before = s.syncWords.size();
    if (!module) {
        s.syncWords.clear();
        s.unitRecords.clear();
        return static_cast<int>(before);
    }
    Dl_info target{};
    if (dladdr(module, &target) == 0) return 0;
    size_t kept = 0;
    for (size_t i = 0; i < s.syncWords.size(); ++i) {
        Dl_info info{};
        bool inModule = dladdr(s.syncWords[i], &info) != 0 && info.dli_fbase == target.dli_fbase;
        if (inModule) continue;
        s.syncWords[kept] = s.syncWords[i];
        s.unitRecords[kept] = s.unitRecords[i];
        ++kept;
    }
    s.syncWords.resize(kept);
    s.unitRecords.resize(kept);
    return static_cast<int>(before - kept);
}

extern "C" const TraceUnitRecord* rastrc_find_unit(const char* name) {
    if (!name) return nullptr;
    State& s = state();
    std::lock_guard lock(s.settingsMutex);
    std::string wanted = upperCase(name);
    for (const TraceUnitRecord* unit : s.unitRecords) {
        if (unit && upperCase(unitNameOf(unit)) == wanted) return unit;
    }
    return nullptr;
}

extern "C" int rastrc_describe_unit(const TraceUnitRecord* unit, char* buffer, size_t size) try {
    if (!unit) return -1;
    std::string text(unitNameOf(unit));
    for (std::string_view part :
         {counted(unit->level, unit->levelLength), counted(unit->compileDate, unit->compileDateLength),
          counted(unit->compileTime, unit->compileTimeLength)}) {
        if (part.empty()) continue;
        text += ' ';
        text += part;
    }

    BuildInfo* info = nullptr;
    if (unit->buildInfo) unit->buildInfo(&info);
    // Product and level, build number, build date and time, as far as the record has them.
    std::string build;
    if (info && info->fields && info->fieldCount > 0) {
        for (int32_t field : {17, 16, 0, 1}) {
            if (field >= info->fieldCount) continue;
            const char* value = info->fields[field];
            if (!value || !*value) continue;
            build += ' ';
            build += value;
        }
    }
    text += build.empty() ? "; no build information" : "; build" + build;

    if (buffer && size > 0) {
        size_t copied = std::min(text.size(), size - 1);
        std::memcpy(buffer, text.data(), copied);
        buffer[copied] = '\0';
    }
    return static_cast<int>(text.size());
} catch (...) {
    return -1;
}
