// What a statement returns, and the forms the query tool writes it in, a row at a time as the rows
// come: nothing holds a whole result.
//
//   table  an aligned table: a header, a line per row; numbers right-aligned, NULL shown as NULL and
//          an empty value as '' so that every line has as many fields as the header.  The columns are
//          sized on the first kTableSizingRows rows, held until then; later rows are aligned to those
//          widths (a longer value widens its own line only)
//   csv    RFC 4180: a header record, a record per row, CRLF line ends (or LF), fields quoted when
//          they hold a comma, a quote, a carriage return or a line feed; NULL is an empty field
//   json   an array of objects, one per row, members in column order (a repeated column name gets
//          ":2", ":3"); NULL as null, numbers as numbers, non-ASCII text as \u escapes
//   jsonl  one object per row on a line of its own, as in json, with no array around them
//   rows   each row column by column: "row N", then a line per column
// The table and csv forms may leave out their header; the table, csv and rows forms may show NULL as
// a text of the caller's (the table form's width of a column then counts the characters of its
// values, as it always does: a non-ASCII character is one).
// Character values lose their trailing blanks unless the blanks are kept.  What reaches a terminal is
// escaped (terminal_text.h): the table and rows forms always, CSV when standard output is a terminal;
// JSON escapes every control character itself.
//
// Each form is one ResultWriter; a new form is a new writer and a case of makeResultWriter.
#ifndef VEX_HOST_TOOLS_RESULT_OUTPUT_H
#define VEX_HOST_TOOLS_RESULT_OUTPUT_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vextools {

// A value of the row at hand, read once: `text` is the value as SQLite gives it as text (a blob's bytes),
// valid until the statement steps again.  A writer that keeps a value past its row copies it.
struct Cell {
    enum class Kind { kNull, kInteger, kReal, kText, kBlob };
    Kind kind = Kind::kNull;
    std::string_view text;
};

enum class Format { kTable, kCsv, kJson, kJsonl, kRows };

struct OutputStyle {
    Format format = Format::kTable;
    bool keepBlanks = false;
    bool escapeCsv = false;           // standard output is a terminal
    std::string indent;               // before every line of the table and rows forms
    bool nested = false;              // JSON: the array is a member of a document, with no line end after it
    bool header = true;               // table and csv: the header line
    std::optional<std::string> null;  // table, csv and rows: how NULL is shown (NULL, or an empty field)
    std::string csvLineEnd = "\r\n";
};

inline constexpr std::size_t kTableSizingRows = 1000;

// Writes to a stream and remembers whether every write succeeded.  What is written is gathered in a
// block of its own and handed to the stream a block at a time, so that a result of many small rows
// costs the stream a call per block, not per row; a text longer than a block goes to it at once.  A
// stream on a terminal is written to at once.
class Output {
public:
    explicit Output(std::FILE* stream);
    // Hands on what is gathered; a failure then is not told (finish() tells it).
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void write(std::string_view text);
    // Room for `bytes` in the block, for a writer that builds its text in place there: null when the
    // stream takes each write at once or the text would not fit a block (the writer write()s it then).
    // What is built is handed on by commit(), with the bytes it took (at most `bytes`).
    char* room(std::size_t bytes);
    void commit(std::size_t bytes) { used_ += bytes; }
    // Hands what was written to the system, so that a line on another stream follows it.
    void flush();
    // Flushes; false when any write failed (errno tells why).
    bool finish();
    bool ok() const { return ok_; }

    static constexpr std::size_t kBlockSize = std::size_t{64} * 1024;

private:
    void spill();
    void failed();

    std::FILE* stream_;
    std::unique_ptr<char[]> block_;
    std::size_t used_ = 0;  // bytes of block_ not yet handed to the stream
    bool ok_ = true;
    int error_ = 0;  // errno of the first write that failed
};

// One statement's result in one form: begin with the column names, a call per row, end.
class ResultWriter {
public:
    virtual ~ResultWriter() = default;
    virtual void begin(const std::vector<std::string>& columns) = 0;
    virtual void row(const std::vector<Cell>& cells) = 0;
    virtual void end() = 0;
};

std::unique_ptr<ResultWriter> makeResultWriter(Output& out, const OutputStyle& style);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_RESULT_OUTPUT_H
