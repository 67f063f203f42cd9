// The rows of a routed statement: each value checked against its column and written as a row of the
// group database would be, so that the plug-in cannot tell a remote member from a local one.
#include <algorithm>
#include <cstring>

#include "host/dataserver/result_delivery.h"
#include "host/dataserver/statement_watch.h"

namespace vexhost {
namespace {

constexpr std::size_t kMaxDataLength = 32767;
const char kEmptyValue[1] = {0};

void putInt32(std::string* out, int64_t value) {
    auto word = static_cast<uint32_t>(value);  // the low 32 bits, as a 4-byte column holds them
    out->resize(4);
    for (int i = 0; i < 4; ++i) (*out)[static_cast<std::size_t>(i)] = static_cast<char>((word >> (8 * i)) & 0xFFu);
}

// Writes `value` into `out` as `column` delivers it: false and `*error` for a value that no row of the
// group database could hold in that column.
bool deliver(const MemberValue& value, const ResultColumn& column, int index, std::string* out, std::string* error) {
    auto refuse = [&](const std::string& why) {
        *error = "the member's column " + std::to_string(index + 1) + " " + why;
        return false;
    };
    switch (column.kind) {
        case ResultColumn::Kind::kChar: {
            const auto width = static_cast<std::size_t>(column.width);
            if (value.kind == MemberValue::Kind::kInteger) return refuse("is CHAR, the member sent an integer");
            if (value.text.size() > width) {
                return refuse("holds " + std::to_string(value.text.size()) + " bytes, more than its width " +
                              std::to_string(width));
            }
            out->assign(value.text);
            out->resize(width, ' ');
            return true;
        }
        case ResultColumn::Kind::kInteger:
            if (value.kind == MemberValue::Kind::kText) return refuse("is INTEGER, the member sent text");
            putInt32(out, value.integer);  // a NULL reads as 0, as SQLite reads it
            return true;
        case ResultColumn::Kind::kFree:
            if (value.kind == MemberValue::Kind::kInteger) {
                putInt32(out, value.integer);
            } else if (value.text.size() > kMaxDataLength) {
                return refuse("holds more than " + std::to_string(kMaxDataLength) + " bytes");
            } else {
                out->assign(value.text);
            }
            return true;
    }
    return refuse("has no kind");
}

int32_t endWith(OutputObject& output, ServerState& server, int32_t status, const std::string& reason) {
    output.failure = status;
    output.ended = true;
    output.remote.reset();
    server.lastError = reason;  // the failure names the node (StatementWatch), the reason the rest
    StatementWatch::failed(output.text, status, server.lastError);
    return status;
}

}  // namespace

int32_t fetchRemoteRow(OutputObject& output, ServerState& server) {
    if (output.remote == nullptr) return endWith(output, server, kHostSqlError, "the statement is not under way");
    std::string error;
    int32_t status = output.remote->next(&output.remoteRow, &error);
    if (status == kHostNoMoreRows) {
        output.ended = true;
        output.remote.reset();
        return kHostNoMoreRows;
    }
    if (status != kHostOk) return endWith(output, server, status, error);
    const std::vector<ResultColumn>& columns = output.statement.columns;
    if (output.remoteRow.size() != columns.size()) {
        return endWith(output, server, kHostSqlError,
                       "the member sent a row of " + std::to_string(output.remoteRow.size()) +
                           " columns, the statement has " + std::to_string(columns.size()));
    }
    const int own = static_cast<int>(columns.size());
    OutputSqlda* sqlda = output.sqlda();
    // The values are written aside first: a refused row leaves nothing of itself in the OutputSqlda.
    for (int i = 0; i < own && i < static_cast<int>(output.values.size()); ++i) {
        if (!deliver(output.remoteRow[static_cast<std::size_t>(i)], columns[static_cast<std::size_t>(i)], i,
                     &output.stretched[static_cast<std::size_t>(i)], &error)) {
            return endWith(output, server, kHostSqlError, error);
        }
    }
    ++output.rowsFetched;
    for (int i = 0; i < output.sqldaEntries && sqlda != nullptr; ++i) {
        auto* entry = const_cast<OutputSqldaColumn*>(sqldaColumn(sqlda, i));
        if (i >= own || i >= static_cast<int>(output.values.size())) {
            entry->dataLength = 0;
            entry->data = nullptr;
            continue;
        }
        std::string& value = output.values[static_cast<std::size_t>(i)];
        value.swap(output.stretched[static_cast<std::size_t>(i)]);
        entry->dataLength = static_cast<int16_t>(value.size());
        entry->data = value.empty() ? kEmptyValue : value.data();
    }
    StatementWatch::fetched(output.statement);
    return kHostOk;
}

}  // namespace vexhost
