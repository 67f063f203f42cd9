// The query tool's trace settings and its progress line.
//
// With --trace (or RASTRC_CLASSES), the trace library writes what the settings select, the units'
// banner lines included, to stderr or the --trace-file.  Without, the units trace ERROR only, and the
// tool writes each such message to the --trace-file, if one is given, as one line of its own
// ("vexquery: trace: ..."), with no banner; without a file, nowhere.
#ifndef VEX_HOST_TOOLS_TOOL_TRACE_H
#define VEX_HOST_TOOLS_TOOL_TRACE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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
// that names the member being asked (n of m) and the request's seconds so far, brought up to date while
// the tool waits on a plug-in call and cleared as the call returns (the tool writes its own output only
// between calls) and at the end of the request.  Nothing is written when the stream is not a terminal.
//
// The line is written by a timer of its own, so that a single slow member shows it too; the timer only
// writes for a call that has been under way since its previous tick, so that a quick succession of calls
// (a row each) never makes the line flicker.  Every method but tick() is called by the thread that makes
// the plug-in calls.
class ProgressLine {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kTick{250};

    // `terminal`: whether `stream` is one (the tool passes isatty of stderr).  `now` tells the time.
    // `tick`: how often the timer looks at the request; zero for no timer thread, the owner then calls
    // tick() itself.
    ProgressLine(std::FILE* stream, bool terminal, Clock now = &std::chrono::steady_clock::now,
                 std::chrono::milliseconds tick = kTick);
    // Stops the timer at once (it is woken, not waited for).
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void memberAsked(const std::string& table, const std::string& node, int asked, int members);
    // A plug-in call of the request begins (true) or has returned (false); the line goes as it returns.
    void pluginCall(bool begins);
    // Clears the line; a request of `table` (of any table when empty) no longer asks its members.
    void requestEnded(const std::string& table = {});
    // Writes the line when it is due: a request that has run a second has asked a member, and the
    // plug-in call under way was under way at the previous tick too.
    void tick();

private:
    void runTimer();
    void tickLocked();
    void clearLocked();

    std::FILE* stream_;
    bool terminal_;
    Clock now_;
    std::chrono::milliseconds tickEvery_;

    std::mutex mutex_;  // guards all below, and the writes of the line
    std::condition_variable wake_;
    bool stopping_ = false;
    bool asking_ = false;         // a member has been asked in the request under way
    bool inCall_ = false;         // a plug-in call is under way
    std::uint64_t call_ = 0;      // the number of the latest call begun
    std::uint64_t seenCall_ = 0;  // the call under way at the previous tick, or 0
    std::string table_;
    std::string node_;
    int asked_ = 0;
    int members_ = 0;
    std::chrono::steady_clock::time_point started_{};
    std::string shown_;  // the text on the terminal, empty when none
    std::thread timer_;  // started with the first member asked
};

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_TOOL_TRACE_H
