// printf() and format() whose widths and precisions are bounded before they run.
//
// SQLite's printf builds its result inside one call of the virtual machine, and goes on filling a
// width or repeating a %c after the result has passed the limit on a value: printf('%.*c', 2147483647,
// 'x') runs for seconds per directive, and neither the progress handler nor an interrupt reaches it.
// The functions installed here read the format first and refuse a width or a precision beyond
// kMaxValueLength, given in the format or taken from an argument by '*'; a format within the bound is
// then formatted by SQLite's own printf, on a private connection of the installing one, so that its
// results are SQLite's to the byte.
#ifndef VEX_HOST_SQLSERVICE_BOUNDED_PRINTF_H
#define VEX_HOST_SQLSERVICE_BOUNDED_PRINTF_H

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vexhost {

// The largest width or precision that `format` asks for, with the arguments `args` (argc of them, the
// first after the format) taken by '*'; -1 when it asks for none.
int64_t largestPrintfWidth(std::string_view format, int argc, sqlite3_value** args);

// Replaces printf and format on `db`.  False and `*error` when SQLite refuses.
bool installBoundedPrintf(sqlite3* db, std::string* error);

}  // namespace vexhost

#endif  // VEX_HOST_SQLSERVICE_BOUNDED_PRINTF_H
