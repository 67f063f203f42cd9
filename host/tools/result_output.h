// What a statement returned, and the four forms the query tool prints it in.
//
//   table  an aligned table: a header, a line per row; numbers right-aligned, NULL shown as NULL and
//          an empty value as '' so that every line has as many fields as the header
//   csv    RFC 4180: a header record, a record per row, CRLF line ends, fields quoted when they hold a
//          comma, a quote or a line end; NULL is an empty field
//   json   an array of objects, one per row, members in column order (a repeated column name gets
//          ":2", ":3"); NULL as null, numbers as numbers, non-ASCII text as \u escapes
//   rows   each row column by column: "row N", then a line per column
// Character values lose their trailing blanks unless the blanks are kept.  What reaches a terminal is
// escaped (terminal_text.h): the table and rows forms always, CSV when standard output is a terminal;
// JSON escapes every control character itself.
#ifndef VEX_HOST_TOOLS_RESULT_OUTPUT_H
#define VEX_HOST_TOOLS_RESULT_OUTPUT_H

#include <cstdio>
#include <string>
#include <vector>

namespace vextools {

struct Cell {
    enum class Kind { kNull, kInteger, kReal, kText, kBlob };
    Kind kind = Kind::kNull;
    std::string text;  // the value as SQLite gives it as text
};

struct ResultSet {
    std::vector<std::string> columns;
    std::vector<std::vector<Cell>> rows;
};

enum class Format { kTable, kCsv, kJson, kRows };

struct OutputStyle {
    Format format = Format::kTable;
    bool keepBlanks = false;
    bool escapeCsv = false;  // standard output is a terminal
    std::string indent;      // before every line of the table and rows forms
};

// Writes to a stream and remembers whether every write succeeded.
class Output {
public:
    explicit Output(std::FILE* stream) : stream_(stream) {}
    void write(const std::string& text);
    // Flushes; false when any write failed (errno tells why).
    bool finish();
    bool ok() const { return ok_; }

private:
    std::FILE* stream_;
    bool ok_ = true;
};

void printResult(Output& out, const ResultSet& result, const OutputStyle& style);
// A JSON array of the result's rows, for a caller that puts several results into one document.
std::string jsonArray(const ResultSet& result, const OutputStyle& style);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_RESULT_OUTPUT_H
