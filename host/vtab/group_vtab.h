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
// A cursor is one request on the plug-in: xFilter starts it and makes the first process call, xNext
// the next one, 62 is the end of the rows, and the request is terminated then or at xClose, whichever
// comes first.  Every scan is its own request, so a self-join runs two.  Equality constraints on
// ORIGINNODE and IDNAME are handed to the plug-in as index filters; SQLite checks every constraint
// again on the rows it receives, so the result does not depend on what the plug-in narrows.
//
// A handler status other than 0 and 62, or a statement of the plug-in that the host's SQL service
// answered with an error, ends the scan with an SQLite error that names the table and what failed.
#ifndef VEX_HOST_VTAB_GROUP_VTAB_H
#define VEX_HOST_VTAB_GROUP_VTAB_H

#include <sqlite3.h>

#include <memory>
#include <string>

#include "host/vtab/group_tables.h"

namespace vexvtab {

// Registers a module per group table on `db`.  SQLITE_OK, or an SQLite error and `*error`.
int registerGroupTables(sqlite3* db, const std::shared_ptr<GroupTables>& tables, std::string* error);

// What a handler's status means, for messages: "no view storage" for 64.
const char* handlerStatusText(int32_t status);

}  // namespace vexvtab

#endif  // VEX_HOST_VTAB_GROUP_VTAB_H
