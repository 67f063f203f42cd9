// The query tool's trace settings and its progress line.
//
// With --trace (or RASTRC_CLASSES), the trace library writes what the settings select, the units'
// banner lines included, to stderr or the --trace-file.  Without, the units trace ERROR only, and the
// tool writes each such message to the --trace-file, if one is given, as one line of its own
// ("vexquery: trace: ..."), with no banner; without a file, nowhere.
#ifndef VEX_HOST_TOOLS_TOOL_TRACE_H
#define VEX_HOST_TOOLS_TOOL_TRACE_H

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace vextools {

// Applies the trace options; false and `*error` for settings that do not parse or a file that cannot
// be written.  `tool` begins the lines of the quiet form.
bool setUpTrace(const std::string& settings, bool settingsGiven, const std::string& file, std::string* error,
                const char* tool = "vexquery");

// The hub's trace unit, whose settings are given as the plug-ins' units' are.
inline constexpr char kHubTraceUnit[] = "VEXHUB";

// Traces a failure of the hub's own (not a plug-in's) as an ERROR message of VEXHUB: with no trace
// settings, a line of the --trace-file when one is given.  The caller still tells the failure itself.
void traceHubError(const std::string& message);

// The progress of a request's collection on a terminal: once a request has run for a second, a line
// that names the member being asked (n of m), rewritten in place and cleared at the end of the request.
// Nothing is written when the stream is not a terminal.
class ProgressLine {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // `terminal`: whether `stream` is one (the tool passes isatty of stderr).  `now` tells the time.
    ProgressLine(std::FILE* stream, bool terminal, Clock now = &std::chrono::steady_clock::now);
    void memberAsked(const std::string& table, const std::string& node, int asked, int members);
    void requestEnded();

private:
    std::FILE* stream_;
    bool terminal_;
    Clock now_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point started_{};
};

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_TOOL_TRACE_H
