// Gathering a scrape from the group tables, and sharing a fan-out among the requests that wait on it.
#include "host/tools/metrics/metrics_scrape.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>

#include "host/common/plugin_facts.h"
#include "host/common/terminal_text.h"
#include "host/vtab/group_vtab.h"

namespace vextools {
namespace {

using Clock = std::chrono::steady_clock;

using vexhost::MetricRole;

// ", NULL" `count` times: the columns a part has not, so that the parts have the same number.
std::string nulls(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += ", NULL";
    return out;
}

const char* columnOf(const vexhost::TableFacts& table, MetricRole role) {
    const vexhost::ColumnFact* fact = vexhost::columnWithRole(table.columns, role);
    if (fact == nullptr) throw std::logic_error(std::string("no column of ") + table.table + " has a metric role");
    return fact->column;
}

// The labels of a table's series: its group, structure and status columns without their trailing blanks.
std::string labels(const vexhost::TableFacts& table) {
    return std::string(", rtrim(") + columnOf(table, MetricRole::kGroupLabel) + "), rtrim(" +
           columnOf(table, MetricRole::kStructureLabel) + "), rtrim(" + columnOf(table, MetricRole::kStatusLabel) + ")";
}

// The one statement of a scrape.  VEXMEMBERS comes first: reading it makes one request per group
// table, to its end, and keeps the rows for the scans of the same statement, so the two tables' parts
// read those requests again instead of asking the members twice; and a failed member is a row of
// VEXMEMBERS, where a table's own scan fails the statement.  Character columns lose their trailing
// blanks; connections are counted by SQLite.  A remote member's row has its agent's address and
// whether its last health answer was SERVING.  The first column tells the part: M, P or C.  A pool row
// has its labels, its gauges' columns and its sample time, in the order of the table's facts.
std::string scrapeSql() {
    const vexhost::TableFacts& pool = vexhost::kPoolTableFacts;
    const vexhost::TableFacts& conn = vexhost::kConnTableFacts;
    constexpr std::size_t kMemberColumns = 8;
    constexpr std::size_t kConnectionColumns = 5;
    const std::size_t width = std::max<std::size_t>(kMemberColumns, 1 + 3 + vexhost::kPoolGaugeCount + 1);
    std::string sql =
        "SELECT 'M', TABLENAME, rtrim(NODE), ASKED = 'Y' AND STATUS = 0 AND ERROR IS NULL, coalesce(ROWS, 0), "
        "coalesce(MILLISECONDS, 0), ENDPOINT, HEALTH = 'SERVING'" +
        nulls(width - kMemberColumns) + " FROM VEXMEMBERS UNION ALL SELECT 'P'" + labels(pool);
    for (const vexhost::ColumnFact& fact : pool.columns) {
        if (fact.role == MetricRole::kGauge) sql.append(", ").append(fact.column);
    }
    sql.append(", ").append(columnOf(pool, MetricRole::kSampleTime));
    sql += nulls(width - (1 + 3 + vexhost::kPoolGaugeCount + 1));
    sql.append(" FROM ").append(pool.table).append(" UNION ALL SELECT * FROM (SELECT 'C'").append(labels(conn));
    sql.append(", count(*)").append(nulls(width - kConnectionColumns)).append(" FROM ").append(conn.table);
    return sql + " GROUP BY 2, 3, 4)";
}

constexpr const char* kParts[] = {"VEXMEMBERS", vexhost::kPoolTableFacts.table, vexhost::kConnTableFacts.table};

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

// Stops the statement once the deadline has passed (between its steps).
int stopAtDeadline(void* context) {
    return static_cast<const Deadline*>(context)->passed() ? 1 : 0;
}

void addRow(sqlite3_stmt* s, ScrapeSample* sample) {
    const std::string part = text(s, 0);
    if (part == "M") {
        sample->members.push_back({text(s, 1), text(s, 2), sqlite3_column_int(s, 3) != 0, sqlite3_column_int64(s, 4),
                                   sqlite3_column_double(s, 5) / 1000.0, text(s, 6), sqlite3_column_int(s, 7) != 0});
    } else if (part == "P") {
        PoolSample& p = sample->pools.emplace_back();
        p.group = text(s, 1);
        p.structure = text(s, 2);
        p.status = text(s, 3);
        for (std::size_t i = 0; i < p.values.size(); ++i)
            p.values[i] = sqlite3_column_int64(s, static_cast<int>(4 + i));
        p.timestamp = text(s, static_cast<int>(4 + p.values.size()));
    } else {
        sample->connections.push_back({text(s, 1), text(s, 2), text(s, 3), sqlite3_column_int64(s, 4)});
    }
}

}  // namespace

ScrapeSample GroupScraper::scrape() {
    const Clock::time_point started = Clock::now();
    Deadline deadline{started + deadline_};
    ScrapeSample sample;
    // The parts ended so far: a part ends when the next one's first row comes, or at the statement's end.
    std::size_t reached = 0;
    std::string error;
    if (statement_ == nullptr) {
        sqlite3_stmt* prepared = nullptr;
        if (sqlite3_prepare_v3(db_, scrapeSql().c_str(), -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr) ==
            SQLITE_OK)
            statement_.reset(prepared);
        else
            sqlite3_finalize(prepared);
    }
    if (statement_ == nullptr) {
        error = vexhost::terminalSafe(sqlite3_errmsg(db_));
    } else {
        sqlite3_stmt* raw = statement_.get();
        sqlite3_progress_handler(db_, 1000, &stopAtDeadline, &deadline);
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
            const std::string part = text(raw, 0);
            reached = std::max<std::size_t>(reached, part == "M" ? 0 : part == "P" ? 1 : 2);
            addRow(raw, &sample);
        }
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
        if (rc == SQLITE_DONE) {
            reached = std::size(kParts);
        } else {
            error = rc == SQLITE_INTERRUPT ? "stopped at the scrape's deadline"
                                           : vexhost::terminalSafe(sqlite3_errmsg(db_));
        }
        // The statement's scans end here, their requests with them, and the next scrape starts anew.
        sqlite3_reset(raw);
    }
    // The part that failed: the group table whose scan failed, else the part being read.  The parts
    // before it ended; it and the parts after it have no series, as their rows so far are not all of them.
    std::size_t failed = reached;
    const vexhost::Status scanFailure = vexvtab::lastScanFailure(db_);
    for (std::size_t i = 1; i < std::size(kParts); ++i) {
        if (!error.empty() && scanFailure.code() == vexhost::StatusCode::kTable && scanFailure.part() == kParts[i])
            failed = i;
    }
    if (failed == 0) sample.members.clear();
    if (failed <= 1) sample.pools.clear();
    if (failed <= 2) sample.connections.clear();
    for (std::size_t i = 1; i < std::size(kParts); ++i) {
        if (i < failed) {
            sample.tables.push_back({kParts[i], true, ""});
        } else {
            sample.tables.push_back(i == failed ? TableOutcome{kParts[i], false, error}
                                                : TableOutcome{kParts[i], false, "not read", false});
        }
    }
    if (failed == 0) sample.tables.push_back({kParts[0], false, error});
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
