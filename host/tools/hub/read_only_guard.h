// What makes the query tool's own connection read-only in effect, whatever SQL the user gives it.
//
// The tool's connection holds the group tables module and the group database (the file opened
// read-only, or a copy of a loaded script in memory).  It gets the host's limits and settings
// (hardenConnection: value and pattern lengths, expression depth, compound selects, no attached
// databases, temporary storage in memory under the heap limit, defensive mode, no trust in the schema)
// and an authorizer that admits only what reads.  It has no statement deadline: a scan of a group table
// runs the whole collection inside one step, and the member statements have their own deadlines on the
// server's connection.
//
// A statement the authorizer refuses fails while it is prepared, with SQLite's message ("not
// authorized", "not authorized to use function: fts3_tokenizer").
#ifndef VEX_HOST_TOOLS_READ_ONLY_GUARD_H
#define VEX_HOST_TOOLS_READ_ONLY_GUARD_H

#include <sqlite3.h>

#include <string>

namespace vextools {

// The authorizer's verdict on one action, with SQLite's arguments (`second` names the function of a
// SQLITE_FUNCTION action, `first` the pragma of a SQLITE_PRAGMA one): SQLITE_OK for a SELECT, a
// recursive WITH, a read of a column, a call of any function but those no statement may call
// (vexhost::isForbiddenFunction), or one of the pragmas that only describe (table_info, index_list,
// function_list and the like); SQLITE_DENY for everything else: writes, schema changes, ATTACH and
// DETACH, every other PRAGMA, transactions and savepoints, ANALYZE, REINDEX, and the creation of tables
// of any module.  The one UPDATE admitted, of main's schema table, is the one SQLite compiles, and never
// runs, when a virtual table declares its columns.
int readOnlyVerdict(int action, const char* first, const char* second, const char* database);

// Applies the host's limits and settings to `db` and installs the read-only authorizer.  Done after the
// group database is in place (a copy is written into the connection) and before any of the user's SQL.
// False and `*error` when SQLite refuses a limit or a setting.
bool guardToolConnection(sqlite3* db, std::string* error);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_READ_ONLY_GUARD_H
