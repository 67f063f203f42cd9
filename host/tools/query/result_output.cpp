// The query tool's forms, each a writer that takes the rows as they come (result_output.h).
#include "host/tools/query/result_output.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>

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

std::string shownText(const Cell& cell, const OutputStyle& style) {
    std::string text = cell.text;
    if (!style.keepBlanks && cell.kind == Cell::Kind::kText) {
        while (!text.empty() && text.back() == ' ') text.pop_back();
    }
    return text;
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
        while (!text.empty() && text.back() == ' ') text.pop_back();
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

std::string csvField(const std::string& text, const OutputStyle& style) {
    std::string value = style.escapeCsv ? vexhost::terminalSafe(text) : text;
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

class CsvWriter : public ResultWriter {
public:
    CsvWriter(Output& out, const OutputStyle& style) : out_(out), style_(style) {}

    void begin(const std::vector<std::string>& columns) override {
        if (!style_.header) return;
        std::string line;
        for (std::size_t c = 0; c < columns.size(); ++c) line += (c > 0 ? "," : "") + csvField(columns[c], style_);
        out_.write(line + style_.csvLineEnd);
    }

    void row(const std::vector<Cell>& cells) override {
        std::string line;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (c > 0) line += ',';
            if (cells[c].kind != Cell::Kind::kNull) {
                line += csvField(shownText(cells[c], style_), style_);
            } else if (style_.null) {
                line += csvField(*style_.null, style_);
            }
        }
        out_.write(line + style_.csvLineEnd);
    }

    void end() override {}

private:
    Output& out_;
    const OutputStyle& style_;
};

// The array as nlohmann's dump with an indent of 2 writes it, an object at a time; or, for jsonl, each
// object alone on its line.
class JsonWriter : public ResultWriter {
public:
    JsonWriter(Output& out, const OutputStyle& style, bool lines) : out_(out), style_(style), lines_(lines) {}

    void begin(const std::vector<std::string>& columns) override {
        // Unique member names: SELECT * over a join repeats the joined columns.
        std::map<std::string, int> seen;
        for (const std::string& name : columns) {
            int count = ++seen[name];
            names_.push_back(count == 1 ? name : name + ":" + std::to_string(count));
        }
    }

    void row(const std::vector<Cell>& cells) override {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        for (std::size_t c = 0; c < names_.size(); ++c) {
            const Cell& cell = cells[c];
            switch (cell.kind) {
                case Cell::Kind::kNull:
                    object[names_[c]] = nullptr;
                    break;
                case Cell::Kind::kInteger:
                    object[names_[c]] = std::stoll(cell.text);
                    break;
                case Cell::Kind::kReal:
                    object[names_[c]] = std::stod(cell.text);
                    break;
                default:
                    object[names_[c]] = shownText(cell, style_);
                    break;
            }
        }
        // Non-ASCII as \u escapes; bytes that are not UTF-8 become U+FFFD.
        if (lines_) {
            out_.write(object.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + "\n");
            return;
        }
        std::string text = object.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
        std::string indented = rows_ == 0 ? "[\n  " : ",\n  ";
        for (char c : text) {
            indented += c;
            if (c == '\n') indented += "  ";
        }
        out_.write(indented);
        ++rows_;
    }

    void end() override {
        if (lines_) return;
        std::string close = rows_ == 0 ? "[]" : "\n]";
        out_.write(style_.nested ? close : close + "\n");
    }

private:
    Output& out_;
    const OutputStyle& style_;
    bool lines_;
    std::vector<std::string> names_;
    std::size_t rows_ = 0;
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

void Output::write(const std::string& text) {
    if (ok_ && std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) failed();
}

void Output::flush() {
    if (ok_ && std::fflush(stream_) != 0) failed();
}

bool Output::finish() {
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
