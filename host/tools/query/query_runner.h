// Running the query tool's statements on its connection and printing what they return.
#ifndef VEX_HOST_TOOLS_QUERY_RUNNER_H
#define VEX_HOST_TOOLS_QUERY_RUNNER_H

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/tools/query/result_output.h"
#include "host/vtab/group_tables.h"

namespace vextools {

// --filter COLUMN=VALUE: the column's name as the table has it, and the value.
struct ColumnFilter {
    std::string column;
    std::string value;
};

class QueryRunner {
public:
    // Reports the requests of `tables` to itself while it lives.
    QueryRunner(sqlite3* db, vexvtab::GroupTables& tables);
    ~QueryRunner();
    QueryRunner(const QueryRunner&) = delete;
    QueryRunner& operator=(const QueryRunner&) = delete;

    // Each table's rows, WHERE the filters hold.  In the table and rows forms each table has a heading
    // and ends with the statuses of its request; in JSON the tables are the members of one object.
    // False when a request failed (its message is on stderr).
    bool runDefaultQuery(const std::vector<const vexhost::TableLayout*>& tables,
                         const std::vector<ColumnFilter>& filters, const OutputStyle& style, Output& out);
    // Every statement of `sql` in turn, each row written as it comes and the output flushed after each
    // statement; stops at the first statement that fails (its message is on stderr).
    bool runSql(const std::string& sql, const OutputStyle& style, Output& out);

    // Runs the next statements on the group opened anew (HubSession::reopen, which hands the tables'
    // callbacks on to the new tables): its connection and its tables.
    void rebind(sqlite3* db, vexvtab::GroupTables& tables);

    // Bounds each statement on the tool's connection to `limit` (zero: no bound).  A statement past it
    // is interrupted as soon as SQLite runs again: a member statement under way keeps its own deadline.
    void setTimeout(std::chrono::milliseconds limit) { timeout_ = limit; }
    // Whether a request found no member node to ask (its line is on stderr, and the run failed).
    bool sawNoMembers() const { return noMembers_; }
    // Whether a request left out a member that the node list has online, its agent not answering (its
    // line is on stderr).
    bool missedMembers() const { return missedMembers_; }
    // The rows of every statement run so far.
    std::size_t rowsReturned() const { return rowsReturned_; }

private:
    bool step(sqlite3_stmt* stmt, ResultWriter* writer, Output& out, std::size_t* rows);
    bool reportFailedRequests();

    sqlite3* db_;
    vexvtab::GroupTables* tables_;
    std::optional<vexvtab::RequestSummary> lastRequest_;
    std::vector<std::string> failures_;  // of the statement's requests, each once
    std::vector<std::string> missing_;   // the members they left out, each once
    std::chrono::milliseconds timeout_{0};
    bool utf8_ = false;  // the database keeps its text in UTF-8: a text's bytes are read as they are
    bool noMembers_ = false;
    bool missedMembers_ = false;
    std::size_t rowsReturned_ = 0;
};

// The version handler's strings and the BuildInfo record of a table's plug-in, as lines of text.
std::string describePlugin(const vexvtab::GroupTable& table);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_QUERY_RUNNER_H
