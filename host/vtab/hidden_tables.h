// The refusal of a database that would hide a table the group tables provide.
//
// SQLite looks a name up in the connection's schemas before it looks at the eponymous virtual tables:
// a table, a view or any other object named VEXGBPPL, VEXGBPCL or VEXMEMBERS in the group database
// would answer in their place (the README's health check over VEXMEMBERS would then read the
// database's rows and pass).  The query tool and the loadable extension refuse such a database when
// they open it.
#ifndef VEX_HOST_VTAB_HIDDEN_TABLES_H
#define VEX_HOST_VTAB_HIDDEN_TABLES_H

#include <sqlite3.h>

#include <string>

namespace vexvtab {

// Whether `name` is one of the tables the group tables provide, in any letter case.
bool isProvidedTableName(const char* name);

// Checks every schema of `db` but temp (where the sqlite3 shell's extension lists the tables as
// views of their own) for an object under a provided table's name.  False and `*error` (one line,
// naming the object) when there is one or the schemas cannot be read.
bool refuseHiddenTables(sqlite3* db, std::string* error);

}  // namespace vexvtab

#endif  // VEX_HOST_VTAB_HIDDEN_TABLES_H
