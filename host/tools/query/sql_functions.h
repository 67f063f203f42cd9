// The query tool's own SQL functions, on its connection:
//
//   vex_iso_time(TIMESTAMP)  a member's 16-character sample time CYYMMDDHHMMSSmmm as ISO-8601 UTC text
//                            ("2026-12-22T14:55:00.000Z"); NULL for NULL or for a text that is no
//                            such time (trailing blanks are dropped first)
#ifndef VEX_HOST_TOOLS_SQL_FUNCTIONS_H
#define VEX_HOST_TOOLS_SQL_FUNCTIONS_H

#include <sqlite3.h>

namespace vextools {

// SQLITE_OK, or SQLite's error.
int registerToolFunctions(sqlite3* db);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_SQL_FUNCTIONS_H
