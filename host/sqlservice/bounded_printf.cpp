// The bounded printf and format (bounded_printf.h).
#include "host/sqlservice/bounded_printf.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "host/sqlservice/connection_guard.h"

namespace vexhost {
namespace {

constexpr std::string_view kFlags = "-+ #!0,";
// The conversions of SQLite's printf that take an argument; %% and %n take none, and any other letter
// ends the formatting there.
constexpr std::string_view kTakesArgument = "dicsuxXoEefgGzqQwp";

// Digits after `pos`, read as a number no larger than a bound past any width that is admitted.
int64_t readNumber(std::string_view format, std::size_t* pos) {
    // Digits stop counting once the value passes the bound, but the position still moves over
    // them, so that none is left to be read as the conversion letter. "2147483647" gives 214748:
    // too large to be admitted, and far from overflowing. No digits at all give 0.
    int64_t value = 0;
    while (*pos < format.size() && format[*pos] >= '0' && format[*pos] <= '9') {
        if (value <= kMaxValueLength) value = value * 10 + (format[*pos] - '0');
        ++*pos;
    }
    return value;
}

// '*' may take a negative number, whose sign affects only alignment and not the amount asked for.
// INT64_MIN has no positive counterpart, so it becomes INT64_MAX, which is refused like any other
// huge width.
int64_t magnitude(int64_t value) {
    return value < 0 ? (value == INT64_MIN ? INT64_MAX : -value) : value;
}

// The private connection on which an admitted format is handed to SQLite's printf, with one prepared
// statement per number of arguments.  Used only from inside a statement of its owner, under the
// owner's serialisation.
class Formatter {
public:
    ~Formatter() {
        for (sqlite3_stmt* stmt : statements_) sqlite3_finalize(stmt);
        sqlite3_close_v2(db_);
    }

    // Opens the connection at the first call and prepares each argument count once. The statement
    // stays the Formatter's: callers reset it and never finalize it.
    sqlite3_stmt* statement(int argc, std::string* error) {
        if (db_ == nullptr) {
            if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
                *error = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
                return nullptr;
            }
            // Widths that each pass the check can still add up: two of 40000 ask for 80000 bytes,
            // more than the 65536 a value may have.
            sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, kMaxValueLength);
        }
        if (statements_.size() <= static_cast<std::size_t>(argc))
            statements_.resize(static_cast<std::size_t>(argc) + 1);
        // A reference into the vector, so that the prepare below fills the slot itself; taken
        // after the resize, which may move the elements.
        sqlite3_stmt*& stmt = statements_[static_cast<std::size_t>(argc)];
        if (stmt == nullptr) {
            // Three arguments give "SELECT printf(?1, ?2, ?3)". The format is bound as ?1 and
            // never becomes part of the SQL.
            std::string sql = "SELECT printf(?1";
            for (int i = 2; i <= argc; ++i) sql += ", ?" + std::to_string(i);
            sql += ")";
            if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
                *error = sqlite3_errmsg(db_);
                return nullptr;
            }
        }
        return stmt;
    }

    const char* lastError() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"; }

private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

void boundedPrintf(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) return;  // NULL, as SQLite's printf gives
    const auto* format = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (format == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
    }
    // The length is asked for after the text, so that it counts the bytes of the UTF-8 form.
    std::string_view text(format, static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
    // A width of 65536 is admitted, 65537 refused.
    if (int64_t width = largestPrintfWidth(text, argc - 1, argv + 1); width > kMaxValueLength) {
        std::string message = "printf: a width or precision of " + std::to_string(width) +
                              " is beyond the limit on a value (" + std::to_string(kMaxValueLength) + ")";
        sqlite3_result_error(context, message.c_str(), -1);
        return;
    }
    auto* formatter = static_cast<std::shared_ptr<Formatter>*>(sqlite3_user_data(context))->get();
    std::string error;
    sqlite3_stmt* stmt = formatter->statement(argc, &error);
    if (stmt == nullptr) {
        sqlite3_result_error(context, error.c_str(), -1);
        return;
    }
    for (int i = 0; i < argc; ++i) sqlite3_bind_value(stmt, i + 1, argv[i]);
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        // Copies the result, which must happen before the reset below ends the row.
        sqlite3_result_value(context, sqlite3_column_value(stmt, 0));
    } else if (rc == SQLITE_TOOBIG) {
        sqlite3_result_error_toobig(context);
    } else if (rc == SQLITE_NOMEM) {
        sqlite3_result_error_nomem(context);
    } else {
        sqlite3_result_error(context, formatter->lastError(), -1);
    }
    sqlite3_reset(stmt);
    // A reset keeps the bindings; clearing them keeps the cached statement from holding the
    // arguments until its next use.
    sqlite3_clear_bindings(stmt);
}

// Gives up one function's share; the Formatter goes with the last one.
void dropFormatter(void* holder) {
    delete static_cast<std::shared_ptr<Formatter>*>(holder);
}

}  // namespace

int64_t largestPrintfWidth(std::string_view format, int argc, sqlite3_value** args) {
    // With '%*d %.*f' and the arguments 70000, 5, 2, 1.5, the first '*' takes 70000, d passes over
    // 5, the second '*' takes 2 and f passes over 1.5; the result is 70000.
    int next = 0;  // the next argument a directive takes
    auto takeInteger = [&]() -> int64_t { return next < argc ? sqlite3_value_int64(args[next++]) : 0; };
    // A directive without digits counts as 0, so -1 is left only for a format without '%'.
    int64_t largest = -1;
    std::size_t pos = 0;
    while ((pos = format.find('%', pos)) != std::string_view::npos) {
        ++pos;
        while (pos < format.size() && kFlags.find(format[pos]) != std::string_view::npos) ++pos;
        if (pos < format.size() && format[pos] == '*') {
            ++pos;
            largest = std::max(largest, magnitude(takeInteger()));
        } else {
            largest = std::max(largest, readNumber(format, &pos));
        }
        if (pos < format.size() && format[pos] == '.') {
            ++pos;
            if (pos < format.size() && format[pos] == '*') {
                ++pos;
                largest = std::max(largest, magnitude(takeInteger()));
            } else {
                largest = std::max(largest, readNumber(format, &pos));
            }
        }
        while (pos < format.size() && format[pos] == 'l') ++pos;
        if (pos >= format.size()) break;
        const char conversion = format[pos++];
        if (conversion == '%' || conversion == 'n') continue;
        if (kTakesArgument.find(conversion) == std::string_view::npos) break;
        // May run past argc; takeInteger then yields 0.
        ++next;
    }
    return largest;
}

bool installBoundedPrintf(sqlite3* db, std::string* error) {
    auto formatter = std::make_shared<Formatter>();
    constexpr std::array<const char*, 2> kNames = {"printf", "format"};
    return std::ranges::all_of(kNames, [&](const char* name) {
        // Each registration needs a holder of its own, because SQLite destroys each separately;
        // both share one Formatter.
        auto* holder = new std::shared_ptr<Formatter>(formatter);
        // On failure SQLite calls dropFormatter itself.
        if (sqlite3_create_function_v2(db, name, -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, holder,
                                       boundedPrintf, nullptr, nullptr, dropFormatter) == SQLITE_OK) {
            return true;
        }
        *error = std::string("cannot bound ") + name + ": " + sqlite3_errmsg(db);
        return false;
    });
}

}  // namespace vexhost
