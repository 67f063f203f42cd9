// The scans of the group tables on one SQLite connection, grouped by the statement they serve.
//
// A statement's scans of a table that hand the plug-in the same filters read one request (a
// RequestFeed); nothing is shared between statements.  A statement is over when the last cursor of
// the connection's group tables is closed, as SQLite closes every cursor of a statement when it is
// reset or finalized.  (Two statements stepped by turns on one connection therefore share their
// requests while both hold cursors open: neither the tool nor the sqlite3 shell steps them so.)
#ifndef VEX_HOST_VTAB_STATEMENT_SCANS_H
#define VEX_HOST_VTAB_STATEMENT_SCANS_H

#include <sqlite3.h>

#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "host/common/status.h"
#include "host/vtab/group_tables.h"
#include "host/vtab/request_feed.h"

namespace vexvtab {

class StatementScans {
public:
    explicit StatementScans(std::shared_ptr<GroupTables> tables);
    ~StatementScans();
    StatementScans(const StatementScans&) = delete;
    StatementScans& operator=(const StatementScans&) = delete;

    GroupTables& tables() const { return *tables_; }

    // The first cursor opened begins a statement: the failure of the one before is forgotten.
    void cursorOpened() {
        if (cursors_ == 0) failure_ = {};
        ++cursors_;
    }
    // The last cursor closed ends the statement: its requests are terminated and forgotten.
    void cursorClosed();
    // Whether the requests of the next statement keep rows for another scan (keepNoRowsForOneScan);
    // they do again once that statement is over.
    void keepRows(bool keep) { keepRows_ = keep; }
    // The scan of a group table that failed in the statement (kTable, the table as its part), kept
    // until the next statement begins; success when none failed.
    void noteFailure(vexhost::Status failure) { failure_ = std::move(failure); }
    const vexhost::Status& failure() const { return failure_; }

    // The request for a scan of `table` with `filters`: the statement's own for these filters when it
    // can be read from its first row, or a new one.
    std::shared_ptr<RequestFeed> feedFor(const GroupTable& table, const std::vector<vexhost::QueryFilter>& filters);
    // Whether the statement has made a request on `table`.
    bool scanned(const GroupTable& table) const;
    // How each member has fared in the statement's requests on `table`, in the order first asked.
    std::vector<MemberHealth> health(const GroupTable& table) const;

private:
    std::shared_ptr<GroupTables> tables_;
    std::shared_ptr<RowBudget> budget_;
    int cursors_ = 0;
    bool keepRows_ = true;
    vexhost::Status failure_;
    std::map<std::string, std::shared_ptr<RequestFeed>> feeds_;  // by table and filters
    std::map<std::string, std::vector<MemberHealth>> retired_;   // by table: of the feeds replaced
};

// xOpen of a virtual table whose scans `scans` counts: a new `Cursor`, counted among the statement's.
template <class Cursor>
int openCountedCursor(StatementScans& scans, sqlite3_vtab_cursor** out) {
    auto* cursor = new (std::nothrow) Cursor();
    if (cursor == nullptr) return SQLITE_NOMEM;
    scans.cursorOpened();
    *out = cursor;
    return SQLITE_OK;
}

}  // namespace vexvtab

#endif  // VEX_HOST_VTAB_STATEMENT_SCANS_H
