// Printing a statement's result in the query tool's forms.
#include "host/tools/result_output.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>

#include "host/common/terminal_text.h"

namespace vextools {

using vexhost::terminalSafe;
namespace {

bool isNumber(const Cell& cell) {
    return cell.kind == Cell::Kind::kInteger || cell.kind == Cell::Kind::kReal;
}

// Only text cells are trimmed, and only of the space character, so a blob, a number or a trailing
// tab keeps its bytes. "AB  " becomes "AB", and a text of nothing but spaces becomes empty, which
// tableText then shows as ''.
std::string shownText(const Cell& cell, const OutputStyle& style) {
    std::string text = cell.text;
    if (!style.keepBlanks && cell.kind == Cell::Kind::kText) {
        while (!text.empty() && text.back() == ' ') text.pop_back();
    }
    return text;
}

// A cell of the table and rows forms.
std::string tableText(const Cell& cell, const OutputStyle& style) {
    // NULL is settled by kind before the text is looked at, so it stays apart from the empty value
    // below.
    if (cell.kind == Cell::Kind::kNull) return "NULL";
    std::string text = terminalSafe(shownText(cell, style));
    return text.empty() ? "''" : text;
}

// Works in two passes, because a column's width and alignment are known only after its last row:
// the first pass renders each cell and measures it, the second pads and writes. Each row must hold
// at least as many cells as there are columns, since cells are taken by index without a check.
void printTable(Output& out, const ResultSet& result, const OutputStyle& style) {
    const std::size_t columns = result.columns.size();
    std::vector<std::vector<std::string>> cells;
    std::vector<std::size_t> widths;
    // A column of numbers (NULLs aside) is right-aligned.
    std::vector<bool> numbers(columns, true);
    // Set by the first number seen in a column. It keeps a column of nothing but NULLs, whose
    // entry in numbers stays true, left-aligned.
    std::vector<bool> right(columns, false);
    std::vector<std::string> header;
    for (const std::string& name : result.columns) {
        header.push_back(terminalSafe(name));
        widths.push_back(header.back().size());
    }
    for (const auto& row : result.rows) {
        auto& line = cells.emplace_back();
        for (std::size_t c = 0; c < columns; ++c) {
            line.push_back(tableText(row[c], style));
            widths[c] = std::max(widths[c], line.back().size());
            if (row[c].kind != Cell::Kind::kNull && !isNumber(row[c])) numbers[c] = false;
            if (isNumber(row[c])) right[c] = true;
        }
    }
    auto printLine = [&](const std::vector<std::string>& line) {
        std::string text = style.indent;
        for (std::size_t c = 0; c < columns; ++c) {
            // The width is the largest size among the header and the cells of the column, so this
            // subtraction cannot wrap below zero.
            const std::string fill(widths[c] - line[c].size(), ' ');
            if (c > 0) text += ' ';
            // The header is aligned like its column: "n" over 7, 12 and NULL has width 4 and gives
            // "   n", "   7", "  12" and "NULL".
            text += right[c] && numbers[c] ? fill + line[c] : line[c] + fill;
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out.write(text + "\n");
    };
    printLine(header);
    for (const auto& line : cells) printLine(line);
}

std::string csvField(const std::string& text, const OutputStyle& style) {
    // Escaping comes first, so that the choice to quote is made on the text that is really
    // written.
    std::string value = style.escapeCsv ? terminalSafe(text) : text;
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string quoted = "\"";
    for (char c : value) {
        // A quote inside the field is doubled: a"b becomes "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

void printCsv(Output& out, const ResultSet& result, const OutputStyle& style) {
    // Takes a function from column index to finished field, so that the header and the rows share
    // the separators and the line end.
    auto printRecord = [&](auto fieldOf) {
        std::string line;
        for (std::size_t c = 0; c < result.columns.size(); ++c) {
            if (c > 0) line += ',';
            line += fieldOf(c);
        }
        out.write(line + "\r\n");
    };
    printRecord([&](std::size_t c) { return csvField(result.columns[c], style); });
    for (const auto& row : result.rows) {
        printRecord([&](std::size_t c) {
            // The NULL cell becomes an empty field here, the same as an empty text, so CSV does
            // not tell the two apart.
            return row[c].kind == Cell::Kind::kNull ? std::string() : csvField(shownText(row[c], style), style);
        });
    }
}

void printRows(Output& out, const ResultSet& result, const OutputStyle& style) {
    std::size_t nameWidth = 0;
    for (const std::string& name : result.columns) nameWidth = std::max(nameWidth, terminalSafe(name).size());
    for (std::size_t r = 0; r < result.rows.size(); ++r) {
        out.write(style.indent + "row " + std::to_string(r + 1) + "\n");
        for (std::size_t c = 0; c < result.columns.size(); ++c) {
            std::string name = terminalSafe(result.columns[c]);
            // Only ever pads, since nameWidth is the longest escaped name: with columns id and
            // name, "id" becomes "id  ".
            name.resize(nameWidth, ' ');
            out.write(style.indent + "  " + name + "  " + tableText(result.rows[r][c], style) + "\n");
        }
    }
}

}  // namespace

void Output::write(const std::string& text) {
    // Once a write falls short, ok_ stays false and later calls write nothing, so callers can
    // print on and ask once at the end.
    if (ok_ && std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) ok_ = false;
}

bool Output::finish() {
    // Buffered output may fail only when it is flushed, so success is known only after this call,
    // made after the last write.
    if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) ok_ = false;
    // Gives the caller's strerror a real error to name when the failure left errno at zero.
    if (!ok_ && errno == 0) errno = EIO;
    return ok_;
}

std::string jsonArray(const ResultSet& result, const OutputStyle& style) {
    // Unique member names: SELECT * over a join repeats the joined columns.
    std::vector<std::string> names;
    std::map<std::string, int> seen;
    for (const std::string& name : result.columns) {
        // Columns id, name, id become "id", "name", "id:2". Without the suffix the second id would
        // overwrite the first in the object.
        int count = ++seen[name];
        names.push_back(count == 1 ? name : name + ":" + std::to_string(count));
    }
    // The ordered variant keeps members in the order of insertion, which is the column order; the
    // plain json type sorts them by name.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& row : result.rows) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        for (std::size_t c = 0; c < names.size(); ++c) {
            const Cell& cell = row[c];
            switch (cell.kind) {
                case Cell::Kind::kNull:
                    object[names[c]] = nullptr;
                    break;
                case Cell::Kind::kInteger:
                    // Throws when the text is no number or does not fit 64 bits, so a cell's kind
                    // and text must agree.
                    object[names[c]] = std::stoll(cell.text);
                    break;
                case Cell::Kind::kReal:
                    object[names[c]] = std::stod(cell.text);
                    break;
                default:
                    object[names[c]] = shownText(cell, style);
                    break;
            }
        }
        array.push_back(std::move(object));
    }
    // Non-ASCII as \u escapes; bytes that are not UTF-8 become U+FFFD.
    return array.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

void printResult(Output& out, const ResultSet& result, const OutputStyle& style) {
    switch (style.format) {
        case Format::kTable:
            printTable(out, result, style);
            break;
        case Format::kCsv:
            printCsv(out, result, style);
            break;
        case Format::kJson:
            // jsonArray ends without a line end, so that its text can be placed inside a larger
            // document; the line end is added here.
            out.write(jsonArray(result, style) + "\n");
            break;
        case Format::kRows:
            printRows(out, result, style);
            break;
    }
}

}  // namespace vextools
