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

#include <cstdint>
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

// Column `i` of `stmt`'s current row as `column` reads it: CHAR as text (SQLite's text of a number),
// INTEGER as an integer (SQLite's number of a text), an untyped column as what it holds, a fraction as
// its text.  Only while no other thread uses the connection: the value is read without its mutex.
ColumnValue readColumn(sqlite3_stmt* stmt, int i, const ResultColumn& column);

// Writes `value` into `out` as `column` delivers it (the rule above).  `out` keeps its storage, so a
// value no longer than the one before allocates nothing.  False and `*refusal` ("holds 40 bytes, more
// than its width 32") for a value that the column cannot hold; `out` is then unspecified.
bool deliverValue(const ColumnValue& value, const ResultColumn& column, Overlong overlong, std::string* out,
                  std::string* refusal);

}  // namespace vexhost

#endif  // VEX_HOST_SQLSERVICE_COLUMN_DELIVERY_H
