// The delivery of a value into the bytes of its output column (column_delivery.h).
#include "host/sqlservice/column_delivery.h"

#include <cstring>

namespace vexhost {
namespace {

void putInt32(std::string* out, int64_t value) {
    auto word = static_cast<uint32_t>(value);  // the low 32 bits, as a 4-byte column holds them
    if (out->size() != 4) out->resize(4);
    char* bytes = out->data();
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((word >> (8 * i)) & 0xFFu);
}

std::string_view bytesOf(const void* data, int length) {
    if (data == nullptr || length <= 0) return {};
    return {static_cast<const char*>(data), static_cast<std::size_t>(length)};
}

}  // namespace

ColumnValue readColumn(sqlite3_stmt* stmt, int i, const ResultColumn& column) {
    ColumnValue value;
    switch (column.kind) {
        case ResultColumn::Kind::kChar: {
            // The column's value read through one call of the column interface: sqlite3_value_text and
            // sqlite3_value_bytes on it skip the connection's mutex and error bookkeeping that each
            // sqlite3_column_* call repeats.  SQLite calls such a value unprotected, safe where no other
            // thread uses the connection at the same time: the caller's lock serialises every use of it.
            sqlite3_value* cell = sqlite3_column_value(stmt, i);
            if (cell == nullptr || sqlite3_value_type(cell) == SQLITE_NULL) return value;
            const unsigned char* text = sqlite3_value_text(cell);
            value.kind = ColumnValue::Kind::kText;
            value.text = bytesOf(text, sqlite3_value_bytes(cell));
            return value;
        }
        case ResultColumn::Kind::kInteger:
            value.kind = ColumnValue::Kind::kInteger;  // a NULL reads as 0, as SQLite reads it
            value.integer = sqlite3_column_int64(stmt, i);
            return value;
        case ResultColumn::Kind::kFree:
            switch (sqlite3_column_type(stmt, i)) {
                case SQLITE_INTEGER:
                    value.kind = ColumnValue::Kind::kInteger;
                    value.integer = sqlite3_column_int64(stmt, i);
                    return value;
                case SQLITE_NULL:
                    return value;
                case SQLITE_FLOAT:
                    sqlite3_column_text(stmt, i);  // the value's text form, which the bytes below then are
                    [[fallthrough]];
                default:
                    value.kind = ColumnValue::Kind::kText;
                    value.text = bytesOf(sqlite3_column_blob(stmt, i), sqlite3_column_bytes(stmt, i));
                    return value;
            }
    }
    return value;
}

bool deliverValue(const ColumnValue& value, const ResultColumn& column, Overlong overlong, std::string* out,
                  std::string* refusal) {
    switch (column.kind) {
        case ResultColumn::Kind::kChar: {
            if (value.kind == ColumnValue::Kind::kInteger) {
                *refusal = "is CHAR, the value is an integer";
                return false;
            }
            const auto width = static_cast<std::size_t>(column.width);
            std::size_t copied = value.text.size();
            if (copied > width) {
                if (overlong == Overlong::kRefuse) {
                    *refusal =
                        "holds " + std::to_string(copied) + " bytes, more than its width " + std::to_string(width);
                    return false;
                }
                copied = width;
            }
            // The value's bytes, then blanks to the width: each byte written once, in place.
            if (out->size() != width) out->resize(width);
            char* bytes = out->data();
            if (copied > 0) std::memcpy(bytes, value.text.data(), copied);
            if (copied < width) std::memset(bytes + copied, ' ', width - copied);
            return true;
        }
        case ResultColumn::Kind::kInteger:
            if (value.kind == ColumnValue::Kind::kText) {
                *refusal = "is INTEGER, the value is text";
                return false;
            }
            putInt32(out, value.integer);
            return true;
        case ResultColumn::Kind::kFree:
            if (value.kind == ColumnValue::Kind::kInteger) {
                putInt32(out, value.integer);
                return true;
            }
            if (value.text.size() > static_cast<std::size_t>(kMaxDataLength)) {
                if (overlong == Overlong::kRefuse) {
                    *refusal = "holds more than " + std::to_string(kMaxDataLength) + " bytes";
                    return false;
                }
                out->assign(value.text.substr(0, static_cast<std::size_t>(kMaxDataLength)));
                return true;
            }
            out->assign(value.text);
            return true;
    }
    *refusal = "has no kind";
    return false;
}

}  // namespace vexhost
