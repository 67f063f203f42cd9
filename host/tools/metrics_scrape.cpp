// Gathering a scrape from the group tables, and sharing a fan-out among the requests that wait on it.
#include "host/tools/metrics_scrape.h"

#include <string>

#include "host/common/terminal_text.h"

namespace vextools {
namespace {

using Clock = std::chrono::steady_clock;

struct Finalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// The statements of a scrape.  Character columns lose their trailing blanks; connections are counted
// by SQLite, so that the rows handed over stay the plug-in's own.
constexpr const char* kPoolSql =
    "SELECT rtrim(DSGROUP), rtrim(STRUCTN), rtrim(STRUCTST), RD_COUNT, RD_HIT_CNT, RD_HIT_PCT, XI_COUNT, XI_RATE, "
    "DIRENT, DATAPG, STRUCTS, CONNECT, TIMESTAMP FROM VEXGBPPL ORDER BY 1, 2";
constexpr const char* kConnectionSql =
    "SELECT rtrim(DSGROUPN), rtrim(STRUCTN), rtrim(CONSTAT), count(*) FROM VEXGBPCL GROUP BY 1, 2, 3 ORDER BY 1, 2, 3";
// How each member answered the last fan-out of each table.
constexpr const char* kMemberSql =
    "SELECT TABLENAME, rtrim(NODE), ASKED = 'Y' AND STATUS = 0 AND ERROR IS NULL, coalesce(ROWS, 0), "
    "coalesce(MILLISECONDS, 0) FROM VEXMEMBERS ORDER BY 1, 2";

std::string text(sqlite3_stmt* stmt, int column) {
    const unsigned char* value = sqlite3_column_text(stmt, column);
    int length = sqlite3_column_bytes(stmt, column);
    return value == nullptr ? std::string()
                            : std::string(reinterpret_cast<const char*>(value), static_cast<std::size_t>(length));
}

struct Deadline {
    Clock::time_point at;
    bool passed() const { return Clock::now() >= at; }
};

// Stops the tool's own statement once the deadline has passed (between its steps).
int stopAtDeadline(void* context) {
    return static_cast<const Deadline*>(context)->passed() ? 1 : 0;
}

// Runs `sql` to its end, handing each row to `row`; the outcome names the table and, on failure, why.
template <typename RowFn>
TableOutcome runTable(sqlite3* db, const char* table, const char* sql, const Deadline& deadline, RowFn row) {
    TableOutcome outcome{table, false, ""};
    if (deadline.passed()) {
        outcome.error = "the scrape's deadline passed before the statement began";
        return outcome;
    }
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        outcome.error = vexhost::terminalSafe(sqlite3_errmsg(db));
        return outcome;
    }
    Statement stmt(raw);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) row(raw);
    if (rc == SQLITE_DONE) {
        outcome.ok = true;
    } else {
        outcome.error =
            rc == SQLITE_INTERRUPT ? "stopped at the scrape's deadline" : vexhost::terminalSafe(sqlite3_errmsg(db));
    }
    return outcome;
}

}  // namespace

ScrapeSample GroupScraper::scrape() {
    const Clock::time_point started = Clock::now();
    Deadline deadline{started + deadline_};
    sqlite3_progress_handler(db_, 1000, &stopAtDeadline, &deadline);
    ScrapeSample sample;
    sample.tables.push_back(runTable(db_, "VEXGBPPL", kPoolSql, deadline, [&](sqlite3_stmt* s) {
        PoolSample& p = sample.pools.emplace_back();
        p.group = text(s, 0);
        p.structure = text(s, 1);
        p.status = text(s, 2);
        int64_t* numbers[] = {&p.reads,
                              &p.readHits,
                              &p.readHitPercent,
                              &p.crossInvalidations,
                              &p.crossInvalidationRate,
                              &p.directoryEntries,
                              &p.dataPages,
                              &p.structureSize,
                              &p.connectors};
        for (int i = 0; i < 9; ++i) *numbers[i] = sqlite3_column_int64(s, 3 + i);
        p.timestamp = text(s, 12);
    }));
    // A failed statement may have handed some rows: a table's series are all there or none are.
    if (!sample.tables.back().ok) sample.pools.clear();
    sample.tables.push_back(runTable(db_, "VEXGBPCL", kConnectionSql, deadline, [&](sqlite3_stmt* s) {
        sample.connections.push_back({text(s, 0), text(s, 1), text(s, 2), sqlite3_column_int64(s, 3)});
    }));
    if (!sample.tables.back().ok) sample.connections.clear();
    // The members' health, whatever became of the tables' statements.
    Deadline membersDeadline{Clock::time_point::max()};
    sqlite3_progress_handler(db_, 1000, &stopAtDeadline, &membersDeadline);
    TableOutcome members = runTable(db_, "VEXMEMBERS", kMemberSql, membersDeadline, [&](sqlite3_stmt* s) {
        sample.members.push_back({text(s, 0), text(s, 1), sqlite3_column_int(s, 2) != 0, sqlite3_column_int64(s, 3),
                                  sqlite3_column_double(s, 4) / 1000.0});
    });
    if (!members.ok) sample.members.clear();
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    sample.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return sample;
}

SharedScrape::Result SharedScrape::get() {
    std::unique_lock lock(mutex_);
    ++counters_.scrapes;
    if (running_) {
        // Joins the fan-out in progress: its sample is as fresh as a new one would be.
        const uint64_t waitingFor = generation_ + 1;
        done_.wait(lock, [&] { return generation_ >= waitingFor; });
        return {last_, counters_};
    }
    running_ = true;
    lock.unlock();
    std::shared_ptr<ScrapeSample> sample;
    try {
        sample = std::make_shared<ScrapeSample>(fanOut_());
    } catch (const std::exception& error) {
        sample = std::make_shared<ScrapeSample>();
        sample->tables.push_back({"scrape", false, vexhost::terminalSafe(error.what())});
    }
    lock.lock();
    ++counters_.fanouts;
    for (const TableOutcome& table : sample->tables) {
        if (!table.ok) {
            ++counters_.failures;
            break;
        }
    }
    last_ = std::move(sample);
    running_ = false;
    ++generation_;
    done_.notify_all();
    return {last_, counters_};
}

}  // namespace vextools
