// The checks of a user's rows as they are inserted: every value must reach the plug-ins as it was
// written.
//
// A member row is read by the plug-ins field by field at fixed widths: an INTEGER column as 4 bytes, a
// CHAR(n) column as n bytes.  SQLite stores what it is given, so a value that does not fit its field
// would be read as something else without a word: 5000000000 wrapped to 32 bits, 'lots' or '95%' as 0,
// 10.7 as 10, a longer name cut, NULL as 0 or blanks.  Each column of the group schema is therefore
// checked against what its field holds, by a temporary trigger on each table that runs before a row is
// stored, and a row with a value that does not fit is refused whole:
//
//   INTEGER               an integer from -2147483648 to 2147483647 (text that SQLite reads as one, such
//                         as '95', is one; 10.0 is 10)
//   CHAR(n)               UTF-8 text of at most n bytes, without a NUL byte (which every reader of the
//                         field takes for its end)
//   TIMESTAMP (CHAR(16))  exactly 16 digits
//   AT_NODE, NODE         a node name: text of 1 to 32 bytes
//
// NULL is refused in the member tables and in MEMBER_NODE, where the plug-ins read every column, and
// where the schema says NOT NULL; the node-status columns that no plug-in reads (PRODUCT, VERSION,
// HOSTADDR) may be NULL.  The refusal fails the INSERT with "TABLE.COLUMN = VALUE: why", the value in
// SQL's literal form.
#ifndef VEX_HOST_SQLSERVICE_ROW_CHECKS_H
#define VEX_HOST_SQLSERVICE_ROW_CHECKS_H

#include <sqlite3.h>

#include <string>

namespace vexhost {

// Installs the checks on the group tables of `db`'s main database (its schema already made).  False and
// `*error` when SQLite refuses.
bool installRowChecks(sqlite3* db, std::string* error);
// Removes them again; the rows stay as they were stored.
void removeRowChecks(sqlite3* db);

}  // namespace vexhost

#endif  // VEX_HOST_SQLSERVICE_ROW_CHECKS_H
