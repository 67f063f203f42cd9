// How a value reaches a plug-in: the description of a result column, the value a column is given, and
// the one rule that turns the value into the column's bytes, for a row of the group database, a row an
// agent sent the hub, and a row the agent reads before it sends it.
//
//   CHAR(n)   n bytes: the text, then blanks to n; NULL is n blanks.  An integer is no CHAR value.
//   INTEGER   4 bytes, the value's low 32 bits, least significant first; NULL is 0.  Text is no
//             INTEGER value.
//   untyped   an integer as INTEGER delivers it, NULL as no bytes, text as its bytes.
//
// A text longer than its field (n for CHAR, kMaxDataLength for an untyped column) is cut there when
// it was read from a database, as the field holds no more, and refused when it came over the network,
// where an honest agent has cut it before sending.
#ifndef VEX_HOST_SQLSERVICE_COLUMN_DELIVERY_H
#define VEX_HOST_SQLSERVICE_COLUMN_DELIVERY_H

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vexhost {

// The longest value a column's 16-bit length field counts.
inline constexpr int kMaxDataLength = 32767;

// How a result column reaches a plug-in.
struct ResultColumn {
    enum class Kind {
        kChar,     // CHAR(n): n bytes, blank-padded
        kInteger,  // INTEGER: 4 bytes, little-endian
        kFree,     // no declared type: decided per value
    };
    Kind kind = Kind::kFree;
    int width = 0;  // kChar: n; kInteger: 4; kFree: 0 (decided per value)
};

// One value of a row as its column is given it.  Its text is borrowed: it stands as long as the row
// it was read from (the cursor's current row, or a batch the hub received).
struct ColumnValue {
    enum class Kind : uint8_t { kNull, kInteger, kText };
    Kind kind = Kind::kNull;
    int64_t integer = 0;    // 0 unless kInteger
    std::string_view text;  // empty unless kText
};

// What a text longer than its field becomes.
enum class Overlong {
    kCut,     // read from a database: the field's first bytes
    kRefuse,  // sent by an agent, which cuts before sending: a value no honest agent sends
};

// The rule runs for every value a fetch delivers, so it is compiled into each fetch (always_inline):
// called across the library, as an inline function of default visibility is, it cost the host pass
// about a tenth more (vex_compare's host/groupby).  The pieces it is made of:
namespace delivery_detail {

inline void putInt32(char* bytes, int64_t value) {
    auto word = static_cast<uint32_t>(value);  // the low 32 bits, as a 4-byte column holds them
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes, &word, sizeof word);  // least significant first, as the word is held
    } else {
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((word >> (8 * i)) & 0xFFu);
    }
}

inline void putInt32(std::string* out, int64_t value) {
    if (out->size() != 4) out->resize(4);
    putInt32(out->data(), value);
}

// The first `copied` bytes of `text`, then blanks to `width`: each byte written once, in place.
inline void putChar(char* bytes, std::string_view text, std::size_t copied, std::size_t width) {
    if (copied > 0) std::memcpy(bytes, text.data(), copied);
    if (copied < width) std::memset(bytes + copied, ' ', width - copied);
}

inline std::string_view bytesOf(const void* data, int length) {
    if (data == nullptr || length <= 0) return {};
    return {static_cast<const char*>(data), static_cast<std::size_t>(length)};
}

// False, with `*refusal` set to `why`, or to "holds N bytes, more than its width W" (W > 0) or "holds
// more than kMaxDataLength bytes" (W = 0).  Out of line: a refusal is rare.
bool refuse(std::string* refusal, const char* why);
bool refuseLength(std::string* refusal, std::size_t bytes, std::size_t width);

}  // namespace delivery_detail

// Column `i` of `stmt`'s current row as `column` reads it: CHAR as text (SQLite's text of a number),
// INTEGER as an integer (SQLite's number of a text), an untyped column as what it holds, a fraction as
// its text.  Only while no other thread uses the connection: the value is read without its mutex.
[[gnu::always_inline]] inline ColumnValue readColumn(sqlite3_stmt* stmt, int i, const ResultColumn& column) {
    ColumnValue value;
    switch (column.kind) {
        case ResultColumn::Kind::kChar: {
            // The column's value read through one call of the column interface: sqlite3_value_text and
            // sqlite3_value_bytes on it skip the connection's mutex and error bookkeeping that each
            // sqlite3_column_* call repeats.  SQLite calls such a value unprotected, safe where no other
            // thread uses the connection at the same time: the caller's lock serialises every use of it.
            sqlite3_value* cell = sqlite3_column_value(stmt, i);
            const unsigned char* text = cell != nullptr ? sqlite3_value_text(cell) : nullptr;
            if (text == nullptr) return value;  // NULL (an empty text is "", not null)
            value.kind = ColumnValue::Kind::kText;
            value.text = delivery_detail::bytesOf(text, sqlite3_value_bytes(cell));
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
                    value.text = delivery_detail::bytesOf(sqlite3_column_blob(stmt, i), sqlite3_column_bytes(stmt, i));
                    return value;
            }
    }
    return value;
}

// Writes `value` into `out` as `column` delivers it (the rule above).  `out` keeps its storage, so a
// value no longer than the one before allocates nothing.  False and `*refusal` ("holds 40 bytes, more
// than its width 32") for a value that the column cannot hold; `out` is then unspecified.
[[gnu::always_inline]] inline bool deliverValue(const ColumnValue& value, const ResultColumn& column, Overlong overlong,
                                                std::string* out, std::string* refusal) {
    switch (column.kind) {
        case ResultColumn::Kind::kChar: {
            if (value.kind == ColumnValue::Kind::kInteger) {
                return delivery_detail::refuse(refusal, "is CHAR, the value is an integer");
            }
            const auto width = static_cast<std::size_t>(column.width);
            std::size_t copied = value.text.size();
            if (copied > width) {
                if (overlong == Overlong::kRefuse) return delivery_detail::refuseLength(refusal, copied, width);
                copied = width;
            }
            if (out->size() != width) out->resize(width);
            delivery_detail::putChar(out->data(), value.text, copied, width);
            return true;
        }
        case ResultColumn::Kind::kInteger:
            if (value.kind == ColumnValue::Kind::kText) {
                return delivery_detail::refuse(refusal, "is INTEGER, the value is text");
            }
            delivery_detail::putInt32(out, value.integer);
            return true;
        case ResultColumn::Kind::kFree:
            if (value.kind == ColumnValue::Kind::kInteger) {
                delivery_detail::putInt32(out, value.integer);
                return true;
            }
            if (value.text.size() > static_cast<std::size_t>(kMaxDataLength)) {
                if (overlong == Overlong::kRefuse) return delivery_detail::refuseLength(refusal, value.text.size(), 0);
                out->assign(value.text.substr(0, static_cast<std::size_t>(kMaxDataLength)));
                return true;
            }
            out->assign(value.text);
            return true;
    }
    return delivery_detail::refuse(refusal, "has no kind");
}

// Whether `column` always delivers `column.width` bytes (CHAR and INTEGER), so that its value can be
// written into a field of that width kept for it.
constexpr bool hasFixedWidth(const ResultColumn& column) {
    return column.kind != ResultColumn::Kind::kFree;
}

// Writes `value` into the `column.width` bytes at `field` as deliverValue delivers it, for a column of
// fixed width (hasFixedWidth) and a value read from a database (a text longer than the field is cut):
// the row's bytes go straight into the field that the output hands over, with no string between.
// False and `*refusal` for a value that the column cannot hold; the field is then unspecified.
[[gnu::always_inline]] inline bool deliverIntoField(const ColumnValue& value, const ResultColumn& column, char* field,
                                                    std::string* refusal) {
    if (column.kind == ResultColumn::Kind::kInteger) {
        if (value.kind == ColumnValue::Kind::kText) {
            return delivery_detail::refuse(refusal, "is INTEGER, the value is text");
        }
        delivery_detail::putInt32(field, value.integer);
        return true;
    }
    if (column.kind != ResultColumn::Kind::kChar) return delivery_detail::refuse(refusal, "has no fixed width");
    if (value.kind == ColumnValue::Kind::kInteger) {
        return delivery_detail::refuse(refusal, "is CHAR, the value is an integer");
    }
    const auto width = static_cast<std::size_t>(column.width);
    delivery_detail::putChar(field, value.text, std::min(value.text.size(), width), width);
    return true;
}

// The first `count` columns of `stmt`'s current row, each of fixed width (hasFixedWidth), delivered into
// their fields: column i's bytes at `fields + at[i]`, as readColumn reads the value and deliverIntoField
// writes it.  Read from the database, a CHAR column's value is text or NULL and an INTEGER column's an
// integer, so no value of a row is refused: the loop is the rule's two cases and nothing else.  Only
// while no other thread uses the connection, as readColumn.
[[gnu::always_inline]] inline void deliverRowIntoFields(sqlite3_stmt* stmt, const ResultColumn* columns, int count,
                                                        const std::size_t* at, char* fields) {
    for (int i = 0; i < count; ++i) {
        char* field = fields + at[i];
        const auto width = static_cast<std::size_t>(columns[i].width);
        if (columns[i].kind == ResultColumn::Kind::kInteger) {
            delivery_detail::putInt32(field, sqlite3_column_int64(stmt, i));
            continue;
        }
        sqlite3_value* cell = sqlite3_column_value(stmt, i);
        const unsigned char* text = cell != nullptr ? sqlite3_value_text(cell) : nullptr;
        const std::string_view bytes =
            text != nullptr ? delivery_detail::bytesOf(text, sqlite3_value_bytes(cell)) : std::string_view();
        delivery_detail::putChar(field, bytes, std::min(bytes.size(), width), width);
    }
}

}  // namespace vexhost

#endif  // VEX_HOST_SQLSERVICE_COLUMN_DELIVERY_H
