// The one rule by which a value becomes the bytes of its output column, and how a column of the group
// database is read into such a value.
#include "host/sqlservice/column_delivery.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vexhost::ColumnValue;
using vexhost::deliverValue;
using vexhost::Overlong;
using vexhost::ResultColumn;

constexpr ResultColumn kChar4{ResultColumn::Kind::kChar, 4};
constexpr ResultColumn kInteger{ResultColumn::Kind::kInteger, 4};
constexpr ResultColumn kFree{ResultColumn::Kind::kFree, 0};

// A text value viewing `value`, which must outlive it (a literal, or a string of the test's).
ColumnValue text(std::string_view value) {
    return {ColumnValue::Kind::kText, 0, value};
}
ColumnValue integer(int64_t value) {
    return {ColumnValue::Kind::kInteger, value, {}};
}
const ColumnValue kNull{};

std::string bytes(std::initializer_list<unsigned char> list) {
    return {list.begin(), list.end()};
}

TEST(ColumnDeliveryTest, EachKindOfColumnDeliversItsBytesOrRefuses) {
    const std::string longest(static_cast<std::size_t>(vexhost::kMaxDataLength), 'L');
    const std::string tooLong = longest + "L";
    struct Case {
        const char* name;
        ResultColumn column;
        ColumnValue value;
        Overlong overlong;
        std::optional<std::string> delivered;  // nullopt: refused
        std::string refusal = {};
    };
    const Case cases[] = {
        {"CHAR padded with blanks", kChar4, text("AB"), Overlong::kRefuse, std::string("AB  ")},
        {"CHAR of its width", kChar4, text("ABCD"), Overlong::kRefuse, std::string("ABCD")},
        {"CHAR NULL is blanks", kChar4, kNull, Overlong::kRefuse, std::string("    ")},
        {"CHAR empty is blanks", kChar4, text(""), Overlong::kCut, std::string("    ")},
        {"CHAR too long, cut", kChar4, text("ABCDEF"), Overlong::kCut, std::string("ABCD")},
        {"CHAR too long, refused", kChar4, text("ABCDEF"), Overlong::kRefuse, std::nullopt,
         "holds 6 bytes, more than its width 4"},
        {"CHAR of an integer", kChar4, integer(7), Overlong::kCut, std::nullopt, "is CHAR, the value is an integer"},
        {"INTEGER little-endian", kInteger, integer(0x01020304), Overlong::kRefuse, bytes({4, 3, 2, 1})},
        {"INTEGER negative", kInteger, integer(-2), Overlong::kRefuse, bytes({0xFE, 0xFF, 0xFF, 0xFF})},
        {"INTEGER low 32 bits", kInteger, integer(0x100000005LL), Overlong::kRefuse, bytes({5, 0, 0, 0})},
        {"INTEGER NULL is 0", kInteger, kNull, Overlong::kRefuse, bytes({0, 0, 0, 0})},
        {"INTEGER of text", kInteger, text("12"), Overlong::kCut, std::nullopt, "is INTEGER, the value is text"},
        {"untyped integer", kFree, integer(258), Overlong::kRefuse, bytes({2, 1, 0, 0})},
        {"untyped NULL is no bytes", kFree, kNull, Overlong::kRefuse, std::string()},
        {"untyped text as it is", kFree, text("a b "), Overlong::kRefuse, std::string("a b ")},
        {"untyped text of the longest", kFree, text(longest), Overlong::kRefuse, longest},
        {"untyped text too long, cut", kFree, text(tooLong), Overlong::kCut, longest},
        {"untyped text too long, refused", kFree, text(tooLong), Overlong::kRefuse, std::nullopt,
         "holds more than 32767 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output string comes from an earlier, longer row: what stays of it must not show.
        std::string out(40, '#');
        std::string refusal;
        const bool delivered = deliverValue(c.value, c.column, c.overlong, &out, &refusal);
        ASSERT_EQ(delivered, c.delivered.has_value()) << refusal;
        if (delivered) {
            EXPECT_EQ(out, *c.delivered);
        } else {
            EXPECT_EQ(refusal, c.refusal);
        }
    }
}

// A row of the group database is written straight into its fixed-width fields: the same bytes, and the
// same refusals, as the rule gives through a string, for every kind of value against every fixed width.
TEST(ColumnDeliveryTest, AFieldOfFixedWidthTakesWhatTheRuleDeliversThroughAString) {
    std::vector<ResultColumn> columns{kInteger};
    for (int width = 0; width <= 9; ++width) columns.push_back({ResultColumn::Kind::kChar, width});
    std::vector<std::string> texts;
    for (std::size_t length = 0; length <= 12; ++length) {
        std::string value;
        for (std::size_t i = 0; i < length; ++i) value += static_cast<char>('a' + (length * 7 + i * 3) % 26);
        texts.push_back(value);
    }
    texts.emplace_back("x\0y", 3);  // a NUL inside the text is one of its bytes
    std::vector<ColumnValue> values{kNull, integer(0), integer(-1), integer(0x7FFFFFFF), integer(0x123456789ALL)};
    for (const std::string& value : texts) values.push_back(text(value));
    int compared = 0;
    for (const ResultColumn& column : columns) {
        for (const ColumnValue& value : values) {
            SCOPED_TRACE(std::to_string(static_cast<int>(column.kind)) + "/" + std::to_string(column.width) + " " +
                         std::to_string(static_cast<int>(value.kind)) + " '" + std::string(value.text) + "'");
            std::string expected(40, '#');
            std::string expectedRefusal;
            const bool delivered = deliverValue(value, column, Overlong::kCut, &expected, &expectedRefusal);
            // The field sits between bytes of other columns, which must stay as they are.
            const auto width = static_cast<std::size_t>(column.width);
            std::string row = "<<" + std::string(width, '#') + ">>";
            std::string refusal;
            ASSERT_EQ(vexhost::deliverIntoField(value, column, row.data() + 2, &refusal), delivered) << refusal;
            if (delivered) {
                EXPECT_EQ(row, "<<" + expected + ">>");
            } else {
                EXPECT_EQ(refusal, expectedRefusal);
            }
            ++compared;
        }
    }
    EXPECT_EQ(compared, 11 * 19);  // every width, every value
    std::string refusal;
    char field[4] = {};
    EXPECT_FALSE(vexhost::deliverIntoField(integer(1), kFree, field, &refusal));
    EXPECT_EQ(refusal, "has no fixed width");
}

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct Finalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

// Each stored value read through each kind of column, as the local fetch and the agent read it.
TEST(ColumnDeliveryTest, AColumnIsReadAsItsKindTakesTheStoredValue) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, CloseDb> db(raw);
    struct Case {
        const char* expression;
        ResultColumn column;
        ColumnValue::Kind kind;
        int64_t integer;
        std::string text;
    };
    const Case cases[] = {
        {"'AB'", kChar4, ColumnValue::Kind::kText, 0, "AB"},
        {"1234567", kChar4, ColumnValue::Kind::kText, 0, "1234567"},  // SQLite's text of the number
        {"NULL", kChar4, ColumnValue::Kind::kNull, 0, ""},
        {"'95'", kInteger, ColumnValue::Kind::kInteger, 95, ""},  // SQLite's number of the text
        {"NULL", kInteger, ColumnValue::Kind::kInteger, 0, ""},
        {"-7", kFree, ColumnValue::Kind::kInteger, -7, ""},
        {"NULL", kFree, ColumnValue::Kind::kNull, 0, ""},
        {"1.5", kFree, ColumnValue::Kind::kText, 0, "1.5"},
        {"'x' || char(0) || 'y'", kFree, ColumnValue::Kind::kText, 0, std::string("x\0y", 3)},
        {"x'0102'", kFree, ColumnValue::Kind::kText, 0, "\x01\x02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        sqlite3_stmt* prepared = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db.get(), (std::string("SELECT ") + c.expression).c_str(), -1, &prepared, nullptr),
                  SQLITE_OK);
        std::unique_ptr<sqlite3_stmt, Finalize> stmt(prepared);
        ASSERT_EQ(sqlite3_step(stmt.get()), SQLITE_ROW);
        const ColumnValue value = vexhost::readColumn(stmt.get(), 0, c.column);
        EXPECT_EQ(value.kind, c.kind);
        EXPECT_EQ(value.integer, c.integer);
        EXPECT_EQ(std::string(value.text), c.text);
    }
}

// A row of fixed-width columns is delivered straight from the cursor as each of its values is read and
// delivered alone: compared on every stored kind (text shorter, as long as and longer than its field,
// an empty text, a text with a NUL, an integer, a fraction, a blob, NULL) under CHAR and INTEGER columns.
TEST(ColumnDeliveryTest, ARowDeliveredIntoItsFieldsIsEachValueReadAndDeliveredAlone) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, CloseDb> db(raw);
    const std::vector<std::string> stored = {"'AB'",    "'ABCD'", "'ABCDEFGH'",  "''",  "'x' || char(0) || 'y'",
                                             "1234567", "-42",    "0x100000005", "2.5", "x'414243'",
                                             "NULL",    "'95'"};
    const std::vector<ResultColumn> kinds = {
        kChar4, kInteger, {ResultColumn::Kind::kChar, 1}, {ResultColumn::Kind::kChar, 9}};
    int rows = 0;
    // Each row: three stored values, under three kinds of column, every combination once.
    for (std::size_t a = 0; a < stored.size(); ++a) {
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            const std::string& b = stored[(a * 5 + k) % stored.size()];
            const std::string& c = stored[(a + k * 7 + 3) % stored.size()];
            const ResultColumn columns[3] = {kinds[k], kinds[(k + 1) % kinds.size()], kinds[(k + 2) % kinds.size()]};
            std::string sql = "SELECT ";
            sql.append(stored[a]).append(", ").append(b).append(", ").append(c);
            SCOPED_TRACE(sql + " as kinds " + std::to_string(k));
            sqlite3_stmt* prepared = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &prepared, nullptr), SQLITE_OK);
            std::unique_ptr<sqlite3_stmt, Finalize> stmt(prepared);
            ASSERT_EQ(sqlite3_step(stmt.get()), SQLITE_ROW);
            std::size_t at[3];
            std::size_t width = 0;
            for (int i = 0; i < 3; ++i) {
                at[i] = width;
                width += static_cast<std::size_t>(columns[i].width);
            }
            std::string expected;
            for (int i = 0; i < 3; ++i) {
                std::string one(40, '#');
                std::string refusal;
                ASSERT_TRUE(deliverValue(vexhost::readColumn(stmt.get(), i, columns[i]), columns[i], Overlong::kCut,
                                         &one, &refusal))
                    << refusal;
                expected += one;
            }
            std::string row = std::string(width, '#') + ">>";  // the bytes after the fields stay
            vexhost::deliverRowIntoFields(stmt.get(), columns, 3, at, row.data());
            EXPECT_EQ(row, expected + ">>");
            ++rows;
        }
    }
    EXPECT_EQ(rows, 12 * 4);
}

}  // namespace
