// The statement clock: the progress handler's check of the deadline, and the watchdog.
#include "host/dataserver/statement_clock.h"

#include <system_error>

namespace vexhost {
namespace {

// How often SQLite reports progress, in virtual-machine instructions: often enough to stop within a
// fraction of a millisecond, seldom enough that reading the clock costs nothing measurable.
constexpr int kProgressPeriod = 1000;

}  // namespace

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
    std::lock_guard lock(mutex_);
    deadline_ = deadline < std::chrono::milliseconds(1) ? std::chrono::milliseconds(1) : deadline;
}

std::chrono::milliseconds StatementClock::deadline() const {
    std::lock_guard lock(mutex_);
    return deadline_;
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
    const auto now = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    ++piece_;
    running_ = true;
    interrupted_ = false;
    due_ = now + deadline_;
    interruptAt_ = due_ + deadline_ / 4;
    stoppedByProgress_ = false;
    timing_ = true;
    if (!watchdog_.joinable()) {
        try {
            watchdog_ = std::thread(&StatementClock::watch, this);
        } catch (const std::system_error&) {
            // No thread to be had: the progress handler alone keeps the deadline.
        }
    } else if (watchdogIdle_ || interruptAt_ < watchingUntil_) {
        // Idle, or waiting for a time later than this piece's (a piece under a longer deadline): the
        // watchdog must look again.
        lock.unlock();
        wake_.notify_one();
    }
}

bool StatementClock::finish() {
    timing_ = false;
    std::unique_lock lock(mutex_);
    running_ = false;
    const bool interrupted = interrupted_;
    lock.unlock();
    if (interrupted) wake_.notify_one();  // the watchdog waits for the interrupted piece to end
    return stoppedByProgress_ || interrupted;
}

void StatementClock::watch() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (!running_) {
            watchdogIdle_ = true;
            wake_.wait(lock, [&] { return quit_ || running_; });
            watchdogIdle_ = false;
            continue;
        }
        // The pieces do not wake the watchdog as they end: it looks again at the time the piece under
        // way would be overdue, or when a piece begins that is due before that.
        const uint64_t piece = piece_;
        watchingUntil_ = interruptAt_;
        auto overOrGone = [&] { return quit_ || piece_ != piece || !running_; };
        if (wake_.wait_until(lock, watchingUntil_, overOrGone)) continue;
        interrupted_ = true;
        sqlite3_interrupt(db_);
        wake_.wait(lock, overOrGone);
    }
}

}  // namespace vexhost
