// Statements of the query tool, their results and the statuses of the requests behind them.
#include "host/tools/query/query_runner.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "frame/entry_records.h"
#include "frame/trace_records.h"
#include "host/common/node_rule.h"
#include "host/common/terminal_text.h"
#include "host/dataserver/host_request.h"
#include "host/dataserver/member_route.h"
#include "host/rastrc/rastrc.h"
#include "host/sqlservice/sqlite_owners.h"
#include "host/vtab/group_vtab.h"

namespace vextools {

using vexhost::terminalSafe;
namespace {

// Room for the decimal digits of any 64-bit integer and its sign.
using IntegerDigits = std::array<char, 24>;

// The column's value, read once: its type, then its bytes, which stay SQLite's until the next step.  An
// integer is read as one and written into `digits` in the decimal form SQLite's text of it has, rather
// than have SQLite make that text in a new allocation for every value.  On a UTF-8 database a text's
// bytes are read as a blob's: the same bytes, without the terminating zero that SQLite would otherwise
// add to a value that a table handed it by length, growing its buffer for every value to do so.
Cell cellOf(sqlite3_stmt* stmt, int column, IntegerDigits& digits, bool utf8) {
    // The column's value once, then what it holds, rather than the statement's column looked up for each.
    sqlite3_value* value = sqlite3_column_value(stmt, column);
    Cell cell;
    switch (sqlite3_value_type(value)) {
        case SQLITE_NULL:
            return cell;
        case SQLITE_INTEGER: {
            cell.kind = Cell::Kind::kInteger;
            const auto [end, failed] =
                std::to_chars(digits.data(), digits.data() + digits.size(), sqlite3_value_int64(value));
            (void)failed;  // 24 characters hold every 64-bit integer
            cell.text = {digits.data(), static_cast<std::size_t>(end - digits.data())};
            return cell;
        }
        case SQLITE_FLOAT:
            cell.kind = Cell::Kind::kReal;
            break;
        case SQLITE_BLOB:
            cell.kind = Cell::Kind::kBlob;
            break;
        default:
            cell.kind = Cell::Kind::kText;
            break;
    }
    const bool asBlob = cell.kind == Cell::Kind::kBlob || (cell.kind == Cell::Kind::kText && utf8);
    const void* bytes = asBlob ? sqlite3_value_blob(value) : static_cast<const void*>(sqlite3_value_text(value));
    int length = sqlite3_value_bytes(value);
    if (bytes != nullptr && length > 0) cell.text = {static_cast<const char*>(bytes), static_cast<std::size_t>(length)};
    return cell;
}

// Whether the connection keeps its text in UTF-8, as the forms write it: a text literal is held in the
// database's encoding, so its bytes tell (one for "a" in UTF-8, two in UTF-16).  The connection's
// guard admits no PRAGMA that could set the encoding, so none is asked.
bool keepsUtf8(sqlite3* db) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 'a'", -1, &raw, nullptr) != SQLITE_OK) return false;
    vexhost::OwnedStatement stmt(raw);
    if (sqlite3_step(raw) != SQLITE_ROW) return false;
    const void* bytes = sqlite3_column_blob(raw, 0);
    return bytes != nullptr && sqlite3_column_bytes(raw, 0) == 1;
}

// Interrupts the connection's statement once it has run for `limit`, from a thread of its own.
class StatementTimer {
public:
    StatementTimer(sqlite3* db, std::chrono::milliseconds limit) {
        if (limit.count() <= 0) return;
        watcher_ = std::thread([this, db, limit] {
            std::unique_lock lock(mutex_);
            if (!wake_.wait_for(lock, limit, [this] { return done_; })) {
                expired_ = true;
                sqlite3_interrupt(db);
            }
        });
    }
    ~StatementTimer() {
        if (!watcher_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        watcher_.join();
    }
    StatementTimer(const StatementTimer&) = delete;
    StatementTimer& operator=(const StatementTimer&) = delete;

    bool expired() {
        std::lock_guard lock(mutex_);
        return expired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool expired_ = false;
    std::thread watcher_;
};

std::string secondsText(std::chrono::milliseconds limit) {
    std::string text = std::to_string(static_cast<double>(limit.count()) / 1000.0);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text + " s";
}

// "start 0, process 0 x6 then 62, terminate 0"
std::string describeStatuses(const vexvtab::RequestSummary& request) {
    std::string text = "start " + std::to_string(request.startStatus) + ", process";
    if (request.processCalls == 0) {
        text += " not called";
    } else {
        int zeros = request.processCalls - (request.lastProcess != 0 ? 1 : 0);
        text += " 0 x" + std::to_string(zeros);
        if (request.lastProcess != 0) text += " then " + std::to_string(request.lastProcess);
    }
    return text + ", terminate " + std::to_string(request.terminateStatus);
}

std::string describeFilters(const std::vector<ColumnFilter>& filters) {
    if (filters.empty()) return "no filters";
    std::string text = "filters:";
    for (const ColumnFilter& filter : filters) text += " " + filter.column + "=" + terminalSafe(filter.value);
    return text;
}

// The database's last error as the tool's line on standard error; false, for the caller to return.  A
// line that cannot be written has nowhere else to go: the exit status still tells the failure.  When
// the connection's authorizer refused the statement, SQLite says only "not authorized" (while it
// prepares the statement, with SQLITE_AUTH or, for a schema change or a function, SQLITE_ERROR) or
// "authorization denied" (while it runs one, with SQLITE_AUTH): the line says why.
bool reportDatabaseError(sqlite3* db) {
    std::string message = terminalSafe(sqlite3_errmsg(db));
    if ((sqlite3_extended_errcode(db) & 0xff) == SQLITE_AUTH || message.starts_with("not authorized"))
        message += " (vexquery only reads the group database)";
    (void)std::fprintf(stderr, "vexquery: %s\n", message.c_str());
    return false;
}

std::string plural(std::size_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// "it has 2 online whose agents do not answer their health checks (NODE at ADDRESS: WHY; ...)"
std::string onlineButUnanswered(const std::vector<vexhost::RemoteNodeHealth>& nodes) {
    std::string text = "it has " + std::to_string(nodes.size()) +
                       (nodes.size() == 1 ? " online whose agent does not answer its health check ("
                                          : " online whose agents do not answer their health checks (");
    for (const vexhost::RemoteNodeHealth& node : nodes) {
        if (&node != nodes.data()) text += "; ";
        text += node.node + " at " + node.address + ": " + node.health;
    }
    return text + ")";
}

}  // namespace

QueryRunner::QueryRunner(sqlite3* db, vexvtab::GroupTables& tables) : db_(db), tables_(&tables), utf8_(keepsUtf8(db)) {
    // Only what the tool prints is kept: the last request's summary, and the failures of the statement.
    tables_->onRequestEnd = [this](const vexvtab::RequestSummary& request) {
        lastRequest_ = request;
        std::string failure = request.failure;
        // The members that the node list has online and the plug-in did not ask, their agents not
        // answering: each is said, whatever else the request did.
        const std::vector<vexhost::RemoteNodeHealth> unreachable = tables_->server().unreachableMembers();
        if (request.noMembers) {
            failure = request.table + ": the node list has no online member node (NODETYPE '" +
                      std::string(vexhost::kMemberNodeType) + "', W9ONLINE '" + std::string(vexhost::kOnlineFlag) +
                      "', ORIGINNODE beginning " + std::string(vexhost::kOriginPrefix) + ")";
            if (!unreachable.empty()) failure += ": " + onlineButUnanswered(unreachable);
            noMembers_ = true;
        } else {
            for (const vexhost::RemoteNodeHealth& node : unreachable) {
                std::string line = request.table + ": member " + node.node + " not asked: its agent at " +
                                   node.address + " does not answer its health check: " + node.health;
                if (std::ranges::find(missing_, line) == missing_.end()) missing_.push_back(std::move(line));
            }
        }
        if (!failure.empty() && std::ranges::find(failures_, failure) == failures_.end()) failures_.push_back(failure);
    };
}

QueryRunner::~QueryRunner() {
    tables_->onRequestEnd = nullptr;
}

void QueryRunner::rebind(sqlite3* db, vexvtab::GroupTables& tables) {
    db_ = db;
    tables_ = &tables;
    utf8_ = keepsUtf8(db);
}

// Runs the statement to its end, each row written as it comes.  `*rows` counts them.  The rows written
// before a failure go out before its line.
bool QueryRunner::step(sqlite3_stmt* stmt, ResultWriter* writer, Output& out, std::size_t* rows) {
    int columns = sqlite3_column_count(stmt);
    std::vector<std::string> names;
    for (int c = 0; c < columns; ++c) {
        const char* name = sqlite3_column_name(stmt, c);
        names.emplace_back(name != nullptr ? name : "");
    }
    // The header goes out with the first row, or at the end: a statement that fails before its first
    // row writes nothing.
    bool begun = false;
    auto begin = [&] {
        if (writer != nullptr && !begun) writer->begin(names);
        begun = true;
    };
    int rc = SQLITE_ROW;
    failures_.clear();
    missing_.clear();
    *rows = 0;
    // A statement that reads a group table once keeps none of its rows for another scan: a result of a
    // whole group is then held once, by the plug-in.
    (void)vexvtab::keepNoRowsForOneScan(db_, stmt);
    std::vector<Cell> cells(static_cast<std::size_t>(columns));
    std::vector<IntegerDigits> digits(static_cast<std::size_t>(columns));
    StatementTimer timer(db_, timeout_);
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        for (std::size_t c = 0; c < cells.size(); ++c) cells[c] = cellOf(stmt, static_cast<int>(c), digits[c], utf8_);
        begin();
        if (writer != nullptr) writer->row(cells);
        ++*rows;
        ++rowsReturned_;
    }
    if (rc != SQLITE_DONE) out.flush();
    if (rc != SQLITE_DONE && timer.expired()) {
        (void)std::fprintf(stderr, "vexquery: the statement ran more than %s (--timeout)\n",
                           secondsText(timeout_).c_str());
        return false;
    }
    if (rc != SQLITE_DONE) return reportDatabaseError(db_);
    sqlite3_reset(stmt);  // the statement's requests end with it
    begin();
    if (writer != nullptr) writer->end();
    return true;
}

// A request that failed under a statement that did not (one read by VEXMEMBERS, which shows its
// members' failures as rows) still fails the run, with its line.
bool QueryRunner::reportFailedRequests() {
    for (const std::string& failure : failures_)
        (void)std::fprintf(stderr, "vexquery: %s\n", terminalSafe(failure).c_str());
    for (const std::string& line : missing_) (void)std::fprintf(stderr, "vexquery: %s\n", terminalSafe(line).c_str());
    missedMembers_ = missedMembers_ || !missing_.empty();
    missing_.clear();
    return failures_.empty();
}

bool QueryRunner::runDefaultQuery(const std::vector<const vexhost::TableLayout*>& tables,
                                  const std::vector<ColumnFilter>& filters, const OutputStyle& style, Output& out) {
    bool ok = true;
    bool decorated = style.format == Format::kTable || style.format == Format::kRows;
    bool keyed = style.format == Format::kJson;
    OutputStyle shown = style;
    if (decorated) shown.indent = "  ";
    shown.nested = keyed;
    if (keyed) out.write("{");
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const char* name = tables[t]->table;
        // The values as SQL literals, so that SQLite knows them as it plans and hands an IDNAME to the
        // plug-in; %Q quotes them.
        std::string sql = std::string("SELECT * FROM ") + name;
        for (std::size_t i = 0; i < filters.size(); ++i) {
            char* literal = sqlite3_mprintf("%Q", filters[i].value.c_str());
            if (literal == nullptr) throw std::bad_alloc();
            sql += (i == 0 ? " WHERE " : " AND ") + filters[i].column + " = " + literal;
            sqlite3_free(literal);
        }
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
            return reportDatabaseError(db_);
        }
        vexhost::OwnedStatement stmt(raw);
        lastRequest_.reset();
        if (decorated) out.write(std::string(name) + " (" + describeFilters(filters) + ")\n");
        if (keyed) out.write(std::string(t == 0 ? "\n" : ",\n") + "\"" + name + "\": ");
        std::unique_ptr<ResultWriter> writer = makeResultWriter(out, shown);
        std::size_t count = 0;
        bool ran = step(raw, writer.get(), out, &count);
        ok = ran && ok;
        stmt.reset();
        if (decorated) {
            std::string statuses = lastRequest_ ? describeStatuses(*lastRequest_) : "no request";
            std::size_t put = lastRequest_ ? lastRequest_->rowsPut : 0;
            std::string rows =
                put == count ? plural(put, "row") : plural(put, "row") + " put, " + std::to_string(count) + " shown";
            std::string summary = "  ";
            summary.append(statuses).append("; ").append(rows).append("\n");
            out.write(summary);
        }
        if (ran) ok = reportFailedRequests() && ok;
        out.flush();
    }
    if (keyed) out.write("\n}\n");
    return ok;
}

bool QueryRunner::runSql(const std::string& sql, const OutputStyle& style, Output& out) {
    const char* next = sql.c_str();
    bool first = true;
    while (next != nullptr && *next != '\0') {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db_, next, -1, &raw, &tail) != SQLITE_OK) {
            return reportDatabaseError(db_);
        }
        next = tail;
        if (raw == nullptr) continue;  // blanks or a comment
        vexhost::OwnedStatement stmt(raw);
        std::unique_ptr<ResultWriter> writer;
        if (sqlite3_column_count(raw) > 0) {
            if (!first && style.format != Format::kJson) out.write("\n");
            writer = makeResultWriter(out, style);
            first = false;
        }
        std::size_t count = 0;
        bool ran = step(raw, writer.get(), out, &count);
        // What the statement wrote goes out before any line about it.
        out.flush();
        if (!ran || !reportFailedRequests()) return false;
    }
    return true;
}

std::string describePlugin(const vexvtab::GroupTable& table) {
    const char* version = "";
    const char* date = "";
    const char* time = "";
    table.plugin->version(&version, &date, &time);
    std::string text = std::string(table.layout->table) + " (" + table.layout->library + "): version " +
                       terminalSafe(version) + ", " + terminalSafe(date) + " " + terminalSafe(time) + "\n";
    // The build information is reached through the table's trace unit, which the trace library knows
    // once the plug-in has traced: a request without SQL (start and terminate) makes it do so.
    vexhost::HostRequest request(table.layout->table, {});
    table.plugin->start(request);
    table.plugin->terminate(request);
    const TraceUnitRecord* unit = rastrc_find_unit(table.layout->table);
    BuildInfo* info = nullptr;
    if (unit != nullptr && unit->buildInfo != nullptr) unit->buildInfo(&info);
    if (info == nullptr || info->fields == nullptr) return text + "  no build information\n";
    std::string fields;
    for (int32_t i = 0; i < info->fieldCount && i < vex::kBuildInfoFields; ++i) {
        fields += std::string(i == 0 ? "" : " | ") + terminalSafe(info->fields[i] != nullptr ? info->fields[i] : "");
    }
    text += "  build: " + fields + "\n";
    for (int32_t i = 0; info->notices != nullptr && i < info->noticeCount && i < vex::kBuildInfoNotices; ++i) {
        if (info->notices[i] != nullptr && *info->notices[i] != '\0')
            text += "  " + terminalSafe(info->notices[i]) + "\n";
    }
    return text;
}

}  // namespace vextools
