// The CSV, JSON and JSON-lines writers of vexquery against a plain rendering of the same rows: each value
// made its own string, each JSON object built and dumped by nlohmann, as a user's library would.  The
// writers build every record in place and escape only what needs it; on many random rows (texts with
// blanks, quotes, separators, control bytes, UTF-8 and bytes that are not UTF-8; integers, reals, NULLs
// and blobs; repeated column names) both give the same bytes, in every style.
#include "host/tools/query/result_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "host/common/terminal_text.h"

namespace {

using vextools::Cell;
using vextools::Format;
using vextools::OutputStyle;

// ---- The plain rendering.

std::string shown(const Cell& cell, const OutputStyle& style) {
    std::string text(cell.text);
    if (!style.keepBlanks && cell.kind == Cell::Kind::kText) {
        while (!text.empty() && text.back() == ' ') text.pop_back();
    }
    return text;
}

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

std::string plainCsv(const std::vector<std::string>& names, const std::vector<std::vector<Cell>>& rows,
                     const OutputStyle& style) {
    std::string out;
    if (style.header) {
        std::string line;
        for (std::size_t c = 0; c < names.size(); ++c) line += (c > 0 ? "," : "") + csvField(names[c], style);
        out += line + style.csvLineEnd;
    }
    for (const auto& cells : rows) {
        std::string line;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (c > 0) line += ',';
            if (cells[c].kind != Cell::Kind::kNull) {
                line += csvField(shown(cells[c], style), style);
            } else if (style.null) {
                line += csvField(*style.null, style);
            }
        }
        out += line + style.csvLineEnd;
    }
    return out;
}

std::string plainJson(const std::vector<std::string>& columns, const std::vector<std::vector<Cell>>& rows,
                      const OutputStyle& style, bool lines) {
    std::vector<std::string> names;
    std::map<std::string, int> seen;
    for (const std::string& name : columns) {
        int count = ++seen[name];
        names.push_back(count == 1 ? name : name + ":" + std::to_string(count));
    }
    std::string out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        for (std::size_t c = 0; c < names.size(); ++c) {
            const Cell& cell = rows[r][c];
            switch (cell.kind) {
                case Cell::Kind::kNull:
                    object[names[c]] = nullptr;
                    break;
                case Cell::Kind::kInteger:
                    object[names[c]] = std::stoll(std::string(cell.text));
                    break;
                case Cell::Kind::kReal:
                    object[names[c]] = std::stod(std::string(cell.text));
                    break;
                default:
                    object[names[c]] = shown(cell, style);
                    break;
            }
        }
        if (lines) {
            out += object.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + "\n";
            continue;
        }
        std::string text = object.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
        out += r == 0 ? "[\n  " : ",\n  ";
        for (char c : text) {
            out += c;
            if (c == '\n') out += "  ";
        }
    }
    if (!lines) {
        std::string close = rows.empty() ? "[]" : "\n]";
        out += style.nested ? close : close + "\n";
    }
    return out;
}

// ---- The writers, into memory.

std::string written(const std::vector<std::string>& names, const std::vector<std::vector<Cell>>& rows,
                    const OutputStyle& style) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr) return {};
    {
        vextools::Output out(stream);
        std::unique_ptr<vextools::ResultWriter> writer = vextools::makeResultWriter(out, style);
        writer->begin(names);
        for (const auto& cells : rows) writer->row(cells);
        writer->end();
        EXPECT_TRUE(out.finish());
    }
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// ---- Random rows.

class RandomRows {
public:
    explicit RandomRows(uint32_t seed) : random_(seed) {}

    std::vector<std::string> names(std::size_t count) {
        static const std::vector<std::string> kNames = {"A",   "B",      "A:2",         "RD_COUNT", "q\"uote",
                                                        "c,d", "tab\tx", "\xC3\x84hnl", "\x01x",    "A"};
        std::vector<std::string> out;
        for (std::size_t i = 0; i < count; ++i) out.push_back(kNames[pick(kNames.size())]);
        return out;
    }

    // A row of `count` cells; their texts live in `store`, which must outlive the cells.
    std::vector<Cell> row(std::size_t count, std::deque<std::string>& store) {
        std::vector<Cell> cells(count);
        for (Cell& cell : cells) {
            switch (pick(6)) {
                case 0:
                    cell.kind = Cell::Kind::kNull;
                    continue;
                case 1:
                    cell.kind = Cell::Kind::kInteger;
                    store.push_back(integerText());
                    break;
                case 2: {
                    cell.kind = Cell::Kind::kReal;
                    char text[64];
                    std::snprintf(text, sizeof text, "%.15g",
                                  std::uniform_real_distribution<double>(-1e6, 1e6)(random_) *
                                      std::pow(10.0, static_cast<double>(pick(40)) - 20));
                    store.emplace_back(text);
                    break;
                }
                case 3:
                    cell.kind = Cell::Kind::kBlob;
                    store.push_back(text());
                    break;
                default:
                    cell.kind = Cell::Kind::kText;
                    store.push_back(text());
                    break;
            }
            cell.text = store.back();
        }
        return cells;
    }

private:
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

    std::string integerText() {
        switch (pick(4)) {
            case 0:
                return std::to_string(std::numeric_limits<int64_t>::min());
            case 1:
                return std::to_string(std::numeric_limits<int64_t>::max());
            default:
                return std::to_string(std::uniform_int_distribution<int64_t>(-5000000000LL, 5000000000LL)(random_));
        }
    }

    // Mostly plain printable ASCII, as the group tables' values are; else any of the bytes that need care.
    std::string text() {
        static const std::vector<std::string> kPieces = {
            "DSNA_GBP0",
            " ",
            "  ",
            ",",
            "\"",
            "\\",
            "\r",
            "\n",
            "\r\n",
            "\t",
            "\x01",
            "\x1f",
            "\x7f",
            "/",
            "\xC3\xA9",          // U+00E9
            "\xE2\x82\xAC",      // U+20AC
            "\xF0\x9F\x98\x80",  // U+1F600, a surrogate pair in JSON
            "\xC3",              // a sequence cut short
            "\xFF",
            "\x80\x80",  // bytes that begin no sequence
            "\xE2\x82",  // a sequence cut short before another byte
        };
        std::string out;
        if (pick(3) == 0) {
            for (std::size_t i = 0, n = pick(20); i < n; ++i) out += static_cast<char>('A' + pick(26));
            return pick(2) == 0 ? out + "   " : out;
        }
        for (std::size_t i = 0, n = pick(8); i < n; ++i) out += kPieces[pick(kPieces.size())];
        return out;
    }

    std::mt19937 random_;
};

struct StyleCase {
    const char* name;
    Format format;
    bool keepBlanks;
    bool escapeCsv;
    bool header;
    const char* null;  // nullptr: none
    const char* lineEnd;
    bool nested;
};

TEST(ResultOutput, WritersGiveThePlainRenderingsBytesOnRandomRows) {
    const StyleCase cases[] = {
        {"csv", Format::kCsv, false, false, true, nullptr, "\r\n", false},
        {"csv kept blanks, lf, no header", Format::kCsv, true, false, false, nullptr, "\n", false},
        {"csv null text with a comma", Format::kCsv, false, false, true, "N,A", "\r\n", false},
        {"csv to a terminal", Format::kCsv, false, true, true, "\x1b[0m", "\r\n", false},
        {"json", Format::kJson, false, false, true, nullptr, "\r\n", false},
        {"json kept blanks, nested", Format::kJson, true, false, true, nullptr, "\r\n", true},
        {"jsonl", Format::kJsonl, false, false, true, nullptr, "\r\n", false},
        {"jsonl kept blanks", Format::kJsonl, true, false, true, nullptr, "\r\n", false},
    };
    RandomRows random(20270104);
    for (const StyleCase& style : cases) {
        OutputStyle shownStyle;
        shownStyle.format = style.format;
        shownStyle.keepBlanks = style.keepBlanks;
        shownStyle.escapeCsv = style.escapeCsv;
        shownStyle.header = style.header;
        if (style.null != nullptr) shownStyle.null = style.null;
        shownStyle.csvLineEnd = style.lineEnd;
        shownStyle.nested = style.nested;
        for (int statement = 0; statement < 40; ++statement) {
            const std::size_t columns = 1 + static_cast<std::size_t>(statement % 7);
            std::vector<std::string> names = random.names(columns);
            std::deque<std::string> store;  // the cells' texts stay where they are as it grows
            std::vector<std::vector<Cell>> rows;
            for (int r = 0, n = statement % 5 == 0 ? 0 : 1 + statement * 4; r < n; ++r)
                rows.push_back(random.row(columns, store));
            const std::string plain = style.format == Format::kCsv
                                          ? plainCsv(names, rows, shownStyle)
                                          : plainJson(names, rows, shownStyle, style.format == Format::kJsonl);
            ASSERT_EQ(written(names, rows, shownStyle), plain) << style.name << ", statement " << statement;
        }
    }
}

// CSV records are built in the output's block where they fit: records that end exactly at a block's
// end, pass it, or are longer than a block (quoted texts doubling their quotes among them) come out as
// the plain rendering has them.
TEST(ResultOutput, CsvRecordsAcrossTheOutputsBlocksGiveThePlainBytes) {
    constexpr std::size_t kBlock = vextools::Output::kBlockSize;
    OutputStyle style;
    style.format = Format::kCsv;
    style.null = "N,A";
    const std::vector<std::string> names = {"A", "B", "C"};
    std::deque<std::string> store;
    std::vector<std::vector<Cell>> rows;
    auto text = [&store](std::string value) {
        store.push_back(std::move(value));
        return Cell{Cell::Kind::kText, store.back()};
    };
    const std::string header = "A,B,C\r\n";
    // A record of "x...x,7,\"N,A\"\r\n" fills the first block to its last byte.
    const std::size_t fill = kBlock - header.size() - std::string(",7,\"N,A\"\r\n").size();
    rows.push_back({text(std::string(fill, 'x')), Cell{Cell::Kind::kInteger, "7"}, Cell{}});
    for (int r = 0; r < 3000; ++r) {
        rows.push_back({text(std::string(static_cast<std::size_t>(r % 97), 'q') + "\"a,b\"   "),
                        Cell{Cell::Kind::kInteger, "-12"}, text("p" + std::to_string(r))});
    }
    rows.push_back({text(std::string(kBlock / 2, '"')), text(std::string(kBlock + 5, 'y')), Cell{}});
    rows.push_back({Cell{}, Cell{Cell::Kind::kReal, "1.5"}, text("end\n")});
    const std::string plain = plainCsv(names, rows, style);
    ASSERT_GT(plain.size(), 3 * kBlock);
    ASSERT_EQ(plain.compare(0, kBlock, header + std::string(fill, 'x') + ",7,\"N,A\"\r\n"), 0);
    EXPECT_EQ(written(names, rows, style), plain);
}

}  // namespace

namespace {

// The output gathers what it is given in blocks: texts that fill a block exactly, pass its end, or are
// longer than a block reach the stream whole and in order, and a flush hands on what is gathered.
TEST(ResultOutput, TextsAcrossTheOutputsBlocksReachTheStreamInOrder) {
    constexpr std::size_t kBlock = vextools::Output::kBlockSize;
    const std::size_t sizes[] = {1, kBlock - 1, 1, kBlock, 7, 2 * kBlock + 3, 0, kBlock / 2, kBlock / 2 + 1, 5};
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    ASSERT_NE(stream, nullptr);
    std::string expected;
    {
        vextools::Output out(stream);
        char fill = 'a';
        for (std::size_t length : sizes) {
            std::string text(length, fill);
            if (!text.empty()) text.back() = '|';
            fill = fill == 'z' ? 'a' : static_cast<char>(fill + 1);
            out.write(text);
            expected += text;
        }
        out.flush();
        // What was written before the flush is in the stream now.
        ASSERT_EQ(std::string(buffer, size), expected);
        out.write("tail");
        expected += "tail";
        EXPECT_TRUE(out.finish());
    }
    std::fclose(stream);
    EXPECT_EQ(std::string(buffer, size), expected);
    std::free(buffer);
}

}  // namespace
