// The statement clock: the progress handler's check of the deadline, and the watchdog.
#include "host/sqlservice/statement_clock.h"

#include <algorithm>
#include <ctime>
#include <system_error>

namespace vexhost {
namespace {

// How often SQLite reports progress, in virtual-machine instructions: often enough to stop within a
// fraction of a millisecond, seldom enough that reading the clock costs nothing measurable.
constexpr int kProgressPeriod = 1000;

// The shortest deadline whose pieces begin at the coarse clock's reading: two ticks (a tick is 1 to 10
// ms) are at most a fiftieth of it.
constexpr std::chrono::milliseconds kCoarseFrom{1000};

// The coarse clock's tick, or 0 when pieces cannot be timed by it: it is missing, its tick is too long,
// or its readings are not steady_clock's (time points of another epoch), which is checked once.
std::chrono::nanoseconds coarseTick() {
#ifdef CLOCK_MONOTONIC_COARSE
    static const std::chrono::nanoseconds tick = [] {
        timespec resolution{};
        timespec coarse{};
        if (clock_getres(CLOCK_MONOTONIC_COARSE, &resolution) != 0 || resolution.tv_sec != 0) {
            return std::chrono::nanoseconds(0);
        }
        const auto before = std::chrono::steady_clock::now().time_since_epoch();
        if (clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse) != 0) return std::chrono::nanoseconds(0);
        const auto after = std::chrono::steady_clock::now().time_since_epoch();
        const auto read = std::chrono::seconds(coarse.tv_sec) + std::chrono::nanoseconds(coarse.tv_nsec);
        const std::chrono::nanoseconds step(resolution.tv_nsec);
        // Same epoch: the reading lies within a tick before the two readings of steady_clock around it.
        if (read > after || read + step < before) return std::chrono::nanoseconds(0);
        return step;
    }();
    return tick;
#else
    return std::chrono::nanoseconds(0);
#endif
}

}  // namespace

// The coarse clock is a tick behind now at most, but its tick comes a little late at times (measured:
// 4.06 ms behind with a tick of 4 ms on a loaded machine): two ticks bound it.
std::chrono::nanoseconds pieceStartError(std::chrono::milliseconds deadline) {
    return deadline >= kCoarseFrom ? 2 * coarseTick() : std::chrono::nanoseconds(0);
}

std::chrono::steady_clock::time_point pieceStart(std::chrono::milliseconds deadline) {
#ifdef CLOCK_MONOTONIC_COARSE
    timespec coarse{};
    if (pieceStartError(deadline) > std::chrono::nanoseconds(0) &&
        clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse) == 0) {
        return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::seconds(coarse.tv_sec) + std::chrono::nanoseconds(coarse.tv_nsec)));
    }
#endif
    return std::chrono::steady_clock::now();
}

StatementClock::StatementClock(sqlite3* db) : db_(db) {
    sqlite3_progress_handler(db_, kProgressPeriod, &StatementClock::onProgress, this);
}

StatementClock::~StatementClock() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

void StatementClock::setDeadline(std::chrono::milliseconds deadline) {
    deadlineMs_.store(std::max<int64_t>(deadline.count(), 1), std::memory_order_release);
}

std::chrono::milliseconds StatementClock::deadline() const {
    return std::chrono::milliseconds(deadlineMs_.load(std::memory_order_acquire));
}

std::string StatementClock::stopReason() const {
    return "stopped: it ran more than " + std::to_string(deadline().count()) + " ms";
}

int StatementClock::onProgress(void* self) {
    auto* clock = static_cast<StatementClock*>(self);
    if (!clock->timing_ || std::chrono::steady_clock::now() < clock->due_) return 0;
    clock->stoppedByProgress_ = true;
    return 1;
}

bool StatementClock::Piece::end() {
    if (!ended_) {
        ended_ = true;
        stopped_ = clock_.finish();
    }
    return stopped_;
}

void StatementClock::begin() {
    const std::chrono::milliseconds deadline = this->deadline();
    const auto now = pieceStart(deadline);
    due_ = now + deadline;
    stoppedByProgress_ = false;
    timing_ = true;
    const int64_t interruptAt = (due_ + deadline / 4).time_since_epoch().count();
    interruptAt_.store(interruptAt, std::memory_order_relaxed);  // published by the store of state_
    lastPiece_ += kPieceStep;
    state_.store(lastPiece_ | kRunning);
    if (!watchdog_.joinable()) {
        try {
            watchdog_ = std::thread(&StatementClock::watch, this);
        } catch (const std::system_error&) {
            // No thread to be had: the progress handler alone keeps the deadline.
        }
    } else if (interruptAt < watchingUntil_.load()) {
        // Idle, or waiting for a time later than this piece's (a piece under a longer deadline): the
        // watchdog must look again.
        wakeWatchdog();
    }
}

bool StatementClock::finish() {
    timing_ = false;
    const bool interrupted = (state_.exchange(lastPiece_) & kInterrupted) != 0;
    // The watchdog claimed this piece: it has interrupted the connection once it lets the mutex go, and
    // waits for the piece to end.
    if (interrupted) wakeWatchdog();
    return stoppedByProgress_ || interrupted;
}

void StatementClock::wakeWatchdog() {
    // Taken and let go, so that the watchdog is either waiting or has yet to look at state_.
    { std::lock_guard lock(mutex_); }
    wake_.notify_one();
}

void StatementClock::watch() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        // The pieces do not wake the watchdog as they end: it looks again at the time the piece under
        // way would be overdue, or when a piece begins that is due before that (or any piece, while it
        // is idle).
        const uint64_t piece = state_.load();
        const bool running = (piece & kRunning) != 0;
        const int64_t until = running ? interruptAt_.load(std::memory_order_relaxed) : kIdle;
        watchingUntil_.store(until);
        // A piece that began before the store above may not have seen it: look again.
        if (state_.load() != piece) continue;
        auto gone = [&] { return quit_ || state_.load() != piece; };
        if (!running) {
            wake_.wait(lock, gone);
            continue;
        }
        const std::chrono::steady_clock::time_point at{std::chrono::steady_clock::duration(until)};
        if (wake_.wait_until(lock, at, gone)) continue;
        // Overdue: claimed (the holder's exchange decides which comes first), then interrupted before
        // the mutex is let go.
        uint64_t expected = piece;
        if (!state_.compare_exchange_strong(expected, piece | kInterrupted)) continue;
        sqlite3_interrupt(db_);
        wake_.wait(lock, [&] { return quit_ || state_.load() != (piece | kInterrupted); });
    }
}

}  // namespace vexhost
