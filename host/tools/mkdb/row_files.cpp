// Rows from CSV (libcsv) and JSON lines (nlohmann-json), for the group tables (row_files.h).
#include "host/tools/mkdb/row_files.h"

#include <csv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "host/sqlservice/group_schema.h"
#include "host/sqlservice/sql_dialect.h"

namespace vextools {
namespace {

using vexhost::asciiUpper;

constexpr std::size_t kShownBytes = 64;  // of a refused value, in its message
// How deep a JSON line may nest: a row is one object of scalars, so anything deeper is refused before
// it is parsed (a parser and the text of a refusal would recurse once a level).
constexpr int kMaxJsonDepth = 16;
constexpr std::string_view kBom = "\xEF\xBB\xBF";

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
        std::string sql = "SELECT name, type FROM pragma_table_info('" + table_ + "')";
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
            *error = sqlite3_errmsg(db_);
            sqlite3_finalize(raw);
            return false;
        }
        Statement list(raw);
        while (sqlite3_step(list.get()) == SQLITE_ROW) {
            columns_.push_back(asciiUpper(reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0))));
            types_.push_back(asciiUpper(reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 1))));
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
            int rc = SQLITE_OK;
            switch (value.kind) {
                case Value::Kind::kNull:
                    rc = sqlite3_bind_null(stmt, index);
                    break;
                case Value::Kind::kText:
                    // A value past SQLite's bound on one value is refused here: unbound, it would be NULL.
                    rc = value.text.size() > static_cast<std::size_t>(INT32_MAX)
                             ? SQLITE_TOOBIG
                             : sqlite3_bind_text(stmt, index, value.text.data(), static_cast<int>(value.text.size()),
                                                 SQLITE_TRANSIENT);
                    break;
                case Value::Kind::kInteger:
                    rc = sqlite3_bind_int64(stmt, index, value.integer);
                    break;
                case Value::Kind::kReal:
                    rc = sqlite3_bind_double(stmt, index, value.real);
                    break;
            }
            if (rc != SQLITE_OK) {
                sqlite3_clear_bindings(stmt);
                *error = refusedValue(columns[i], value, rc);
                return false;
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
    // Why a value that could not be bound is refused, as the value checks would say it.
    std::string refusedValue(const std::string& column, const Value& value, int rc) const {
        std::string field;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (columns_[i] == column) field = types_[i];
        }
        std::string message = table_ + "." + column;
        if (rc != SQLITE_TOOBIG) return message + ": " + sqlite3_errstr(rc);
        std::string shown = "'";
        for (char c : std::string_view(value.text).substr(0, kShownBytes)) {
            if (c == '\'') shown += '\'';
            shown += c == '\0' ? std::string("\\x00") : std::string(1, c);
        }
        message += " = " + shown + "'...: ";
        if (field == "INTEGER") return message + "text where the field holds an integer";
        const std::string width = field.starts_with("CHAR(") ? field.substr(5, field.find(')') - 5) : "32";
        return message + "too long: " + std::to_string(value.text.size()) + " bytes where the field holds " + width;
    }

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
    std::vector<std::string> types_;  // of each column, as the schema declares it
    std::map<std::string, Statement> statements_;
};

// The lines of a text, or of a file read a line at a time: each with its line feed (the last one may
// have none), valid until the next one is asked for.
class LineSource {
public:
    virtual ~LineSource() = default;
    // The next line; false at the end, or when the file could not be read (`error()` then says why).
    virtual bool next(std::string_view* line) = 0;
    virtual const std::string& error() const = 0;
};

class TextLines : public LineSource {
public:
    explicit TextLines(std::string_view text) : text_(text) {}
    bool next(std::string_view* line) override {
        if (text_.empty()) return false;
        const std::size_t end = text_.find('\n');
        const std::size_t length = end == std::string_view::npos ? text_.size() : end + 1;
        *line = text_.substr(0, length);
        text_.remove_prefix(length);
        return true;
    }
    const std::string& error() const override { return error_; }

private:
    std::string_view text_;
    std::string error_;  // a text is always read
};

// A file's lines through getline, which keeps only the longest line met: a file of any length is read
// in the memory of its longest line.
class FileLines : public LineSource {
public:
    explicit FileLines(std::FILE* file) : file_(file) {}
    ~FileLines() override { std::free(buffer_); }
    FileLines(const FileLines&) = delete;
    FileLines& operator=(const FileLines&) = delete;

    bool next(std::string_view* line) override {
        errno = 0;
        const ssize_t length = getline(&buffer_, &capacity_, file_);
        if (length < 0) {
            if (errno == ENOMEM) {
                error_ = "out of memory";
            } else if (std::ferror(file_) != 0) {
                error_ = std::string("cannot be read: ") + std::strerror(errno != 0 ? errno : EIO);
            }
            return false;
        }
        *line = std::string_view(buffer_, static_cast<std::size_t>(length));
        return true;
    }
    const std::string& error() const override { return error_; }

private:
    std::FILE* file_;
    char* buffer_ = nullptr;
    std::size_t capacity_ = 0;
    std::string error_;
};

// The lines of a source with a byte order mark before the first one left out; the offsets told stay
// those of the whole source.
class LinesWithoutBom : public LineSource {
public:
    explicit LinesWithoutBom(LineSource& lines) : lines_(lines) {}
    bool next(std::string_view* line) override {
        if (!lines_.next(line)) return false;
        if (first_ && line->starts_with(kBom)) {
            line->remove_prefix(kBom.size());
            skipped_ = kBom.size();
        }
        first_ = false;
        return true;
    }
    const std::string& error() const override { return lines_.error(); }
    std::size_t skipped() const { return skipped_; }

private:
    LineSource& lines_;
    bool first_ = true;
    std::size_t skipped_ = 0;
};

// The CSV reading: libcsv hands over fields and ends of records; the text is fed a line at a time, so
// that the line where each record begins is known.
class CsvRows {
public:
    CsvRows(TableRows& rows, std::string* error) : rows_(rows), error_(error) {}

    bool load(LineSource& lines, const RowProgress& progress) {
        csv_parser parser{};
        if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL | CSV_EMPTY_IS_NULL) != 0) {
            *error_ = "out of memory";
            return false;
        }
        std::unique_ptr<csv_parser, void (*)(csv_parser*)> owner(&parser, csv_free);
        csv_set_space_func(&parser, [](unsigned char) { return 0; });  // blanks belong to the value
        std::size_t pos = 0;
        std::string_view chunk;
        while (!failed_ && lines.next(&chunk)) {
            if (parser.pstate == 0) startLine_ = line_;  // between records: the next one begins on this line
            if (csv_parse(&parser, chunk.data(), chunk.size(), onField, onRecord, this) != chunk.size()) {
                return parseError(parser);
            }
            pos += chunk.size();
            ++line_;
            if (progress && !inRecord_) progress(pos, recordLine_);
        }
        if (!failed_ && !lines.error().empty()) {
            *error_ = "line " + std::to_string(line_) + ": " + lines.error();
            return false;
        }
        if (!failed_ && csv_fini(&parser, onField, onRecord, this) != 0) {
            *error_ = "line " + std::to_string(startLine_) + ": not CSV (a quoted field without its closing quote)";
            return false;
        }
        // A last record without its line end is read only now.
        if (!failed_ && progress) progress(pos, recordLine_);
        return !failed_;
    }

private:
    // libcsv calls these from C: nothing may be thrown through it, so running out of memory here is a
    // failure like any other.
    static void onField(void* data, std::size_t size, void* self) {
        auto* rows = static_cast<CsvRows*>(self);
        if (!rows->inRecord_) rows->recordLine_ = rows->startLine_;
        rows->inRecord_ = true;
        if (rows->failed_) return;
        try {
            if (data == nullptr) {
                rows->fields_.emplace_back();
            } else {
                rows->fields_.push_back(Value{Value::Kind::kText, std::string(static_cast<const char*>(data), size)});
            }
        } catch (const std::bad_alloc&) {
            rows->fail("out of memory");
        }
    }

    static void onRecord(int /*terminator*/, void* self) {
        auto* rows = static_cast<CsvRows*>(self);
        if (!rows->inRecord_) rows->recordLine_ = rows->startLine_;
        try {
            rows->record();
        } catch (const std::bad_alloc&) {
            rows->fail("out of memory");
        }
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

    // A parse error is told at the line where it was found; libcsv's own lack of memory is no fault
    // of the file's.
    bool parseError(csv_parser& parser) {
        if (failed_) return false;
        const int why = csv_error(&parser);
        *error_ =
            "line " + std::to_string(line_) + ": " +
            (why == CSV_ENOMEM ? std::string("out of memory") : std::string("not CSV (") + csv_strerror(why) + ")");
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

// How deep the JSON text nests its arrays and objects, counted without parsing (so without recursing)
// and stopping once past `bound`.
int jsonDepth(std::string_view text, int bound) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size() && deepest <= bound; ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// One JSON line as a row's columns and values, taken as the parser meets them: no tree is built, as a
// tree allocates again when it is destroyed, where running out of memory would end the program.  The
// whole line is read before any of its faults is told, so that a line that is not JSON is said to be
// that first; then the first fault met.
class JsonRow : public nlohmann::json_sax<nlohmann::json> {
public:
    JsonRow(const TableRows& rows, std::vector<std::string>& columns, std::vector<Value>& values)
        : rows_(rows), columns_(columns), values_(values) {}

    bool notJson() const { return notJson_; }
    bool notObject() const { return notObject_; }
    // The first fault of a line that is a JSON object, or empty.
    const std::string& why() const { return why_; }
    // The member whose value is neither null, a number nor text (its text is made from a tree of the
    // line, which is then known to be shallow), or empty.
    const std::string& misfit() const { return misfit_; }

    bool null() override { return scalar(Value{}); }
    bool boolean(bool /*value*/) override {
        if (depth_ == 0) notObject_ = true;
        return nested(1);
    }
    bool number_integer(number_integer_t value) override { return scalar(Value{Value::Kind::kInteger, "", value}); }
    bool number_unsigned(number_unsigned_t value) override {
        if (value <= static_cast<uint64_t>(INT64_MAX))
            return scalar(Value{Value::Kind::kInteger, "", static_cast<int64_t>(value)});
        return scalar(Value{Value::Kind::kReal, "", 0, static_cast<double>(value)});
    }
    bool number_float(number_float_t value, const string_t& /*text*/) override {
        return scalar(Value{Value::Kind::kReal, "", 0, value});
    }
    bool string(string_t& value) override { return scalar(Value{Value::Kind::kText, std::move(value)}); }
    bool binary(binary_t& /*value*/) override { return nested(1); }
    bool start_object(std::size_t /*elements*/) override {
        if (depth_++ == 0) return true;
        return nested(2);
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t /*elements*/) override {
        if (depth_++ == 0) notObject_ = true;
        return nested(2);
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ != 1) return true;
        name_ = name;
        std::string why;
        column_ = rows_.column(name, &why);
        if (column_.empty()) return fault(why);
        // A member named twice (in any letter case, as the columns are) is refused as a CSV header naming
        // a column twice is.
        if (std::find(columns_.begin(), columns_.end(), column_) != columns_.end()) {
            return fault("the object names " + column_ + " twice");
        }
        return true;
    }
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const nlohmann::detail::exception& /*failure*/) override {
        notJson_ = true;
        return false;
    }

private:
    bool scalar(Value value) {
        if (depth_ == 0) {
            notObject_ = true;
        } else if (depth_ == 1 && why_.empty() && !column_.empty()) {
            columns_.push_back(column_);
            values_.push_back(std::move(value));
        }
        return true;
    }
    // A value that no column holds (a boolean, an array, an object), met at `depth`: the first one that
    // is a member's value itself is its misfit.
    bool nested(int depth) {
        if (depth_ == depth && misfit_.empty() && why_.empty() && !column_.empty()) misfit_ = name_;
        return true;
    }
    bool fault(const std::string& why) {
        if (why_.empty() && misfit_.empty()) why_ = why;
        column_.clear();
        return true;
    }

    const TableRows& rows_;
    std::vector<std::string>& columns_;
    std::vector<Value>& values_;
    int depth_ = 0;
    std::string name_;    // of the member being read, as the line writes it
    std::string column_;  // that the member stands for; empty after a fault
    std::string why_;
    std::string misfit_;
    bool notJson_ = false;
    bool notObject_ = false;
};

// Why the value of member `name` of the (shallow) JSON line `content` is refused.
std::string misfitValue(std::string_view content, const std::string& name, const std::string& column) {
    nlohmann::json object = nlohmann::json::parse(content.begin(), content.end(), nullptr, false);
    std::string why = column + " = ";
    if (!object.is_object() || !object.contains(name)) return why + "a value where a row holds a number or text";
    const nlohmann::json& json = object[name];
    std::string shown = json.dump();
    if (shown.size() > kShownBytes) shown = shown.substr(0, kShownBytes) + "...";
    return why + shown +
           (json.is_boolean() ? ": a boolean"
            : json.is_array() ? ": an array"
                              : ": an object") +
           " where a row holds a number or text";
}

bool loadJsonLines(TableRows& rows, LineSource& lines, const RowProgress& progress, std::string* error) {
    std::size_t line = 0;
    std::size_t pos = 0;
    std::vector<std::string> columns;
    std::vector<Value> values;
    std::string_view content;
    auto fail = [&](const std::string& why) {
        *error = "line " + std::to_string(line) + ": " + why;
        return false;
    };
    while (lines.next(&content)) {
        ++line;
        pos += content.size();
        if (content.ends_with('\n')) content.remove_suffix(1);
        if (content.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        if (jsonDepth(content, kMaxJsonDepth) > kMaxJsonDepth)
            return fail("nested more than " + std::to_string(kMaxJsonDepth) + " deep, where a row is one object");
        columns.clear();
        values.clear();
        JsonRow row(rows, columns, values);
        (void)nlohmann::json::sax_parse(content.begin(), content.end(), &row);
        if (row.notJson()) return fail("not JSON");
        if (row.notObject()) return fail("not a JSON object");
        if (!row.why().empty()) return fail(row.why());
        if (!row.misfit().empty()) {
            std::string why;
            return fail(misfitValue(content, row.misfit(), rows.column(row.misfit(), &why)));
        }
        std::string why;
        if (!rows.insert(columns, values, &why)) return fail(why);
        if (progress) progress(pos, line);
    }
    if (!lines.error().empty()) {
        ++line;
        return fail(lines.error());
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

namespace {

bool loadLines(sqlite3* db, vexhost::StatementClock& clock, std::string_view table, LineSource& source,
               RowFormat format, std::string* error, const RowProgress& progress) {
    TableRows rows(db, clock);
    // Out of memory anywhere in the loading is said as such, not as a fault of the file.
    try {
        if (!rows.open(table, error) || !rows.begin(error)) return false;
        // A spreadsheet's "CSV UTF-8" begins with a byte order mark: it is not part of the first name.
        // The offsets told to `progress` stay those of the whole text.
        LinesWithoutBom lines(source);
        RowProgress told;
        if (progress) {
            told = [&progress, &lines](std::size_t offset, std::size_t line) {
                progress(offset + lines.skipped(), line);
            };
        }
        const bool loaded = format == RowFormat::kCsv ? CsvRows(rows, error).load(lines, told)
                                                      : loadJsonLines(rows, lines, told, error);
        if (loaded && rows.commit(error)) return true;
    } catch (const std::bad_alloc&) {
        error->assign("out of memory");
    }
    rows.rollback();
    return false;
}

}  // namespace

bool loadRowText(sqlite3* db, vexhost::StatementClock& clock, std::string_view table, std::string_view text,
                 RowFormat format, std::string* error, const std::function<void(std::size_t)>& progress) {
    RowProgress told;
    if (progress) told = [&progress](std::size_t offset, std::size_t /*line*/) { progress(offset); };
    return loadRowLines(db, clock, table, text, format, error, told);
}

bool loadRowLines(sqlite3* db, vexhost::StatementClock& clock, std::string_view table, std::string_view text,
                  RowFormat format, std::string* error, const RowProgress& progress) {
    TextLines lines(text);
    return loadLines(db, clock, table, lines, format, error, progress);
}

bool loadRowFile(sqlite3* db, vexhost::StatementClock& clock, std::string_view table, std::FILE* file, RowFormat format,
                 std::string* error, const RowProgress& progress) {
    FileLines lines(file);
    return loadLines(db, clock, table, lines, format, error, progress);
}

}  // namespace vextools
