// Rows from CSV (libcsv) and JSON lines (nlohmann-json), for the group tables (row_files.h).
#include "host/tools/mkdb/row_files.h"

#include <csv.h>

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "host/sqlservice/group_schema.h"
#include "host/sqlservice/sql_dialect.h"

namespace vextools {
namespace {

using vexhost::asciiUpper;

struct Finalize {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// One value of a row as the file gives it.
struct Value {
    enum class Kind { kNull, kText, kInteger, kReal } kind = Kind::kNull;
    std::string text;
    int64_t integer = 0;
    double real = 0;
};

// The rows of one table: its columns, and one prepared INSERT for each list of columns met.
class TableRows {
public:
    TableRows(sqlite3* db, vexhost::StatementClock& clock) : db_(db), clock_(clock) {}

    bool open(std::string_view table, std::string* error) {
        for (std::string_view name : vexhost::kGroupTables) {
            if (asciiUpper(table) == name) table_ = name;
        }
        if (table_.empty()) {
            *error = std::string("no group table ") + std::string(table) +
                     " (MEMBER_NODE, W9SRV_INODESTS, VEX_LGB_POOL or VEX_LGBP_CONN)";
            return false;
        }
        sqlite3_stmt* raw = nullptr;
        std::string sql = "SELECT name FROM pragma_table_info('" + table_ + "')";
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
            *error = sqlite3_errmsg(db_);
            sqlite3_finalize(raw);
            return false;
        }
        Statement list(raw);
        while (sqlite3_step(list.get()) == SQLITE_ROW) {
            columns_.push_back(asciiUpper(reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0))));
        }
        return true;
    }

    // The column a file's name stands for, in the schema's spelling; empty and `*error` when none.
    std::string column(std::string_view name, std::string* error) const {
        std::string upper = asciiUpper(name);
        for (const std::string& column : columns_) {
            if (column == upper) return column;
        }
        *error = table_ + " has no column " + std::string(name);
        return "";
    }

    bool begin(std::string* error) { return exec("BEGIN", error); }
    bool commit(std::string* error) { return exec("COMMIT", error); }
    void rollback() {
        if (sqlite3_get_autocommit(db_) == 0) (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

    // Inserts one row: `values[i]` into `columns[i]`.
    bool insert(const std::vector<std::string>& columns, const std::vector<Value>& values, std::string* error) {
        sqlite3_stmt* stmt = statementFor(columns, error);
        if (stmt == nullptr) return false;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const Value& value = values[i];
            const int index = static_cast<int>(i) + 1;
            switch (value.kind) {
                case Value::Kind::kNull:
                    sqlite3_bind_null(stmt, index);
                    break;
                case Value::Kind::kText:
                    sqlite3_bind_text(stmt, index, value.text.data(), static_cast<int>(value.text.size()),
                                      SQLITE_TRANSIENT);
                    break;
                case Value::Kind::kInteger:
                    sqlite3_bind_int64(stmt, index, value.integer);
                    break;
                case Value::Kind::kReal:
                    sqlite3_bind_double(stmt, index, value.real);
                    break;
            }
        }
        vexhost::StatementClock::Piece piece(clock_);
        int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (piece.end()) {
            *error = "statement " + clock_.stopReason();
            return false;
        }
        if (rc != SQLITE_DONE) {
            *error = sqlite3_errmsg(db_);
            return false;
        }
        return true;
    }

private:
    bool exec(const char* sql, std::string* error) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
        *error = sqlite3_errmsg(db_);
        return false;
    }

    sqlite3_stmt* statementFor(const std::vector<std::string>& columns, std::string* error) {
        std::string key;
        for (const std::string& column : columns) key += column + ",";
        Statement& stmt = statements_[key];
        if (stmt != nullptr) return stmt.get();
        std::string sql = "INSERT INTO main." + table_;
        if (columns.empty()) {
            sql += " DEFAULT VALUES";  // a row that gives no column: its values are NULL, which the checks refuse
        } else {
            std::string names;
            std::string values;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                names += (i == 0 ? "" : ", ") + vexhost::quoteIdentifier(columns[i]);
                values += (i == 0 ? "?" : ", ?");
            }
            sql += " (" + names + ") VALUES (" + values + ")";
        }
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
            *error = sqlite3_errmsg(db_);
            sqlite3_finalize(raw);
            statements_.erase(key);
            return nullptr;
        }
        stmt.reset(raw);
        return raw;
    }

    sqlite3* db_;
    vexhost::StatementClock& clock_;
    std::string table_;
    std::vector<std::string> columns_;
    std::map<std::string, Statement> statements_;
};

// The CSV reading: libcsv hands over fields and ends of records; the text is fed a line at a time, so
// that the line where each record begins is known.
class CsvRows {
public:
    CsvRows(TableRows& rows, std::string* error) : rows_(rows), error_(error) {}

    bool load(std::string_view text, const std::function<void(std::size_t)>& progress) {
        csv_parser parser{};
        if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL | CSV_EMPTY_IS_NULL) != 0) {
            *error_ = "out of memory";
            return false;
        }
        std::unique_ptr<csv_parser, void (*)(csv_parser*)> owner(&parser, csv_free);
        csv_set_space_func(&parser, [](unsigned char) { return 0; });  // blanks belong to the value
        std::size_t pos = 0;
        while (pos < text.size() && !failed_) {
            if (parser.pstate == 0) startLine_ = line_;  // between records: the next one begins on this line
            std::size_t end = text.find('\n', pos);
            end = end == std::string_view::npos ? text.size() : end + 1;
            if (csv_parse(&parser, text.data() + pos, end - pos, onField, onRecord, this) != end - pos) {
                return parseError(parser);
            }
            pos = end;
            ++line_;
            if (progress && !inRecord_) progress(pos);
        }
        if (!failed_ && csv_fini(&parser, onField, onRecord, this) != 0) {
            *error_ = "line " + std::to_string(startLine_) + ": not CSV (a quoted field without its closing quote)";
            return false;
        }
        return !failed_;
    }

private:
    static void onField(void* data, std::size_t size, void* self) {
        auto* rows = static_cast<CsvRows*>(self);
        if (!rows->inRecord_) rows->recordLine_ = rows->startLine_;
        rows->inRecord_ = true;
        if (data == nullptr) {
            rows->fields_.emplace_back();
        } else {
            rows->fields_.push_back(Value{Value::Kind::kText, std::string(static_cast<const char*>(data), size)});
        }
    }

    static void onRecord(int /*terminator*/, void* self) {
        auto* rows = static_cast<CsvRows*>(self);
        if (!rows->inRecord_) rows->recordLine_ = rows->startLine_;
        rows->record();
        rows->fields_.clear();
        rows->inRecord_ = false;
    }

    void record() {
        if (failed_) return;
        std::string why;
        if (!haveHeader_) {
            haveHeader_ = true;
            for (const Value& field : fields_) {
                std::string column = rows_.column(field.text, &why);
                if (column.empty()) return fail(why);
                for (const std::string& earlier : header_) {
                    if (earlier == column) return fail("the header names " + column + " twice");
                }
                header_.push_back(std::move(column));
            }
            return;
        }
        if (fields_.size() != header_.size()) {
            return fail(std::to_string(fields_.size()) + " fields where the header names " +
                        std::to_string(header_.size()));
        }
        if (!rows_.insert(header_, fields_, &why)) fail(why);
    }

    void fail(const std::string& why) {
        failed_ = true;
        *error_ = "line " + std::to_string(recordLine_) + ": " + why;
    }

    // A parse error is told at the line where it was found.
    bool parseError(csv_parser& parser) {
        if (!failed_)
            *error_ = "line " + std::to_string(line_) + ": not CSV (" + csv_strerror(csv_error(&parser)) + ")";
        return false;
    }

    TableRows& rows_;
    std::string* error_;
    std::size_t line_ = 1;        // of the text being fed
    std::size_t startLine_ = 1;   // where the record that the parser is in, or the next one, begins
    std::size_t recordLine_ = 1;  // where the record whose fields are being handed over began
    bool inRecord_ = false;
    bool haveHeader_ = false;
    bool failed_ = false;
    std::vector<std::string> header_;
    std::vector<Value> fields_;
};

// A JSON value as one of a row's values; false and `*why` for one that no column holds.
bool fromJson(const nlohmann::json& json, Value* value, std::string* why) {
    switch (json.type()) {
        case nlohmann::json::value_t::null:
            *value = Value{};
            return true;
        case nlohmann::json::value_t::string:
            *value = Value{Value::Kind::kText, json.get<std::string>()};
            return true;
        case nlohmann::json::value_t::number_integer:
            *value = Value{Value::Kind::kInteger, "", json.get<int64_t>()};
            return true;
        case nlohmann::json::value_t::number_unsigned:
            if (json.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
                *value = Value{Value::Kind::kInteger, "", json.get<int64_t>()};
            } else {
                *value = Value{Value::Kind::kReal, "", 0, json.get<double>()};
            }
            return true;
        case nlohmann::json::value_t::number_float:
            *value = Value{Value::Kind::kReal, "", 0, json.get<double>()};
            return true;
        default:
            *why = json.dump();
            *why += json.is_boolean() ? ": a boolean" : json.is_array() ? ": an array" : ": an object";
            *why += " where a row holds a number or text";
            return false;
    }
}

bool loadJsonLines(TableRows& rows, std::string_view text, const std::function<void(std::size_t)>& progress,
                   std::string* error) {
    std::size_t line = 1;
    std::vector<std::string> columns;
    std::vector<Value> values;
    for (std::size_t pos = 0; pos < text.size(); ++line) {
        std::size_t end = text.find('\n', pos);
        std::string_view content = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        if (content.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        auto fail = [&](const std::string& why) {
            *error = "line " + std::to_string(line) + ": " + why;
            return false;
        };
        nlohmann::json object = nlohmann::json::parse(content.begin(), content.end(), nullptr, false);
        if (object.is_discarded()) return fail("not JSON");
        if (!object.is_object()) return fail("not a JSON object");
        columns.clear();
        values.clear();
        std::string why;
        for (const auto& [name, json] : object.items()) {
            std::string column = rows.column(name, &why);
            if (column.empty()) return fail(why);
            Value value;
            if (!fromJson(json, &value, &why)) return fail(column.append(" = ").append(why));
            columns.push_back(std::move(column));
            values.push_back(std::move(value));
        }
        if (!rows.insert(columns, values, &why)) return fail(why);
        if (progress) progress(pos);
    }
    return true;
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && asciiUpper(text.substr(text.size() - suffix.size())) == asciiUpper(suffix);
}

}  // namespace

std::optional<RowFormat> rowFormatOf(std::string_view path) {
    if (endsWithNoCase(path, ".csv")) return RowFormat::kCsv;
    if (endsWithNoCase(path, ".jsonl") || endsWithNoCase(path, ".ndjson")) return RowFormat::kJsonLines;
    return std::nullopt;
}

bool loadRowText(sqlite3* db, vexhost::StatementClock& clock, std::string_view table, std::string_view text,
                 RowFormat format, std::string* error, const std::function<void(std::size_t)>& progress) {
    TableRows rows(db, clock);
    if (!rows.open(table, error) || !rows.begin(error)) return false;
    bool loaded = format == RowFormat::kCsv ? CsvRows(rows, error).load(text, progress)
                                            : loadJsonLines(rows, text, progress, error);
    if (loaded && rows.commit(error)) return true;
    rows.rollback();
    return false;
}

}  // namespace vextools
