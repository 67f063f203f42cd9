// The output of each run of the query tool (run_output.h).
#include "host/tools/query/run_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/common/terminal_text.h"

namespace vextools {

// Sends each run's output through one buffered writer to a file version, to standard output, or to
// a memory stream held until the end. A run is begin(), writes through out(), then end();
// release() comes once after the last run. A path wins over holding, so a file run is never held.
// WatchStop turns the two signals into a flag that its wait between runs polls.
RunOutput::RunOutput(std::string path, bool hold) : path_(std::move(path)), hold_(hold && path_.empty()) {}

RunOutput::~RunOutput() {
    // The writer's destructor still hands gathered bytes to its stream, so it goes before the
    // stream is closed; the memory stream's buffer is the caller's to free, and only after the
    // close.
    out_.reset();
    if (held_ != nullptr) (void)std::fclose(held_);
    std::free(heldBytes_);
}

bool RunOutput::begin(std::string* error) {
    if (!path_.empty()) {
        out_.reset();  // it writes into the stream of the run before, which goes now
        file_.reset();
        file_.emplace();
        if (!file_->open(path_, error)) return false;
        out_ = std::make_unique<Output>(file_->stream());
        return true;
    }
    if (out_ != nullptr) return true;  // standard output, or what holds it, serves every run
    if (hold_) {
        held_ = open_memstream(&heldBytes_, &heldSize_);
        if (held_ == nullptr) {
            *error = std::string("cannot hold the output: ") + std::strerror(errno);
            return false;
        }
    }
    out_ = std::make_unique<Output>(held_ != nullptr ? held_ : stdout);
    return true;
}

bool RunOutput::terminal() const {
    if (file_) return isatty(fileno(file_->stream())) == 1;
    return isatty(STDOUT_FILENO) == 1;
}

bool RunOutput::end(bool keep, std::string* error) {
    if (!out_->finish()) {
        *error = std::string("cannot write the output: ") + std::strerror(errno);
        return false;
    }
    if (!file_) return true;
    // With `keep` false nothing is committed and the result is still true: dropping the version is
    // then no failure.
    const bool committed = !keep || file_->commit(error);
    file_.reset();  // a version not committed is removed
    return committed;
}

bool RunOutput::release(bool show, std::string* error) {
    if (held_ == nullptr) return true;
    // The buffer pointer and size can be relied on only after a flush or close, so the writer goes
    // first, then the stream, and only then are they read.
    out_.reset();
    const bool closed = std::fclose(held_) == 0;
    // Cleared even when the close failed, so that the destructor does not close the stream again.
    held_ = nullptr;
    if (!closed) {
        *error = "cannot hold the output: out of memory";
        return false;
    }
    if (!show) return true;
    Output out(stdout);
    out.write(std::string(heldBytes_, heldSize_));
    if (!out.finish()) {
        *error = std::string("cannot write the output: ") + std::strerror(errno);
        return false;
    }
    return true;
}

namespace {

volatile std::sig_atomic_t watchStopped = 0;

// Only sets a flag, as little else is allowed in a signal handler.
void onStop(int /*signal*/) {
    watchStopped = 1;
}

}  // namespace

WatchStop::WatchStop() {
    // Cleared before the handlers are in place, so a signal caught from then on is not lost.
    watchStopped = 0;
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    (void)sigaction(SIGTERM, &action, &term_);
    (void)sigaction(SIGINT, &action, &interrupt_);
}

WatchStop::~WatchStop() {
    (void)sigaction(SIGTERM, &term_, nullptr);
    (void)sigaction(SIGINT, &interrupt_, nullptr);
}

bool WatchStop::stopped() {
    return watchStopped != 0;
}

bool WatchStop::wait(double seconds) {
    // In steps, so that a stop is seen within one of them whatever the signal interrupted.
    constexpr auto kStep = std::chrono::milliseconds(50);
    const auto until =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    while (!stopped()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return true;
        // The last step is cut to what remains: a wait of 0.12 s sleeps about 50, 50 and 20 ms.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kStep, until - now));
    }
    return false;
}

std::string terminalSafeLines(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool ended = end != std::string::npos;
        if (!ended) end = text.size();
        vexhost::appendTerminalSafe(out, std::string_view(text).substr(start, end - start));
        if (ended) out += '\n';
        // Steps over the line feed; without one it passes the end and stops the loop. "a\n" gives
        // one line, not a second empty one.
        start = end + 1;
    }
    return out;
}

}  // namespace vextools
