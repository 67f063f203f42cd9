// The query tool's SQL functions.
#include "host/tools/query/sql_functions.h"

#include <string>
#include <string_view>

#include "host/common/ascii_text.h"
#include "host/tools/metrics/metrics_text.h"

namespace vextools {
namespace {

// Turns a sample time into ISO text inside SQL: the argument is read as text, loses its trailing
// blanks and goes through memberTimeIso. NULL and unreadable times both give NULL rather than an
// error, so one bad value does not end the statement.
void isoTime(sqlite3_context* context, int /*count*/, sqlite3_value** values) {
    const unsigned char* text = sqlite3_value_text(values[0]);
    if (text == nullptr) return sqlite3_result_null(context);
    // The byte count is asked for after the text, so that it counts the UTF-8 form SQLite
    // converted to.
    const std::string_view value = vexhost::withoutTrailingBlanks(std::string_view(
        reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_value_bytes(values[0]))));
    std::optional<std::string> iso = memberTimeIso(value);
    if (!iso) return sqlite3_result_null(context);
    // SQLite copies the text (SQLITE_TRANSIENT) before the string goes.
    const std::string& result = *iso;
    sqlite3_result_text(context, result.data(), static_cast<int>(result.size()), SQLITE_TRANSIENT);
}

}  // namespace

int registerToolFunctions(sqlite3* db) {
    return sqlite3_create_function_v2(db, "vex_iso_time", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                      nullptr, &isoTime, nullptr, nullptr, nullptr);
}

}  // namespace vextools
