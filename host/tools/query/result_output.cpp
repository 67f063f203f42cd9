// The query tool's forms, each a writer that takes the rows as they come (result_output.h).
#include "host/tools/query/result_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "host/common/ascii_text.h"
#include "host/common/terminal_text.h"

namespace vextools {

namespace {

// Text of the table and rows forms: terminal-safe, and a tab escaped too, as it would move what follows
// it out of its column.
std::string cellSafe(std::string_view text) {
    std::string safe = vexhost::terminalSafe(text);
    std::string out;
    out.reserve(safe.size());
    for (char c : safe) {
        if (c == '\t') {
            out += "\\x09";
        } else {
            out += c;
        }
    }
    return out;
}

bool isNumber(const Cell& cell) {
    return cell.kind == Cell::Kind::kInteger || cell.kind == Cell::Kind::kReal;
}

// The value as the forms show it: a text without its trailing blanks unless they are kept.
std::string_view shownText(const Cell& cell, const OutputStyle& style) {
    if (!style.keepBlanks && cell.kind == Cell::Kind::kText) return vexhost::withoutTrailingBlanks(cell.text);
    return cell.text;
}

// A cell of the table and rows forms.
std::string tableText(const Cell& cell, const OutputStyle& style) {
    if (cell.kind == Cell::Kind::kNull) return style.null ? cellSafe(*style.null) : "NULL";
    std::string text = cellSafe(shownText(cell, style));
    return text.empty() ? "''" : text;
}

// The width of a text in the table form, in characters: the bytes that do not continue a UTF-8
// sequence (the text is terminal-safe, so every other byte stands for itself).
std::size_t characters(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

class TableWriter : public ResultWriter {
public:
    TableWriter(Output& out, const OutputStyle& style) : out_(out), style_(style) {}

    void begin(const std::vector<std::string>& columns) override {
        for (const std::string& name : columns) {
            header_.push_back(cellSafe(name));
            widths_.push_back(style_.header ? characters(header_.back()) : 0);
        }
        numbers_.assign(columns.size(), true);
        right_.assign(columns.size(), false);
    }

    void row(const std::vector<Cell>& cells) override {
        std::vector<std::string> line;
        for (std::size_t c = 0; c < header_.size(); ++c) line.push_back(tableText(cells[c], style_));
        if (sized_) return printLine(line);
        // A column of numbers (NULLs aside) is right-aligned.
        for (std::size_t c = 0; c < header_.size(); ++c) {
            widths_[c] = std::max(widths_[c], characters(line[c]));
            if (cells[c].kind != Cell::Kind::kNull && !isNumber(cells[c])) numbers_[c] = false;
            if (isNumber(cells[c])) right_[c] = true;
        }
        held_.push_back(std::move(line));
        if (held_.size() >= kTableSizingRows) printHeld();
    }

    void end() override {
        if (!sized_) printHeld();
    }

private:
    void printHeld() {
        sized_ = true;
        if (style_.header) printLine(header_);
        for (const auto& line : held_) printLine(line);
        held_.clear();
        held_.shrink_to_fit();
    }

    void printLine(const std::vector<std::string>& line) {
        std::string text = style_.indent;
        for (std::size_t c = 0; c < line.size(); ++c) {
            const std::size_t width = characters(line[c]);
            const std::string fill(widths_[c] - std::min(widths_[c], width), ' ');
            if (c > 0) text += ' ';
            text += right_[c] && numbers_[c] ? fill + line[c] : line[c] + fill;
        }
        text.resize(vexhost::withoutTrailingBlanks(text).size());
        out_.write(text + "\n");
    }

    Output& out_;
    const OutputStyle& style_;
    std::vector<std::string> header_;
    std::vector<std::size_t> widths_;
    std::vector<bool> numbers_;
    std::vector<bool> right_;
    std::vector<std::vector<std::string>> held_;
    bool sized_ = false;
};

// The bytes that make a CSV field quoted, and those that a JSON string writes other than as themselves:
// one look-up per byte, where a search for each of the four would go over the value four times.
struct ByteClasses {
    bool csvSpecial[256] = {};
    bool jsonSpecial[256] = {};
    constexpr ByteClasses() {
        for (char c : {',', '"', '\r', '\n'}) csvSpecial[static_cast<unsigned char>(c)] = true;
        for (int byte = 0; byte < 256; ++byte) jsonSpecial[byte] = byte < 0x20 || byte >= 0x7F;
        jsonSpecial[static_cast<unsigned char>('"')] = true;
        jsonSpecial[static_cast<unsigned char>('\\')] = true;
    }
};
constexpr ByteClasses kByteClasses;

bool holdsAny(std::string_view text, const bool (&special)[256]) {
    return std::ranges::any_of(text, [&special](char c) { return special[static_cast<unsigned char>(c)]; });
}

// Appends one field: quoted when it holds a comma, a quote, a carriage return or a line feed.
void appendCsvField(std::string& line, std::string_view text, const OutputStyle& style) {
    std::string safe;
    std::string_view value = text;
    if (style.escapeCsv) {
        safe = vexhost::terminalSafe(text);
        value = safe;
    }
    if (!holdsAny(value, kByteClasses.csvSpecial)) {
        line += value;
        return;
    }
    line += '"';
    // Each quote is doubled: the spans between quotes are appended whole.
    for (std::size_t quote = value.find('"'); quote != std::string_view::npos; quote = value.find('"')) {
        line.append(value.data(), quote + 1);
        line += '"';
        value.remove_prefix(quote + 1);
    }
    line += value;
    line += '"';
}

// Writes one field at `at` as appendCsvField appends it (no terminal escapes); returns its end.  At
// most 2 * text.size() + 2 bytes.
char* putCsvField(char* at, std::string_view text) {
    if (!holdsAny(text, kByteClasses.csvSpecial)) {
        if (!text.empty()) std::memcpy(at, text.data(), text.size());
        return at + text.size();
    }
    *at++ = '"';
    for (char c : text) {
        if (c == '"') *at++ = '"';
        *at++ = c;
    }
    *at++ = '"';
    return at;
}

class CsvWriter : public ResultWriter {
public:
    CsvWriter(Output& out, const OutputStyle& style) : out_(out), style_(style) {}

    void begin(const std::vector<std::string>& columns) override {
        if (!style_.header) return;
        line_.clear();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c > 0) line_ += ',';
            appendCsvField(line_, columns[c], style_);
        }
        line_ += style_.csvLineEnd;
        out_.write(line_);
    }

    // The record is built in the output's block when it fits there, else in one buffer that every row
    // reuses, and written at once.
    void row(const std::vector<Cell>& cells) override {
        if (!style_.escapeCsv) {
            if (char* at = out_.room(recordBound(cells))) {
                out_.commit(static_cast<std::size_t>(putRecord(cells, at) - at));
                return;
            }
        }
        line_.clear();
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (c > 0) line_ += ',';
            if (cells[c].kind != Cell::Kind::kNull) {
                appendCsvField(line_, shownText(cells[c], style_), style_);
            } else if (style_.null) {
                appendCsvField(line_, *style_.null, style_);
            }
        }
        line_ += style_.csvLineEnd;
        out_.write(line_);
    }

    void end() override {}

private:
    // The most bytes a record of `cells` takes: every byte of a field doubled and quoted.
    std::size_t recordBound(const std::vector<Cell>& cells) const {
        std::size_t bound = cells.size() + style_.csvLineEnd.size();
        for (const Cell& cell : cells) {
            if (cell.kind != Cell::Kind::kNull) {
                bound += 2 * cell.text.size() + 2;
            } else if (style_.null) {
                bound += 2 * style_.null->size() + 2;
            }
        }
        return bound;
    }

    // The record at `at`, as row() appends it; returns its end.
    char* putRecord(const std::vector<Cell>& cells, char* at) const {
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (c > 0) *at++ = ',';
            const Cell& cell = cells[c];
            if (cell.kind == Cell::Kind::kInteger) {
                // An integer's text is digits and a sign, never quoted.
                if (!cell.text.empty()) std::memcpy(at, cell.text.data(), cell.text.size());
                at += cell.text.size();
            } else if (cell.kind != Cell::Kind::kNull) {
                at = putCsvField(at, shownText(cell, style_));
            } else if (style_.null) {
                at = putCsvField(at, *style_.null);
            }
        }
        std::memcpy(at, style_.csvLineEnd.data(), style_.csvLineEnd.size());
        return at + style_.csvLineEnd.size();
    }

    Output& out_;
    const OutputStyle& style_;
    std::string line_;
};

// A JSON string as nlohmann's dump writes it with ensure_ascii and the replacing error handler: a text of
// printable ASCII without a quote or a backslash stands for itself in quotes; any other goes through
// nlohmann itself (escapes, \u forms of non-ASCII, U+FFFD for bytes that are not UTF-8).
void appendJsonString(std::string& out, std::string_view text) {
    if (!holdsAny(text, kByteClasses.jsonSpecial)) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    out +=
        nlohmann::ordered_json(std::string(text)).dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

// The array as nlohmann's dump with an indent of 2 writes it, an object at a time; or, for jsonl, each
// object alone on its line.  Each object is written here, in one buffer that every row reuses, in the
// very bytes nlohmann's dump gives; only a real number is formatted by nlohmann, a value at a time.
class JsonWriter : public ResultWriter {
public:
    JsonWriter(Output& out, const OutputStyle& style, bool lines) : out_(out), style_(style), lines_(lines) {}

    void begin(const std::vector<std::string>& columns) override {
        // Unique member names: SELECT * over a join repeats the joined columns.
        std::map<std::string, int> seen;
        std::vector<std::string> names;
        for (const std::string& name : columns) {
            int count = ++seen[name];
            names.push_back(count == 1 ? name : name + ":" + std::to_string(count));
        }
        // An object holds each name once: a later column of a name that a repeat made ("A", "A", "A:2")
        // sets the member that the name already has, in its place.
        for (const std::string& name : names) {
            auto known = std::find(members_.begin(), members_.end(), name);
            slots_.push_back(static_cast<std::size_t>(known - members_.begin()));
            if (known == members_.end()) members_.push_back(name);
        }
        keys_.resize(members_.size());
        for (std::size_t m = 0; m < members_.size(); ++m) {
            appendJsonString(keys_[m], members_[m]);
            keys_[m] += lines_ ? ":" : ": ";
        }
        values_.resize(members_.size());
        direct_ = members_.size() == slots_.size();
    }

    // A column per member in order, as most results have, is written straight into the object; a
    // result with a repeated name sets each member's value first.
    void row(const std::vector<Cell>& cells) override {
        if (direct_) return writeObject([&](std::size_t m) { appendValue(text_, cells[m]); });
        for (std::size_t c = 0; c < slots_.size(); ++c) {
            std::string& value = values_[slots_[c]];
            value.clear();
            appendValue(value, cells[c]);
        }
        writeObject([&](std::size_t m) { text_ += values_[m]; });
    }

    void end() override {
        if (lines_) return;
        std::string close = rows_ == 0 ? "[]" : "\n]";
        out_.write(style_.nested ? close : close + "\n");
    }

private:
    // One object: each member's key, then what `value(m)` appends.
    template <typename Value>
    void writeObject(Value value) {
        text_.clear();
        if (lines_) {
            text_ += '{';
            for (std::size_t m = 0; m < members_.size(); ++m) {
                if (m > 0) text_ += ',';
                text_ += keys_[m];
                value(m);
            }
            text_ += "}\n";
            out_.write(text_);
            return;
        }
        // The object indented by 2, inside the array's own indent of 2.
        text_ += rows_ == 0 ? "[\n  " : ",\n  ";
        if (members_.empty()) {
            text_ += "{}";
        } else {
            text_ += "{\n";
            for (std::size_t m = 0; m < members_.size(); ++m) {
                text_ += "    ";
                text_ += keys_[m];
                value(m);
                text_ += m + 1 < members_.size() ? ",\n" : "\n";
            }
            text_ += "  }";
        }
        out_.write(text_);
        ++rows_;
    }

    void appendValue(std::string& out, const Cell& cell) const {
        switch (cell.kind) {
            case Cell::Kind::kNull:
                out += "null";
                break;
            case Cell::Kind::kInteger:
                // SQLite's text of an integer is its decimal form, as nlohmann writes the number.
                out += cell.text;
                break;
            case Cell::Kind::kReal:
                out += nlohmann::ordered_json(std::stod(std::string(cell.text))).dump();
                break;
            default:
                appendJsonString(out, shownText(cell, style_));
                break;
        }
    }

    Output& out_;
    const OutputStyle& style_;
    bool lines_;
    std::vector<std::string> members_;  // the object's member names, each once, in order
    std::vector<std::size_t> slots_;    // per column: its member
    std::vector<std::string> keys_;     // per member: its name as JSON, and the colon
    std::vector<std::string> values_;   // per member: the row's value as JSON
    std::string text_;
    std::size_t rows_ = 0;
    bool direct_ = false;  // column c is member c
};

class RowsWriter : public ResultWriter {
public:
    RowsWriter(Output& out, const OutputStyle& style) : out_(out), style_(style) {}

    void begin(const std::vector<std::string>& columns) override {
        std::size_t width = 0;
        for (const std::string& name : columns) width = std::max(width, cellSafe(name).size());
        for (const std::string& name : columns) {
            names_.push_back(cellSafe(name));
            names_.back().resize(width, ' ');
        }
    }

    void row(const std::vector<Cell>& cells) override {
        std::string text = style_.indent + "row " + std::to_string(++rows_) + "\n";
        for (std::size_t c = 0; c < names_.size(); ++c)
            text += style_.indent + "  " + names_[c] + "  " + tableText(cells[c], style_) + "\n";
        out_.write(text);
    }

    void end() override {}

private:
    Output& out_;
    const OutputStyle& style_;
    std::vector<std::string> names_;
    std::size_t rows_ = 0;
};

}  // namespace

// A terminal is written to as stdio writes it, a line at a time, so that a slow result shows its rows
// as they come.
Output::Output(std::FILE* stream)
    : stream_(stream), block_(isatty(fileno(stream)) == 1 ? nullptr : std::make_unique<char[]>(kBlockSize)) {}

Output::~Output() {
    spill();
}

void Output::write(std::string_view text) {
    if (!ok_) return;
    if (block_ == nullptr || text.size() > kBlockSize - used_) {
        spill();
        if (block_ == nullptr || text.size() >= kBlockSize) {
            if (ok_ && std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) failed();
            return;
        }
    }
    std::memcpy(block_.get() + used_, text.data(), text.size());
    used_ += text.size();
}

char* Output::room(std::size_t bytes) {
    if (!ok_ || block_ == nullptr || bytes > kBlockSize) return nullptr;
    if (bytes > kBlockSize - used_) spill();
    return block_.get() + used_;
}

void Output::spill() {
    if (used_ == 0) return;
    if (ok_ && std::fwrite(block_.get(), 1, used_, stream_) != used_) failed();
    used_ = 0;
}

void Output::flush() {
    spill();
    if (ok_ && std::fflush(stream_) != 0) failed();
}

bool Output::finish() {
    spill();
    if (ok_ && (std::fflush(stream_) != 0 || std::ferror(stream_) != 0)) failed();
    if (!ok_) errno = error_ != 0 ? error_ : EIO;
    return ok_;
}

void Output::failed() {
    ok_ = false;
    error_ = errno;
}

std::unique_ptr<ResultWriter> makeResultWriter(Output& out, const OutputStyle& style) {
    switch (style.format) {
        case Format::kCsv:
            return std::make_unique<CsvWriter>(out, style);
        case Format::kJson:
            return std::make_unique<JsonWriter>(out, style, false);
        case Format::kJsonl:
            return std::make_unique<JsonWriter>(out, style, true);
        case Format::kRows:
            return std::make_unique<RowsWriter>(out, style);
        case Format::kTable:
            break;
    }
    return std::make_unique<TableWriter>(out, style);
}

}  // namespace vextools
