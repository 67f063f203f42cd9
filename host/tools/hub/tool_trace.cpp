// Trace settings and the progress line of the query tool.
#include "host/tools/hub/tool_trace.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <utility>

#include "frame/tracer.h"
#include "host/common/plugin_facts.h"
#include "host/common/terminal_text.h"
#include "host/rastrc/rastrc.h"
#include "host/vtab/quiet_trace.h"

namespace {

// The hub's own trace unit.  The hub is no plug-in: its record carries no build information.
constexpr TraceUnitRecord hubUnit() noexcept {
    return TraceUnitRecord{vex::kTraceUnitVersion,
                           0u,
                           vextools::kHubTraceUnit,
                           vex::literalLength(vextools::kHubTraceUnit),
                           __DATE__,
                           vex::literalLength(__DATE__),
                           __TIME__,
                           vex::literalLength(__TIME__),
                           "level100",
                           vex::literalLength("level100"),
                           "*",
                           1,
                           0,
                           0,
                           nullptr,
                           0};
}
constinit TraceSyncAnchor gHubSync{1, 0};
constinit const TraceUnitRecord kHubUnit = hubUnit();

}  // namespace

namespace vextools {

using vexhost::terminalSafe;

void traceHubError(const std::string& message) {
    VEX_TRACE_FUNCTION(traceRecord, kHubUnit, gHubSync, "traceHubError");
    vex::Tracer trace(traceRecord);
    VEX_TRACE(trace, vex::kTraceError, "%s", message.c_str());
}

bool setUpTrace(const std::string& settings, bool settingsGiven, const std::string& file, std::string* error,
                const char* tool) {
    bool traced = settingsGiven || vexvtab::traceSettingsInEnvironment();
    // The plug-ins' trace units: a setting for any other unit would be silently without effect.
    static const char* const kUnits[] = {
        vexhost::kPoolTableFacts.table, vexhost::kConnTableFacts.table, "VEXMSQL", "VEXMUTL", kHubTraceUnit, nullptr};
    // The environment's settings are held to the same checks as the option's: the trace library alone
    // would only warn of them, at the first trace, and trace ERROR instead.
    if (const char* environment = std::getenv("RASTRC_CLASSES"); environment != nullptr && *environment != '\0') {
        char why[512] = {};
        if (rastrc_check_settings(environment, kUnits, why, sizeof why) != 0) {
            *error = std::string("invalid RASTRC_CLASSES, ") + terminalSafe(why);
            return false;
        }
    }
    if (settingsGiven) {
        char why[512] = {};
        if (rastrc_check_settings(settings.c_str(), kUnits, why, sizeof why) != 0 ||
            rastrc_configure(settings.c_str()) != 0) {
            *error = "invalid trace settings, " + terminalSafe(why);
            return false;
        }
    }
    if (traced) {
        if (!file.empty() && rastrc_set_output_file(file.c_str()) != 0) {
            *error = "cannot write the trace file " + terminalSafe(file);
            return false;
        }
        return true;
    }
    // Without a trace file the ERROR messages go nowhere: every failure reaches the tool as a status and
    // is said in its own line.
    std::FILE* stream = nullptr;
    if (!file.empty() && (stream = std::fopen(file.c_str(), "a")) == nullptr) {
        *error = "cannot write the trace file " + terminalSafe(file);
        return false;
    }
    vexvtab::traceErrorsQuietly(tool, stream);
    return true;
}

ProgressLine::ProgressLine(std::FILE* stream, bool terminal, Clock now, std::chrono::milliseconds tick)
    : stream_(stream), terminal_(terminal), now_(std::move(now)), tickEvery_(tick) {}

ProgressLine::~ProgressLine() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (timer_.joinable()) timer_.join();
}

void ProgressLine::memberAsked(const std::string& table, const std::string& node, int asked, int members) {
    if (!terminal_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Requests may be under way together (a join's tables): the second counts from the first of them.
    const bool wasAsking = asking_;
    if (!wasAsking) started_ = now_();
    asking_ = true;
    table_ = table;
    node_ = node;
    asked_ = asked;
    members_ = members;
    if (tickEvery_.count() > 0 && !timer_.joinable()) {
        try {
            timer_ = std::thread([this] { runTimer(); });
        } catch (const std::system_error&) {
            // No thread to spare: the request goes on without its line, which is only a courtesy.
            return;
        }
    }
    // The timer sleeps until a request asks a member; while one does, a wake-up would only cost a switch.
    if (!wasAsking) wake_.notify_all();
}

void ProgressLine::pluginCall(bool begins) {
    if (!terminal_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    inCall_ = begins;
    if (begins) {
        ++call_;
        return;
    }
    clearLocked();
}

void ProgressLine::requestEnded(const std::string& table) {
    if (!terminal_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    clearLocked();
    // Another request's end leaves the line to the request it names.
    if (table.empty() || table == table_) asking_ = false;
}

void ProgressLine::tick() {
    std::lock_guard<std::mutex> lock(mutex_);
    tickLocked();
}

void ProgressLine::tickLocked() {
    const std::uint64_t underWay = inCall_ ? call_ : 0;
    const bool held = underWay != 0 && underWay == seenCall_;
    seenCall_ = underWay;
    if (!terminal_ || !asking_ || !held) return;
    const auto elapsed = now_() - started_;
    if (elapsed < std::chrono::seconds(1)) return;
    const std::string text = table_ + ": asking member " + std::to_string(asked_) + " of " + std::to_string(members_) +
                             " (" + terminalSafe(node_) + "), " +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()) + " s";
    if (text == shown_) return;
    // The line is a courtesy on a terminal: a write of it that fails changes nothing the tool reports.
    (void)std::fprintf(stream_, "\r%s\033[K", text.c_str());
    (void)std::fflush(stream_);
    shown_ = text;
}

void ProgressLine::clearLocked() {
    if (shown_.empty()) return;
    (void)std::fprintf(stream_, "\r\033[K");
    (void)std::fflush(stream_);
    shown_.clear();
}

// Ticks while a request has asked a member; otherwise sleeps until one is asked or the line goes.
void ProgressLine::runTimer() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (!asking_) {
            wake_.wait(lock, [this] { return stopping_ || asking_; });
            continue;
        }
        if (wake_.wait_for(lock, tickEvery_, [this] { return stopping_; })) break;
        tickLocked();
    }
}

}  // namespace vextools
