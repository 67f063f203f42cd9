// The statement clock on a connection of its own: a statement without an end is stopped at its deadline
// by the progress handler, work that the progress handler does not see is stopped by the watchdog, and
// the deadline is each piece's own.  Times are bounded as a ratio to the deadline, never absolutely.
#include "host/sqlservice/statement_clock.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kDeadline{100};

class StatementClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
        db_.reset(raw);
        // One call of sleep_ms() is one instruction of the virtual machine that runs as long as it is told.
        sqlite3_create_function(
            db_.get(), "sleep_ms", 1, SQLITE_UTF8, nullptr,
            [](sqlite3_context* context, int, sqlite3_value** args) {
                std::this_thread::sleep_for(milliseconds(sqlite3_value_int(args[0])));
                sqlite3_result_int(context, 1);
            },
            nullptr, nullptr);
        clock_ = std::make_unique<vexhost::StatementClock>(db_.get());
        clock_->setDeadline(kDeadline);
    }
    void TearDown() override { clock_.reset(); }

    struct Stepped {
        int rc = 0;
        bool stopped = false;
        int rows = 0;
        milliseconds took{};
    };
    // Steps `sql` as one timed piece until it ends or fails.
    Stepped stepOnce(const std::string& sql) {
        sqlite3_stmt* raw = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db_.get());
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
        Stepped out;
        const auto started = Clock::now();
        {
            vexhost::StatementClock::Piece piece(*clock_);
            while ((out.rc = sqlite3_step(stmt.get())) == SQLITE_ROW) ++out.rows;
            out.stopped = piece.end();
        }
        out.took = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
        return out;
    }

    struct CloseDb {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, CloseDb> db_;
    std::unique_ptr<vexhost::StatementClock> clock_;
};

// An endless statement ends at its deadline, within a quarter more; the connection then runs the next
// statement as if nothing had happened.
TEST_F(StatementClockTest, EndlessStatementStopsAtItsDeadline) {
    Stepped endless =
        stepOnce("WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C) SELECT COUNT(*) FROM C");
    EXPECT_EQ(endless.rc, SQLITE_INTERRUPT);
    EXPECT_TRUE(endless.stopped);
    EXPECT_GE(endless.took, kDeadline);
    EXPECT_LE(endless.took, kDeadline * 5 / 4 + milliseconds(50)) << endless.took.count() << " ms";
    EXPECT_EQ(clock_->stopReason(), "stopped: it ran more than 100 ms");

    Stepped next = stepOnce("SELECT 1");
    EXPECT_EQ(next.rc, SQLITE_DONE);
    EXPECT_FALSE(next.stopped);
    EXPECT_EQ(next.rows, 1);
}

// One instruction that runs past the deadline is not seen by the progress handler; the watchdog
// interrupts the connection, the rows after it are not read, and the piece counts as stopped.
TEST_F(StatementClockTest, WatchdogStopsWorkInsideOneInstruction) {
    Stepped slow = stepOnce(
        "WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C WHERE X < 5) SELECT sleep_ms(150) FROM C");
    EXPECT_TRUE(slow.stopped);
    EXPECT_EQ(slow.rc, SQLITE_INTERRUPT);
    EXPECT_LT(slow.rows, 5);
    EXPECT_LE(slow.took, milliseconds(150) * 3) << slow.took.count() << " ms";

    Stepped next = stepOnce("SELECT sleep_ms(1)");
    EXPECT_EQ(next.rc, SQLITE_DONE);
    EXPECT_FALSE(next.stopped);
}

// A watchdog with nothing to watch waits for the next piece; that piece is watched as the first was.
TEST_F(StatementClockTest, IdleWatchdogWatchesTheNextPiece) {
    EXPECT_FALSE(stepOnce("SELECT sleep_ms(1)").stopped);
    std::this_thread::sleep_for(kDeadline * 2);  // past the time the watchdog looks again and finds no piece
    Stepped slow = stepOnce(
        "WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C WHERE X < 5) SELECT sleep_ms(150) FROM C");
    EXPECT_TRUE(slow.stopped);
    EXPECT_EQ(slow.rc, SQLITE_INTERRUPT);
    EXPECT_LE(slow.took, milliseconds(150) * 3) << slow.took.count() << " ms";
}

// A shorter deadline holds from the next piece on, even while the watchdog still waits for the end of
// one begun under a longer deadline.
TEST_F(StatementClockTest, ShorterDeadlineHoldsAtTheNextPiece) {
    clock_->setDeadline(milliseconds(20000));
    EXPECT_FALSE(stepOnce("SELECT sleep_ms(1)").stopped);
    clock_->setDeadline(kDeadline);
    Stepped slow = stepOnce(
        "WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C WHERE X < 5) SELECT sleep_ms(150) FROM C");
    EXPECT_TRUE(slow.stopped);
    EXPECT_LE(slow.took, milliseconds(150) * 3) << slow.took.count() << " ms";
}

// The deadline is each piece's: many short pieces run to their end however long they take together, a
// piece that is itself too long is stopped every time, and a longer deadline lets it end.
TEST_F(StatementClockTest, DeadlineIsEachPiecesOwn) {
    sqlite3_stmt* raw = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_.get(),
                                 "WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C WHERE X < 12) "
                                 "SELECT sleep_ms(10) FROM C",
                                 -1, &raw, nullptr),
              SQLITE_OK);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> rows(raw, sqlite3_finalize);
    const auto started = Clock::now();
    int fetched = 0;
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) {
        vexhost::StatementClock::Piece piece(*clock_);
        rc = sqlite3_step(rows.get());
        EXPECT_FALSE(piece.end()) << "row " << fetched;
        if (rc == SQLITE_ROW) ++fetched;
    }
    EXPECT_EQ(rc, SQLITE_DONE);
    EXPECT_EQ(fetched, 12);
    EXPECT_GT(Clock::now() - started, kDeadline) << "the pieces together ran longer than one deadline";

    const std::string count =
        "WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C WHERE X < 5) "
        "SELECT sleep_ms(40) FROM C";
    for (int run = 0; run < 2; ++run) EXPECT_TRUE(stepOnce(count).stopped) << "run " << run;
    clock_->setDeadline(milliseconds(2000));
    Stepped ends = stepOnce(count);
    EXPECT_FALSE(ends.stopped);
    EXPECT_EQ(ends.rc, SQLITE_DONE);
    EXPECT_EQ(ends.rows, 5);
}

// A piece is timed from no later than it began (so that no piece runs past its deadline), and from no
// earlier than the error its deadline allows: none under a short deadline, two ticks of the coarse clock
// under one of a second or more.  The coarse clock is kept by the timer tick, which a starved machine
// may hand out late: that bound is asked of nearly every reading, the others of every one.
TEST(PieceStartTest, APieceIsTimedFromNoLaterThanItBeganAndAtMostTheAllowedErrorBefore) {
    using std::chrono::nanoseconds;
    EXPECT_EQ(vexhost::pieceStartError(milliseconds(1)), nanoseconds(0));
    EXPECT_EQ(vexhost::pieceStartError(milliseconds(999)), nanoseconds(0));
    EXPECT_LE(vexhost::pieceStartError(milliseconds(1000)), milliseconds(20));
    EXPECT_EQ(vexhost::pieceStartError(milliseconds(1000)), vexhost::pieceStartError(milliseconds(60000)));
    constexpr int kReadings = 20000;
    for (milliseconds deadline : {milliseconds(1), milliseconds(999), milliseconds(1000), milliseconds(10000)}) {
        SCOPED_TRACE(deadline.count());
        const nanoseconds error = vexhost::pieceStartError(deadline);
        int late = 0;
        int early = 0;
        for (int i = 0; i < kReadings; ++i) {
            const Clock::time_point before = Clock::now();
            const Clock::time_point start = vexhost::pieceStart(deadline);
            const Clock::time_point after = Clock::now();
            if (start > after) ++late;
            if (start + error < before) ++early;
        }
        EXPECT_EQ(late, 0);
        if (error == nanoseconds(0)) {
            EXPECT_EQ(early, 0);
        } else {
            EXPECT_LE(early, kReadings / 1000);
        }
    }
}

}  // namespace
