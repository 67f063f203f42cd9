// The column reference of the group tables: what each column holds, for vexquery --describe and
// --tables (the README has the same reference).
#ifndef VEX_HOST_TOOLS_COLUMN_REFERENCE_H
#define VEX_HOST_TOOLS_COLUMN_REFERENCE_H

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace vextools {

// One line per table the tool has: its name and what a row of it is.
std::string listTables();

// The reference of `table` (VEXGBPPL, VEXGBPCL, or empty for both): each column's type, width, kind
// and description; for the status columns, the values that `db`'s group tables hold now (one request
// per table).  Empty when `table` is none of them.
std::string describeTables(sqlite3* db, std::string_view table);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_COLUMN_REFERENCE_H
