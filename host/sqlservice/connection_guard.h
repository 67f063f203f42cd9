// What keeps a SQLite connection of the host safe from the statements and scripts it is given, all of
// which are treated as hostile: limits on what one statement may build, settings that close the ways
// out of the database, and the functions no statement may call.
//
// The limits are chosen so that no single step of the virtual machine can run long: a value is at most
// kMaxValueLength bytes and a LIKE or GLOB pattern at most kMaxPatternLength, so that the costliest
// functions (a pattern match, replace(), instr()), whose work grows with the product of their operands'
// lengths, end within some tens of milliseconds.  The group's own rows are a few hundred bytes each.
#ifndef VEX_HOST_SQLSERVICE_CONNECTION_GUARD_H
#define VEX_HOST_SQLSERVICE_CONNECTION_GUARD_H

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace vexhost {

inline constexpr int kMaxValueLength = 64 * 1024;    // a string, a blob, a row
inline constexpr int kMaxPatternLength = 256;        // a LIKE or GLOB pattern
inline constexpr int kMaxStatementLength = 1 << 20;  // the SQL text of one statement
inline constexpr int kMaxExpressionDepth = 200;
inline constexpr int kMaxCompoundSelects = 16;
// Every SQLite connection of the process together: the database of a group of a million connection
// rows takes about 170 MB, and sorting all of them as much again.
inline constexpr int64_t kDefaultHeapLimit = int64_t{1} << 30;

// Sets SQLite's hard heap limit for the whole process (bytes) and returns the one before (a negative
// `bytes` only returns it): the bounded heap's where it is in use (bounded_heap.h), else SQLite's own.  An
// allocation beyond it fails, and the statement that wanted it ends with "out of memory".  0 removes the
// limit until the next connection is opened, which sets kDefaultHeapLimit again.
int64_t setDatabaseHeapLimit(int64_t bytes);

// Applies the limits and settings above to a new connection, before any statement of the user's runs:
// no attached databases, temporary storage in memory (so that the heap limit bounds it as well),
// defensive mode, no trust in the schema's functions, no two-argument fts3_tokenizer, printf and format
// with bounded widths (bounded_printf.h), none of the planner's optimizations that lose rows over RTRIM
// columns (planner_faults.h); sets the
// process's heap limit to kDefaultHeapLimit when none is set.  False and `*error` when SQLite refuses one.
bool hardenConnection(sqlite3* db, std::string* error);

// Turns off, on `db`, the optimizations of planner_faults.h.  Their probes show, once per process, that
// SQLite honours the switch; false and `*error` when it does not.
bool planAroundFaults(sqlite3* db, std::string* error);

// Functions that no statement may call, whatever the authorizer otherwise admits: load_extension
// reaches outside the database, fts3_tokenizer hands out and takes raw addresses.
bool isForbiddenFunction(const char* name);

}  // namespace vexhost

#endif  // VEX_HOST_SQLSERVICE_CONNECTION_GUARD_H
