// Result delivery: the OutputSqlda of an output and the bytes of each fetched row, whether the group
// database or a member's agent gave it.
#include "host/dataserver/result_delivery.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "host/dataserver/statement_watch.h"

namespace vexhost {
namespace {

// Stands in for the bytes of a value of length zero, so that its entry still has a non-null data
// pointer. Null data is left to entries without a column and to the nullData override.
const char kEmptyValue[1] = {0};

// Ends the output for good and passes `status` back, so that a caller can return the call itself.
// With `remote` dropped, a further fetchRemoteRow would stop at its first check.
int32_t endWith(OutputObject& output, ServerState& server, int32_t status, const std::string& reason) {
    output.failure = status;
    output.ended = true;
    output.remote.reset();
    server.lastError = reason;  // the failure names the node (StatementWatch), the reason the rest
    StatementWatch::failed(output.text, status, server.lastError);
    return status;
}

// The const_cast only undoes the constness of sqldaColumn's result: the entries lie in the
// output's own writable storage. buildSqlda places them back to back, so fillRow can index from
// entry 0.
OutputSqldaColumn* entryOf(OutputObject& output, int i) {
    return const_cast<OutputSqldaColumn*>(sqldaColumn(output.sqlda(), i));
}

}  // namespace

// Lays out the OutputSqlda as one block, the header followed directly by its entries, and the
// buffers they point into. It must have run before fillRow, which indexes `values`, `fieldAt` and
// `fields` without checking their sizes.
void buildSqlda(OutputObject& output) {
    const StatementAnswers& answers = serverOf(output).answers;
    int own = static_cast<int>(output.statement.columns.size());
    // An override may differ from the statement's own count. With 3 columns, an override of 5
    // gives two entries without a column, one of 2 leaves the third column undelivered, and a
    // negative one gives no entries.
    int entries = std::clamp(columnCount(answers, output.text).value_or(own), 0, kMaxDataLength);
    if (output.sqlda() != nullptr && entries == output.sqldaEntries) return;

    // Everything is built aside and swapped in at the end, so that running out of storage half-way
    // leaves the output as it was.
    std::size_t bytes = sizeof(OutputSqlda) + static_cast<std::size_t>(entries) * sizeof(OutputSqldaColumn);
    // Words of 8 bytes keep the block aligned for the structures built in it; the size is rounded
    // up, so 20 bytes take 3 words.
    std::vector<std::uint64_t> storage((bytes + 7) / 8, 0);
    std::vector<std::string> values(static_cast<std::size_t>(own));
    std::vector<std::string> stretched(static_cast<std::size_t>(own));
    // A routed statement's rows are checked aside before they are handed over (fetchRemoteRow): its
    // values stay strings.
    std::vector<std::size_t> fieldAt(static_cast<std::size_t>(own), kNoField);
    std::size_t fieldBytes = 0;
    // Fixed-width columns are packed without gaps. Widths 8 and 4 with a column of no fixed width
    // between them give the offsets 0, kNoField and 8, and 12 bytes in all.
    for (std::size_t i = 0; i < fieldAt.size() && !output.routed; ++i) {
        const ResultColumn& column = output.statement.columns[i];
        if (!hasFixedWidth(column)) continue;
        fieldAt[i] = fieldBytes;
        fieldBytes += static_cast<std::size_t>(column.width);
    }
    std::vector<char> fields(fieldBytes);
    // Also true for a statement without columns, where fillRow then has nothing to deliver.
    const bool allInFields =
        std::none_of(fieldAt.begin(), fieldAt.end(), [](std::size_t at) { return at == kNoField; });
    char* base = reinterpret_cast<char*>(storage.data());
    auto* header = new (base) OutputSqlda{};
    header->columnCount = static_cast<int16_t>(entries);
    for (int i = 0; i < entries; ++i) {
        auto* entry = new (base + sizeof(OutputSqlda) + static_cast<std::size_t>(i) * sizeof(OutputSqldaColumn))
            OutputSqldaColumn{};
        if (i < own) {  // before the first fetch: the column's width, blanks or zero bytes
            const ResultColumn& column = output.statement.columns[static_cast<std::size_t>(i)];
            const auto width = static_cast<std::size_t>(column.width);
            const char fill = column.kind == ResultColumn::Kind::kChar ? ' ' : '\0';
            entry->dataLength = static_cast<int16_t>(column.width);
            // Swapping the vectors below leaves every string and the fields where they are.
            if (const std::size_t at = fieldAt[static_cast<std::size_t>(i)]; at != kNoField) {
                std::memset(fields.data() + at, fill, width);
                // A field of width zero may begin at the very end of `fields`, or `fields` may be
                // empty, so its address is not handed out.
                entry->data = width == 0 ? kEmptyValue : fields.data() + at;
            } else {
                std::string& value = values[static_cast<std::size_t>(i)];
                value.assign(width, fill);
                entry->data = value.data();
            }
        }
    }
    // Swapping allocates nothing, so nothing can fail from here on. The former block is freed on
    // return: a pointer to the old OutputSqlda must not be used after a rebuild.
    output.sqldaStorage.swap(storage);
    output.values.swap(values);
    output.stretched.swap(stretched);
    output.fields.swap(fields);
    output.fieldAt.swap(fieldAt);
    output.allInFields = allInFields;
    output.sqldaEntries = entries;
}

// Delivers the cursor's current row into the entries. On false, `*error`, which must not be null,
// names the column counted from 1, and entries before it may already hold the new row.
bool fillRow(OutputObject& output, std::string* error) {
    const StatementAnswers& answers = serverOf(output).answers;
    sqlite3_stmt* stmt = output.cursor->stmt.get();
    const int own = static_cast<int>(output.statement.columns.size());
    const int delivered = std::min(own, output.sqldaEntries);
    const ResultColumn* columns = output.statement.columns.data();
    std::string* values = output.values.data();
    const std::size_t* fieldAt = output.fieldAt.data();
    char* fields = output.fields.data();
    OutputSqldaColumn* entries = entryOf(output, 0);
    if (output.allInFields) {
        // The common row: every column of fixed width, written straight from the cursor.
        deliverRowIntoFields(stmt, columns, delivered, fieldAt, fields);
        // Length and pointer are set again for each row, because the overrides further down may
        // have changed them for the row before.
        for (int i = 0; i < delivered; ++i) {
            entries[i].dataLength = static_cast<int16_t>(columns[i].width);
            entries[i].data = columns[i].width == 0 ? kEmptyValue : fields + fieldAt[i];
        }
    }
    for (int i = output.allInFields ? delivered : 0; i < delivered; ++i) {
        const ColumnValue read = readColumn(stmt, i, columns[i]);
        if (fieldAt[i] != kNoField) {
            char* field = fields + fieldAt[i];
            if (!deliverIntoField(read, columns[i], field, error)) {
                *error = "column " + std::to_string(i + 1) + " " + *error;
                return false;
            }
            entries[i].dataLength = static_cast<int16_t>(columns[i].width);
            entries[i].data = columns[i].width == 0 ? kEmptyValue : field;
            continue;
        }
        // Assigning a new value may move the string's buffer, so the entry's pointer is taken
        // afresh below. Overlong::kCut applies to the group database's rows; a member's rows are
        // read with kRefuse.
        std::string& value = values[i];
        if (!deliverValue(read, columns[i], Overlong::kCut, &value, error)) {
            *error = "column " + std::to_string(i + 1) + " " + *error;
            return false;
        }
        entries[i].dataLength = static_cast<int16_t>(value.size());
        entries[i].data = value.empty() ? kEmptyValue : value.data();
    }
    for (int i = delivered; i < output.sqldaEntries; ++i) {  // entries beyond the statement's columns,
        entries[i].dataLength = 0;                           // made by a count override
        entries[i].data = nullptr;
    }
    if (!bendsColumns(answers)) return true;
    for (int i = 0; i < delivered; ++i) {
        OutputSqldaColumn* entry = entries + i;
        const std::string_view value =
            fieldAt[i] != kNoField ? std::string_view(fields + fieldAt[i], static_cast<std::size_t>(columns[i].width))
                                   : std::string_view(values[i]);
        if (std::optional<int> length = columnLength(answers, output.text, i)) {
            // For the value ABCDE, a wanted length of 3 only lowers dataLength and leaves the
            // bytes alone, while 8 delivers ABCDE###. A negative length is passed on as it is,
            // with the data pointer unchanged.
            int wanted = std::clamp(*length, -kMaxDataLength, kMaxDataLength);
            if (wanted > static_cast<int>(value.size())) {
                // The longer copy belongs to the output, so the pointer outlives this call, and
                // the value itself stays as delivered.
                std::string& longer = output.stretched[static_cast<std::size_t>(i)];
                longer.assign(value);
                longer.resize(static_cast<std::size_t>(wanted), '#');
                entry->data = longer.data();
            }
            entry->dataLength = static_cast<int16_t>(wanted);
        }
        // Comes after the length, which therefore stays in the entry beside the null pointer.
        if (nullData(answers, output.text, i)) entry->data = nullptr;
    }
    return true;
}

// The counterpart of fillRow for a routed statement, in two passes: all values are checked into
// `stretched`, then swapped into `values`. The column overrides of fillRow are not applied here.
int32_t fetchRemoteRow(OutputObject& output, ServerState& server) {
    if (output.remote == nullptr) return endWith(output, server, kHostSqlError, "the statement is not under way");
    std::string error;
    int32_t status = output.remote->next(&output.remoteRow, &error);
    // The end of the rows is no failure: neither `failure` nor `lastError` is touched.
    if (status == kHostNoMoreRows) {
        output.ended = true;
        output.remote.reset();
        return kHostNoMoreRows;
    }
    if (status != kHostOk) return endWith(output, server, status, error);
    const std::vector<ResultColumn>& columns = output.statement.columns;
    // Values are matched to columns by position alone, so a row of another size is refused before
    // any value is read.
    if (output.remoteRow.size() != columns.size()) {
        return endWith(output, server, kHostSqlError,
                       "the member sent a row of " + std::to_string(output.remoteRow.size()) +
                           " columns, the statement has " + std::to_string(columns.size()));
    }
    const int own = static_cast<int>(columns.size());
    OutputSqlda* sqlda = output.sqlda();
    // The values are written aside first: a refused row leaves nothing of itself in the OutputSqlda.
    for (int i = 0; i < own && i < static_cast<int>(output.values.size()); ++i) {
        if (!deliverValue(output.remoteRow[static_cast<std::size_t>(i)], columns[static_cast<std::size_t>(i)],
                          Overlong::kRefuse, &output.stretched[static_cast<std::size_t>(i)], &error)) {
            return endWith(output, server, kHostSqlError, "the member's column " + std::to_string(i + 1) + " " + error);
        }
    }
    // Only a row whose values were all accepted is counted.
    ++output.rowsFetched;
    for (int i = 0; i < output.sqldaEntries && sqlda != nullptr; ++i) {
        auto* entry = const_cast<OutputSqldaColumn*>(sqldaColumn(sqlda, i));
        if (i >= own || i >= static_cast<int>(output.values.size())) {
            entry->dataLength = 0;
            entry->data = nullptr;
            continue;
        }
        std::string& value = output.values[static_cast<std::size_t>(i)];
        // The swap leaves the previous row's buffer in `stretched` for the next row to reuse. The
        // data pointer is taken afterwards, since swapping can change where a short string's bytes
        // lie.
        value.swap(output.stretched[static_cast<std::size_t>(i)]);
        entry->dataLength = static_cast<int16_t>(value.size());
        entry->data = value.empty() ? kEmptyValue : value.data();
    }
    StatementWatch::fetched(output.statement);
    return kHostOk;
}

}  // namespace vexhost
