// Result delivery: the OutputSqlda of an output and the bytes of each fetched row.
#include "host/dataserver/result_delivery.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace vexhost {
namespace {

constexpr int kMaxDataLength = 32767;
const char kEmptyValue[1] = {0};

void putInt32(std::string* out, int64_t value) {
    auto word = static_cast<uint32_t>(value);  // the low 32 bits, as a 4-byte column holds them
    if (out->size() != 4) out->resize(4);
    char* bytes = out->data();
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((word >> (8 * i)) & 0xFFu);
}

// `out` holds the column's bytes as SQLite gives them, at most kMaxDataLength.
void columnBytes(sqlite3_stmt* stmt, int column, std::string* out) {
    const void* bytes = sqlite3_column_blob(stmt, column);
    int length = sqlite3_column_bytes(stmt, column);
    if (bytes == nullptr || length <= 0) {
        out->clear();
        return;
    }
    out->assign(static_cast<const char*>(bytes), static_cast<std::size_t>(std::min(length, kMaxDataLength)));
}

// Writes the bytes of column `i` of the current row into `value`, as the column's kind delivers them.
// The string is the output's own for the column and keeps its storage from row to row, so that a row
// no longer than the ones before it allocates nothing.
void deliverValue(sqlite3_stmt* stmt, int i, const ResultColumn& column, std::string* value) {
    switch (column.kind) {
        case ResultColumn::Kind::kChar: {
            // The value's bytes, then blanks to the width: each byte written once, in place.
            const auto width = static_cast<std::size_t>(column.width);
            if (value->size() != width) value->resize(width);
            // The column's value read through one call of the column interface: sqlite3_value_text and
            // sqlite3_value_bytes on it skip the connection's mutex and error bookkeeping that each
            // sqlite3_column_* call repeats.  SQLite calls such a value unprotected, safe where no other
            // thread uses the connection at the same time: the connection has no mutex of its own
            // and its server's lock, held for the whole fetch, serialises every use of it.
            sqlite3_value* cell = sqlite3_column_value(stmt, i);
            const unsigned char* text = cell != nullptr ? sqlite3_value_text(cell) : nullptr;
            std::size_t copied = 0;
            if (text != nullptr) copied = std::min(static_cast<std::size_t>(sqlite3_value_bytes(cell)), width);
            char* out = value->data();
            if (copied > 0) std::memcpy(out, text, copied);
            if (copied < width) std::memset(out + copied, ' ', width - copied);
            break;
        }
        case ResultColumn::Kind::kInteger:
            putInt32(value, sqlite3_column_int64(stmt, i));
            break;
        case ResultColumn::Kind::kFree:
            switch (sqlite3_column_type(stmt, i)) {
                case SQLITE_INTEGER:
                    putInt32(value, sqlite3_column_int64(stmt, i));
                    break;
                case SQLITE_NULL:
                    value->clear();
                    break;
                case SQLITE_FLOAT:
                    sqlite3_column_text(stmt, i);  // deliver the value's text form
                    columnBytes(stmt, i, value);
                    break;
                default:
                    columnBytes(stmt, i, value);
                    break;
            }
            break;
    }
}

OutputSqldaColumn* entryOf(OutputObject& output, int i) {
    return const_cast<OutputSqldaColumn*>(sqldaColumn(output.sqlda(), i));
}

}  // namespace

void buildSqlda(OutputObject& output) {
    const StatementAnswers& answers = serverOf(output).answers;
    int own = static_cast<int>(output.statement.columns.size());
    int entries = std::clamp(columnCount(answers, output.text).value_or(own), 0, kMaxDataLength);
    if (output.sqlda() != nullptr && entries == output.sqldaEntries) return;

    // Everything is built aside and swapped in at the end, so that running out of storage half-way
    // leaves the output as it was.
    std::size_t bytes = sizeof(OutputSqlda) + static_cast<std::size_t>(entries) * sizeof(OutputSqldaColumn);
    std::vector<std::uint64_t> storage((bytes + 7) / 8, 0);
    std::vector<std::string> values(static_cast<std::size_t>(own));
    std::vector<std::string> stretched(static_cast<std::size_t>(own));
    char* base = reinterpret_cast<char*>(storage.data());
    auto* header = new (base) OutputSqlda{};
    header->columnCount = static_cast<int16_t>(entries);
    for (int i = 0; i < entries; ++i) {
        auto* entry = new (base + sizeof(OutputSqlda) + static_cast<std::size_t>(i) * sizeof(OutputSqldaColumn))
            OutputSqldaColumn{};
        if (i < own) {  // before the first fetch: the column's width, blanks or zero bytes
            const ResultColumn& column = output.statement.columns[static_cast<std::size_t>(i)];
            std::string& value = values[static_cast<std::size_t>(i)];
            value.assign(static_cast<std::size_t>(column.width), column.kind == ResultColumn::Kind::kChar ? ' ' : '\0');
            entry->dataLength = static_cast<int16_t>(column.width);
            entry->data = value.data();  // swapping the vectors below leaves every string where it is
        }
    }
    output.sqldaStorage.swap(storage);
    output.values.swap(values);
    output.stretched.swap(stretched);
    output.sqldaEntries = entries;
}

void fillRow(OutputObject& output) {
    const StatementAnswers& answers = serverOf(output).answers;
    sqlite3_stmt* stmt = output.cursor->stmt.get();
    const int own = static_cast<int>(output.statement.columns.size());
    const int delivered = std::min(own, output.sqldaEntries);
    const ResultColumn* columns = output.statement.columns.data();
    std::string* values = output.values.data();
    OutputSqldaColumn* entries = entryOf(output, 0);
    for (int i = 0; i < delivered; ++i) {
        std::string& value = values[i];
        deliverValue(stmt, i, columns[i], &value);
        entries[i].dataLength = static_cast<int16_t>(value.size());
        entries[i].data = value.empty() ? kEmptyValue : value.data();
    }
    for (int i = delivered; i < output.sqldaEntries; ++i) {  // entries beyond the statement's columns,
        entries[i].dataLength = 0;                           // made by a count override
        entries[i].data = nullptr;
    }
    if (!bendsColumns(answers)) return;
    for (int i = 0; i < delivered; ++i) {
        OutputSqldaColumn* entry = entries + i;
        const std::string& value = values[i];
        if (std::optional<int> length = columnLength(answers, output.text, i)) {
            int wanted = std::clamp(*length, -kMaxDataLength, kMaxDataLength);
            if (wanted > static_cast<int>(value.size())) {
                std::string& longer = output.stretched[static_cast<std::size_t>(i)];
                longer = value;
                longer.resize(static_cast<std::size_t>(wanted), '#');
                entry->data = longer.data();
            }
            entry->dataLength = static_cast<int16_t>(wanted);
        }
        if (nullData(answers, output.text, i)) entry->data = nullptr;
    }
}

}  // namespace vexhost
