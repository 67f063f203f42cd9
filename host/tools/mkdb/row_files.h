// Rows of one group table from a CSV file or a file of JSON lines, inserted as a script's INSERTs are:
// each row within the connection's deadline, through the value checks of the connection (row_checks.h).
//
// CSV (RFC 4180, read by libcsv): the first record names the columns, in any order and any letter case;
// every later record is one row with as many fields.  An empty unquoted field is NULL, "" is the empty
// text; blanks around a field are part of its value.  JSON lines: one object per line, its members
// naming the columns, each once in any letter case; null is NULL, a number an integer or a real as
// written, a string text; a line of blanks is skipped; a line nested deeper than a row can be is refused
// before it is parsed.  A column that a row does not give is NULL.  A byte order mark before the first
// line is skipped in both forms.
//
// A failure names the line where the record begins ("line 4: ..."); running out of memory is "out of
// memory", wherever it happens.  The rows are inserted in one transaction, which a failure rolls back.
#ifndef VEX_HOST_TOOLS_ROW_FILES_H
#define VEX_HOST_TOOLS_ROW_FILES_H

#include <sqlite3.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/sqlservice/statement_clock.h"

namespace vextools {

enum class RowFormat { kCsv, kJsonLines };

// The format a file's name ends in (.csv; .jsonl or .ndjson), in any letter case.
std::optional<RowFormat> rowFormatOf(std::string_view path);

// Inserts the rows of `text` into `table` (a group table, in any letter case) on `db`.  `progress`, when
// given, is called after each row with the offset reached.  False and `*error` at the first failure.
bool loadRowText(sqlite3* db, vexhost::StatementClock& clock, std::string_view table, std::string_view text,
                 RowFormat format, std::string* error, const std::function<void(std::size_t)>& progress = {});

// Told after each line that ends outside a record: the offset reached, and the line where the last
// record read began (its row's line, when the record was a row).
using RowProgress = std::function<void(std::size_t offset, std::size_t line)>;

// As loadRowText, telling the line of each row's record too.
bool loadRowLines(sqlite3* db, vexhost::StatementClock& clock, std::string_view table, std::string_view text,
                  RowFormat format, std::string* error, const RowProgress& progress = {});

// As loadRowLines, from `file` read a line at a time, so that a file of any length is loaded in the
// memory of its longest line.  A file that cannot be read is "line N: cannot be read: why".
bool loadRowFile(sqlite3* db, vexhost::StatementClock& clock, std::string_view table, std::FILE* file, RowFormat format,
                 std::string* error, const RowProgress& progress = {});

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_ROW_FILES_H
