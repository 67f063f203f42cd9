// The group tables as SQLite virtual tables: each table plug-in becomes a table of the same name
// (VEXGBPPL, VEXGBPCL) on a SQLite connection, so that any SQL may use them.
//
// Usage, in a program:
//     auto tables = vexvtab::GroupTables::load(server, pluginDir, &error);
//     vexvtab::registerGroupTables(db, tables, &error);
//     SELECT c.SYSID, p.RD_HIT_PCT FROM VEXGBPCL c JOIN VEXGBPPL p USING (IDNAME, STRUCTN);
// and in the sqlite3 shell through the loadable extension (vexsqlite_extension.cpp).
//
// The tables are eponymous: they exist on the connection as soon as the module is registered, with no
// CREATE VIRTUAL TABLE.  Their columns are those of the table's row layout (table_layouts.h): CHAR(n)
// COLLATE RTRIM for the character fields, holding all n bytes with their trailing blanks, and INTEGER.
//
// A cursor reads one request on the plug-in: start, process until 62, terminate.  Within a statement
// every scan of a table with the same filters reads the same request (statement_scans.h), so a
// self-join or the inner side of a join makes one fan-out to the members, and the request is
// terminated at its end of rows or when the statement is over.  An equality on IDNAME whose value is a
// literal (other than blanks) is handed to the plug-in as its index filter, ORIGINNODE never; SQLite checks every
// constraint again on the rows it receives, so the result does not depend on what the plug-in narrows.
// The costs told to SQLite are those of reading the rows of the statement's request.
//
// A table VEXMEMBERS beside them tells how each member node fared (member_table.h).
//
// A handler status other than 0 and 62, or a statement of the plug-in that the host's SQL service
// answered with an error, ends the scan with an SQLite error that names the table and what failed.
#ifndef VEX_HOST_VTAB_GROUP_VTAB_H
#define VEX_HOST_VTAB_GROUP_VTAB_H

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

#include "host/common/status.h"
#include "host/vtab/group_tables.h"

namespace vexvtab {

// Registers a module per group table on `db`, which from then on plans without the optimizations
// of SQLite that lose rows over RTRIM columns (planner_faults.h).  When the group
// database on `db` holds a member row without an IDNAME, no IDNAME is handed to the plug-ins.
// SQLITE_OK, or an SQLite error and `*error`.
int registerGroupTables(sqlite3* db, const std::shared_ptr<GroupTables>& tables, std::string* error);

// Which group table's scan failed in the last statement on `db` (kTable, the table's name as the
// status's part, and the message the statement failed with), or success when none did: for a caller
// that must tell which table failed without reading the message.  `db` has the group tables.
vexhost::Status lastScanFailure(sqlite3* db);

// Looks at the plan of `stmt`, prepared on `db` (which has the group tables) and not yet stepped:
// when the plan is one scan of one virtual table, run once (its rows sorted or grouped at most), no
// scan will read its request again, so the requests of the statement's run keep no rows for one; else
// they keep them as always.  Whether they keep none.  For a caller whose statements may read a whole
// group, such as the query tool.  Were a second scan made all the same, it would make a request of
// its own, as a scan past the bound on kept rows does.
bool keepNoRowsForOneScan(sqlite3* db, sqlite3_stmt* stmt);

// The rowid of a group row: the same for the same bytes in every request.
std::int64_t rowIdentity(const std::string& row);

// What a handler's status means, for messages: "no view storage" for 64.
const char* handlerStatusText(int32_t status);

}  // namespace vexvtab

#endif  // VEX_HOST_VTAB_GROUP_VTAB_H
