// How far a long load of vexmkdb has come, on a terminal: from a second after the load of an input
// began, a line "vexmkdb: loading FILE: 45% (N of M bytes)", rewritten in place at most five times a
// second and cleared when the load ends.  Nothing is written when the stream is not a terminal.
#ifndef VEX_HOST_TOOLS_LOAD_PROGRESS_H
#define VEX_HOST_TOOLS_LOAD_PROGRESS_H

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "host/common/terminal_text.h"

namespace vextools {

class LoadProgress {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    // `terminal`: whether `stream` is one (the tool passes isatty of stderr).  `now` tells the time.
    LoadProgress(std::FILE* stream, bool terminal, Now now = &Clock::now)
        : stream_(stream), terminal_(terminal), now_(std::move(now)) {}

    void begin(const std::string& name, std::size_t total) {
        name_ = vexhost::terminalSafe(name);
        total_ = total;
        started_ = now_();
        shownAt_ = started_;
    }
    // The load has reached `done` of the input's bytes.
    void at(std::size_t done) {
        if (!terminal_) return;
        const Clock::time_point now = now_();
        if (now - started_ < std::chrono::seconds(1) || (shown_ && now - shownAt_ < std::chrono::milliseconds(200))) {
            return;
        }
        shownAt_ = now;
        shown_ = true;
        const auto percent = total_ == 0 ? 100U : static_cast<unsigned>(done * 100 / total_);
        // A progress line that cannot be written is only a progress line: the load goes on.
        (void)std::fprintf(stream_, "\rvexmkdb: loading %s: %u%% (%zu of %zu bytes)\x1b[K", name_.c_str(), percent,
                           done, total_);
        (void)std::fflush(stream_);
    }
    void end() {
        if (shown_) (void)std::fprintf(stream_, "\r\x1b[K");
        shown_ = false;
    }

private:
    std::FILE* stream_;
    bool terminal_;
    Now now_;
    bool shown_ = false;
    std::string name_;
    std::size_t total_ = 0;
    Clock::time_point started_{};
    Clock::time_point shownAt_{};
};

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_LOAD_PROGRESS_H
