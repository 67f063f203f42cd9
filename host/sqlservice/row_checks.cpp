// The value checks of the rows a user loads (row_checks.h).
#include "host/sqlservice/row_checks.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "host/common/terminal_text.h"
#include "host/sqlservice/group_schema.h"
#include "host/sqlservice/sql_dialect.h"

namespace vexhost {
namespace {

constexpr int kNodeNameBytes = 32;
constexpr std::size_t kShownBytes = 64;  // of a refused value, in its message

// What a column holds, as the checking function's second argument says it.
enum Kind : int { kInteger = 'i', kChars = 'c', kTimestamp = 't', kNode = 'n' };

std::string triggerName(std::string_view table) {
    return "vex_row_check_" + std::string(table);
}

// The value in SQL's literal form, shortened when it is long.
std::string shown(sqlite3_value* value) {
    switch (sqlite3_value_type(value)) {
        case SQLITE_NULL:
            return "NULL";
        case SQLITE_BLOB:
            return "a blob of " + std::to_string(sqlite3_value_bytes(value)) + " bytes";
        case SQLITE_TEXT: {
            std::string_view text(reinterpret_cast<const char*>(sqlite3_value_text(value)),
                                  static_cast<std::size_t>(sqlite3_value_bytes(value)));
            std::string out = "'";
            for (char c : text.substr(0, kShownBytes)) {
                if (c == '\'') out += '\'';
                // The message is a C string: a NUL byte is shown as its escape rather than ending it.
                if (c == '\0') {
                    out += "\\x00";
                    continue;
                }
                out += c;
            }
            return out + (text.size() > kShownBytes ? "'..." : "'");
        }
        default:
            return reinterpret_cast<const char*>(sqlite3_value_text(value));
    }
}

// The offset of the first byte of `text` that is not part of well-formed UTF-8, or npos.
std::size_t firstNonUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = terminal_text_detail::utf8SequenceLength(text.substr(i));
        if (length == 0) return i;
        i += length;
    }
    return std::string_view::npos;
}

bool allDigits(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Why `value` does not fit a column of `kind` and `width`, or empty when it fits.
std::string misfit(int kind, int width, bool nullable, sqlite3_value* value) {
    const int type = sqlite3_value_type(value);
    if (type == SQLITE_NULL) return nullable ? "" : "no value where the row holds one";
    if (kind == kInteger) {
        if (type == SQLITE_TEXT) return "text where the field holds an integer";
        if (type == SQLITE_FLOAT) return "a fraction or a number beyond 64 bits where the field holds an integer";
        if (type == SQLITE_BLOB) return "a blob where the field holds an integer";
        sqlite3_int64 number = sqlite3_value_int64(value);
        if (number < INT32_MIN || number > INT32_MAX) return "beyond the 32-bit range of the field";
        return "";
    }
    if (type != SQLITE_TEXT) return "not text";  // a CHAR column turns numbers into text
    const int bytes = sqlite3_value_bytes(value);
    std::string_view text(reinterpret_cast<const char*>(sqlite3_value_text(value)), static_cast<std::size_t>(bytes));
    // The plug-ins and every reader after them take a field for UTF-8 text that ends at its first NUL.
    if (std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        return "a NUL byte at byte " + std::to_string(nul + 1);
    if (std::size_t bad = firstNonUtf8(text); bad != std::string_view::npos)
        return "not UTF-8 (byte " + std::to_string(bad + 1) + ")";
    if (kind == kTimestamp) return bytes == width && allDigits(text) ? "" : "not " + std::to_string(width) + " digits";
    if (kind == kNode && bytes == 0) return "an empty node name";
    if (bytes > width)
        return "too long: " + std::to_string(bytes) + " bytes where the field holds " + std::to_string(width);
    return "";
}

// What one column must hold.
struct ColumnCheck {
    std::string label;  // TABLE.COLUMN
    int kind = kChars;
    int width = 0;
    bool nullable = false;
};
using TableCheck = std::vector<ColumnCheck>;

// vex_check_TABLE(every column of the new row): NULL when each value fits its column, else an error
// naming the first that does not.  One call per row, so that the trigger adds little to each INSERT.
// SQLite calls it from C: nothing may be thrown through it.
void checkRow(sqlite3_context* context, int argc, sqlite3_value** argv) noexcept {
    const auto& columns = *static_cast<const TableCheck*>(sqlite3_user_data(context));
    try {
        for (int i = 0; i < argc && static_cast<std::size_t>(i) < columns.size(); ++i) {
            const ColumnCheck& column = columns[static_cast<std::size_t>(i)];
            std::string why = misfit(column.kind, column.width, column.nullable, argv[i]);
            if (why.empty()) continue;
            std::string message = column.label + " = " + shown(argv[i]) + ": " + why;
            sqlite3_result_error(context, message.c_str(), -1);
            return;
        }
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    }
}

void dropTableCheck(void* check) {
    delete static_cast<TableCheck*>(check);
}

struct Finalize {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};

// The checks of one table's columns, from the schema, and the trigger that calls them.
bool triggerFor(sqlite3* db, std::string_view table, TableCheck* checks, std::string* sql, std::string* error) {
    sqlite3_stmt* raw = nullptr;
    std::string query = "SELECT name, type, \"notnull\" FROM pragma_table_info('" + std::string(table) + "')";
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        *error = sqlite3_errmsg(db);
        sqlite3_finalize(raw);
        return false;
    }
    std::unique_ptr<sqlite3_stmt, Finalize> columns(raw);
    // The plug-ins read every column of a member row (a member table's first column is AT_NODE) and the
    // node of MEMBER_NODE; in the hub's other tables NULL is refused where the schema says NOT NULL.
    bool everyColumn = table == "MEMBER_NODE";
    std::string arguments;
    for (bool first = true; sqlite3_step(columns.get()) == SQLITE_ROW; first = false) {
        const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(columns.get(), 0));
        if (first && name == "AT_NODE") everyColumn = true;
        const std::string type = asciiUpper(reinterpret_cast<const char*>(sqlite3_column_text(columns.get(), 1)));
        ColumnCheck check{std::string(table) + "." + name, kChars, kNodeNameBytes,
                          !everyColumn && sqlite3_column_int(columns.get(), 2) == 0};
        if (type == "INTEGER") {
            check.kind = kInteger;
        } else if (type.starts_with("CHAR(")) {
            check.width = static_cast<int>(std::strtol(type.c_str() + 5, nullptr, 10));
            if (name == "TIMESTAMP") check.kind = kTimestamp;
        } else {
            check.kind = kNode;
        }
        checks->push_back(std::move(check));
        arguments += (arguments.empty() ? "NEW." : ", NEW.") + quoteIdentifier(name);
    }
    *sql = "CREATE TEMP TRIGGER " + triggerName(table) + " BEFORE INSERT ON main." + std::string(table) +
           " BEGIN SELECT " + triggerName(table) + "(" + arguments + "); END";
    return true;
}

}  // namespace

bool installRowChecks(sqlite3* db, std::string* error) {
    for (std::string_view table : kGroupTables) {
        auto checks = std::make_unique<TableCheck>();
        std::string sql;
        if (!triggerFor(db, table, checks.get(), &sql, error)) return false;
        const int columns = static_cast<int>(checks->size());
        // SQLite owns the checks from here on, and drops them itself when it refuses the function.
        if (sqlite3_create_function_v2(db, triggerName(table).c_str(), columns, SQLITE_UTF8 | SQLITE_INNOCUOUS,
                                       checks.release(), checkRow, nullptr, nullptr, dropTableCheck) != SQLITE_OK ||
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            *error = std::string("cannot install the value checks: ") + sqlite3_errmsg(db);
            return false;
        }
    }
    return true;
}

void removeRowChecks(sqlite3* db) {
    for (std::string_view table : kGroupTables) {
        std::string sql = "DROP TRIGGER IF EXISTS temp." + triggerName(table);
        (void)sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
}

}  // namespace vexhost
