// The deadline of the work on one SQLite connection, kept by the connection's progress handler and by a
// watchdog thread.
#ifndef VEX_HOST_SQLSERVICE_STATEMENT_CLOCK_H
#define VEX_HOST_SQLSERVICE_STATEMENT_CLOCK_H

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

namespace vexhost {

// When a piece of work under `deadline` begins, as the clock times it: now, or, under a deadline of a
// second or more, the coarse monotonic clock's reading (the same clock, kept at the last timer tick:
// a few nanoseconds to read instead of about twenty, on every step of every cursor).  That reading is at
// most two ticks (pieceStartError) before now, so a piece is timed from no later than it began: it may
// stop that much before its deadline, never after.  Where there is no coarse clock, or it does not read
// as steady_clock does, always now.
std::chrono::steady_clock::time_point pieceStart(std::chrono::milliseconds deadline);
// How far before now pieceStart may read under `deadline`: 0, or two ticks of the coarse clock.
std::chrono::nanoseconds pieceStartError(std::chrono::milliseconds deadline);

// Times the work on one connection, one piece at a time (one step of a cursor, one prepare, one
// statement of a script).  The progress handler ends a statement at its first check after the
// deadline; a watchdog thread interrupts the connection when a piece still runs a quarter of the deadline
// later, for work between those checks (parsing a statement, a long instruction).  An interrupt reaches
// every statement of the connection that steps before they have all ended, so a piece that the watchdog
// interrupted counts as stopped even if it went on to give a result.
//
// Pieces are timed by whoever holds the connection, one at a time; the clock itself may be asked for its
// deadline from anywhere.
//
// A piece costs its holder no lock: it publishes itself in two atomics (state_, interruptAt_), and the
// mutex is taken only to wake the watchdog (it is idle, or waits for a time later than the new piece's)
// and to end a piece the watchdog has claimed.  The watchdog claims an overdue piece by setting its
// interrupted bit in state_, and interrupts the connection before it lets the mutex go; the holder, which
// clears the running bit with one exchange, sees the claim and waits for the mutex, so the interrupt
// never reaches a later piece of its own sending.
class StatementClock {
public:
    static constexpr std::chrono::milliseconds kDefaultDeadline{10000};

    // Installs the clock as `db`'s progress handler; the watchdog starts with the first piece.
    explicit StatementClock(sqlite3* db);
    // Stops the watchdog.  Must go before the connection is closed.
    ~StatementClock();
    StatementClock(const StatementClock&) = delete;
    StatementClock& operator=(const StatementClock&) = delete;

    // The deadline of every later piece (at least a millisecond).
    void setDeadline(std::chrono::milliseconds deadline);
    std::chrono::milliseconds deadline() const;
    // What a stopped piece's message says: "stopped: it ran more than N ms".
    std::string stopReason() const;

    // One piece of work, timed from its construction to its end.
    class Piece {
    public:
        explicit Piece(StatementClock& clock) : clock_(clock) { clock_.begin(); }
        ~Piece() { end(); }
        Piece(const Piece&) = delete;
        Piece& operator=(const Piece&) = delete;
        // Ends the piece (once; later calls repeat the answer): true when it was stopped at its deadline.
        bool end();

    private:
        StatementClock& clock_;
        bool ended_ = false;
        bool stopped_ = false;
    };

private:
    static int onProgress(void* self);
    void begin();
    bool finish();
    void watch();
    void wakeWatchdog();

    // Sequence number, kRunning and kInterrupted bits of the piece under way (or of the last one).
    static constexpr uint64_t kRunning = 1;
    static constexpr uint64_t kInterrupted = 2;
    static constexpr uint64_t kPieceStep = 4;
    // What watchingUntil_ holds while the watchdog waits for a piece to begin.
    static constexpr int64_t kIdle = std::numeric_limits<int64_t>::max();

    sqlite3* db_;
    // Of the thread that holds the connection: the progress handler runs on it.
    bool timing_ = false;
    bool stoppedByProgress_ = false;
    std::chrono::steady_clock::time_point due_{};
    uint64_t lastPiece_ = 0;  // the sequence number of the piece last begun

    // Shared with the watchdog and with whoever asks for the deadline.  The holder stores interruptAt_
    // before state_ (release), so that a watchdog that sees a piece in state_ reads its time or a later
    // piece's.  state_ and watchingUntil_ are stored, then the other read, in one total order on both
    // sides (sequentially consistent): either a beginning piece sees what the watchdog waits for, or the
    // watchdog sees the piece before it waits.
    std::atomic<int64_t> deadlineMs_{kDefaultDeadline.count()};
    std::atomic<uint64_t> state_{0};
    std::atomic<int64_t> interruptAt_{0};    // of the piece under way, in steady_clock ticks
    std::atomic<int64_t> watchingUntil_{0};  // when the watchdog looks next, kIdle when it waits for a piece

    std::mutex mutex_;  // guards quit_, and is held by the watchdog but while it waits
    std::condition_variable wake_;
    bool quit_ = false;
    std::thread watchdog_;
};

}  // namespace vexhost

#endif  // VEX_HOST_SQLSERVICE_STATEMENT_CLOCK_H
