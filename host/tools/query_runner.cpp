// Statements of the query tool, their results and the statuses of the requests behind them.
#include "host/tools/query_runner.h"

#include <cstdio>

#include "frame/entry_records.h"
#include "frame/trace_records.h"
#include "host/common/terminal_text.h"
#include "host/dataserver/host_request.h"
#include "host/rastrc/rastrc.h"
#include "host/sqlservice/sqlite_owners.h"

namespace vextools {

using vexhost::terminalSafe;
namespace {

// Runs statements on one connection and prints their results. Both query paths go through step(),
// which gathers a statement's rows in memory before any is printed. The default query builds a
// SELECT per table and adds the statuses of the request behind it, which the onRequestEnd callback
// collects in requests_ while the statement steps; runSql works through a script one statement at
// a time. Database errors become one line on standard error and a false result. describePlugin
// stands apart: it calls the plug-in directly, without SQL.
Cell cellOf(sqlite3_stmt* stmt, int column) {
    Cell cell;
    // The type is asked for before the value is read as text, since that conversion can leave the
    // reported type undefined.
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_NULL:
            return cell;
        case SQLITE_INTEGER:
            cell.kind = Cell::Kind::kInteger;
            break;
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
    const void* bytes = cell.kind == Cell::Kind::kBlob ? sqlite3_column_blob(stmt, column)
                                                       : static_cast<const void*>(sqlite3_column_text(stmt, column));
    // Asked for after the text or blob call, so that the length belongs to the form just fetched.
    int length = sqlite3_column_bytes(stmt, column);
    // An empty value leaves the text empty; the kind still tells it from NULL.
    if (bytes != nullptr && length > 0)
        cell.text.assign(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
    return cell;
}

// "start 0, process 0 x6 then 62, terminate 0"
std::string describeStatuses(const vexvtab::RequestSummary& request) {
    std::string text = "start " + std::to_string(request.startStatus) + ", process";
    if (request.processCalls == 0) {
        text += " not called";
    } else {
        // Only the last call's status is at hand, so the calls before it are counted as zeros: 7
        // calls ending in 62 give "0 x6 then 62", 7 ending in 0 give "0 x7".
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
    // The low byte of an extended code is its primary code, so every extended form of SQLITE_AUTH
    // matches too.
    if ((sqlite3_extended_errcode(db) & 0xff) == SQLITE_AUTH || message.starts_with("not authorized"))
        message += " (vexquery only reads the group database)";
    (void)std::fprintf(stderr, "vexquery: %s\n", message.c_str());
    return false;
}

std::string plural(std::size_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

QueryRunner::QueryRunner(sqlite3* db, vexvtab::GroupTables& tables) : db_(db), tables_(tables) {
    // The callback holds this object's address, so the runner must stay in place until its
    // destructor unhooks it.
    tables_.onRequestEnd = [this](const vexvtab::RequestSummary& request) { requests_.push_back(request); };
}

QueryRunner::~QueryRunner() {
    tables_.onRequestEnd = nullptr;
}

// Returns false after reporting an error, with the rows read before it left in `result`: the
// default query still prints them, runSql drops them.
bool QueryRunner::step(sqlite3_stmt* stmt, ResultSet* result) {
    int columns = sqlite3_column_count(stmt);
    for (int c = 0; c < columns; ++c) {
        const char* name = sqlite3_column_name(stmt, c);
        result->columns.emplace_back(name != nullptr ? name : "");
    }
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        auto& row = result->rows.emplace_back();
        for (int c = 0; c < columns; ++c) row.push_back(cellOf(stmt, c));
    }
    if (rc == SQLITE_DONE) return true;
    return reportDatabaseError(db_);
}

bool QueryRunner::runDefaultQuery(const std::vector<const vexhost::TableLayout*>& tables,
                                  const std::vector<ColumnFilter>& filters, const OutputStyle& style, Output& out) {
    bool ok = true;
    bool decorated = style.format == Format::kTable || style.format == Format::kRows;
    bool keyed = style.format == Format::kJson;
    OutputStyle indented = style;
    indented.indent = "  ";
    if (keyed) out.write("{");
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const char* name = tables[t]->table;
        std::string sql = std::string("SELECT * FROM ") + name;
        for (std::size_t i = 0; i < filters.size(); ++i) {
            // A column name cannot be a bound parameter, so it goes into the text, while the value
            // is bound below. Two filters on A and B give " WHERE A = ?1 AND B = ?2".
            sql += (i == 0 ? " WHERE " : " AND ") + filters[i].column + " = ?" + std::to_string(i + 1);
        }
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
            // A statement that cannot be prepared ends the whole query, unlike one that fails
            // while stepping, after which the next table is still read.
            return reportDatabaseError(db_);
        }
        vexhost::OwnedStatement stmt(raw);
        for (std::size_t i = 0; i < filters.size(); ++i) {
            const std::string& value = filters[i].value;
            sqlite3_bind_text(raw, static_cast<int>(i + 1), value.data(), static_cast<int>(value.size()),
                              SQLITE_TRANSIENT);
        }
        // Emptied for each table, so that the last entry after step() belongs to this statement
        // and not to the table before.
        requests_.clear();
        ResultSet result;
        bool ran = step(raw, &result);
        // One failed table makes the whole result false, whatever later tables do.
        ok = ran && ok;
        if (decorated) {
            out.write(std::string(name) + " (" + describeFilters(filters) + ")\n");
            printResult(out, result, indented);
            std::string statuses = requests_.empty() ? "no request" : describeStatuses(requests_.back());
            std::size_t put = requests_.empty() ? 0 : requests_.back().rowsPut;
            // The rows the request put can differ from those the statement returned: 5 and 3 read
            // "5 rows put, 3 shown", equal counts just "5 rows".
            std::string rows = put == result.rows.size()
                                   ? plural(put, "row")
                                   : plural(put, "row") + " put, " + std::to_string(result.rows.size()) + " shown";
            std::string summary = "  ";
            summary.append(statuses).append("; ").append(rows).append("\n");
            out.write(summary);
        } else if (keyed) {
            // The comma goes before each member but the first, so none trails after the last
            // table.
            out.write(std::string(t == 0 ? "\n" : ",\n") + "\"" + name + "\": " + jsonArray(result, style));
        } else {
            printResult(out, result, style);
        }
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
        // Compiles only the first statement of the text and points `tail` past it, so a later
        // statement is compiled after the earlier ones have run and sees their effect.
        if (sqlite3_prepare_v2(db_, next, -1, &raw, &tail) != SQLITE_OK) {
            return reportDatabaseError(db_);
        }
        next = tail;
        if (raw == nullptr) continue;  // blanks or a comment
        vexhost::OwnedStatement stmt(raw);
        ResultSet result;
        // Stops the script at the first failure; results already printed stay, and the failed
        // statement's partial rows are not shown.
        if (!step(raw, &result)) return false;
        // A statement without result columns prints nothing and leaves `first` alone, so no stray
        // blank line comes before the first real result.
        if (result.columns.empty()) continue;
        if (!first && style.format != Format::kJson) out.write("\n");
        printResult(out, result, style);
        first = false;
    }
    return true;
}

std::string describePlugin(const vexvtab::GroupTable& table) {
    // Empty strings to begin with, so that a pointer version() leaves unset still prints as
    // nothing.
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
    // The request above may leave no unit or no build information; the version line is then still
    // returned, with a note.
    if (info == nullptr || info->fields == nullptr) return text + "  no build information\n";
    std::string fields;
    // Bounded by the count given and by the fixed maximum, whichever is smaller. A null field
    // prints as empty, so the later ones keep their position between the bars.
    for (int32_t i = 0; i < info->fieldCount && i < vex::kBuildInfoFields; ++i) {
        fields += std::string(i == 0 ? "" : " | ") + terminalSafe(info->fields[i] != nullptr ? info->fields[i] : "");
    }
    text += "  build: " + fields + "\n";
    // The notices are optional as a whole and one by one: a null list ends the loop at once, and
    // null or empty entries are skipped.
    for (int32_t i = 0; info->notices != nullptr && i < info->noticeCount && i < vex::kBuildInfoNotices; ++i) {
        if (info->notices[i] != nullptr && *info->notices[i] != '\0')
            text += "  " + terminalSafe(info->notices[i]) + "\n";
    }
    return text;
}

}  // namespace vextools
