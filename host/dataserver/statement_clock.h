// The deadline of the work on one SQLite connection, kept by the connection's progress handler and by a
// watchdog thread.
#ifndef VEX_HOST_DATASERVER_STATEMENT_CLOCK_H
#define VEX_HOST_DATASERVER_STATEMENT_CLOCK_H

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace vexhost {

// Times the work on one connection, one piece at a time (one step of a cursor, one prepare, one
// statement of a script).  The progress handler ends a statement at its first check after the
// deadline; a watchdog thread interrupts the connection when a piece still runs a quarter of the deadline
// later, for work between those checks (parsing a statement, a long instruction).  An interrupt reaches
// every statement of the connection that steps before they have all ended, so a piece that the watchdog
// interrupted counts as stopped even if it went on to give a result.
//
// Pieces are timed by whoever holds the connection, one at a time; the clock itself may be asked for its
// deadline from anywhere.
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

    sqlite3* db_;
    // Of the thread that holds the connection: the progress handler runs on it.
    bool timing_ = false;
    bool stoppedByProgress_ = false;
    std::chrono::steady_clock::time_point due_{};

    mutable std::mutex mutex_;  // guards what follows, which the watchdog shares
    std::condition_variable wake_;
    std::chrono::milliseconds deadline_ = kDefaultDeadline;
    uint64_t piece_ = 0;  // counts the pieces begun
    bool running_ = false;
    bool interrupted_ = false;   // the watchdog interrupted the piece under way
    bool watchdogIdle_ = false;  // the watchdog waits for a piece to begin
    bool quit_ = false;
    std::chrono::steady_clock::time_point interruptAt_{};    // of the piece under way
    std::chrono::steady_clock::time_point watchingUntil_{};  // what the watchdog waits for
    std::thread watchdog_;
};

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_STATEMENT_CLOCK_H
