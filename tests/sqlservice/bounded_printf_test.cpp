// printf and format on a host connection: a width or precision beyond the limit on a value is refused
// before SQLite's printf runs, and every other format gives what SQLite's own printf gives.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "host/sqlservice/connection_guard.h"

namespace {

struct Result {
    int type = SQLITE_NULL;
    std::string value;  // the text, or the error message
    bool failed = false;
};

Result evaluate(sqlite3* db, const std::string& sql) {
    Result out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        out.failed = true;
        out.value = sqlite3_errmsg(db);
        return out;
    }
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        out.type = sqlite3_column_type(stmt, 0);
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        out.value = text == nullptr ? "" : reinterpret_cast<const char*>(text);
    } else {
        out.failed = true;
        out.value = sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
    return out;
}

class BoundedPrintfTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &hardened_), SQLITE_OK);
        ASSERT_EQ(sqlite3_open(":memory:", &plain_), SQLITE_OK);
        std::string error;
        ASSERT_TRUE(vexhost::hardenConnection(hardened_, &error)) << error;
        // The same limit on a value, so that only the bound on widths tells the two apart.
        sqlite3_limit(plain_, SQLITE_LIMIT_LENGTH, vexhost::kMaxValueLength);
    }
    void TearDown() override {
        sqlite3_close(hardened_);
        sqlite3_close(plain_);
    }
    sqlite3* hardened_ = nullptr;
    sqlite3* plain_ = nullptr;
};

// Formats within the bound: the same value and type as SQLite's printf, the limit's own "too big"
// included.
TEST_F(BoundedPrintfTest, FormatsWithinTheBoundGiveWhatSqliteGives) {
    const std::vector<std::string> calls = {
        "printf('%d|%5d|%-5d|%05d|%+d|% d', 42, 42, 42, 42, 42, 42)",
        "printf('%x %X %o %u %lld %i', 255, 255, 8, -1, 9223372036854775807, '17')",
        "printf('%.3f %10.2e %g %G %!.3f %,d', 3.14159, 12345.678, 0.0001, 1e20, 2.5, 1234567)",
        "printf('%s|%10s|%-10s|%.2s|%*s|%-*s', 'abc', 'abc', 'abc', 'abc', 6, 'x', -6, 'y')",
        "printf('%q %Q %w %Q', 'it''s', 'it''s', 'a\"b', NULL)",
        "printf('%c%.*c%5c', 'xyz', 4, 'é', 'q')",
        "printf('%.*c', 65536, 'x') IS NULL",
        "length(printf('%.*c', 65535, 'x'))",
        "length(printf('%65536d', 1))",
        "printf('%%|%n|%k|%', 1, 2)",
        "printf('%d %s %f')",
        "printf(NULL, 1)",
        "printf(12345)",
        "format('%s-%d', 'a', 7)",
        "printf('%*.*f', -12, 3, 2.5)",
        "printf('%.*s', -3, 'abcdef')",
        "printf('%s', x'414243')",
        "printf('%.2000f', 1.5) IS NOT NULL",
    };
    for (const std::string& call : calls) {
        Result own = evaluate(hardened_, "SELECT " + call);
        Result sqlite = evaluate(plain_, "SELECT " + call);
        EXPECT_EQ(own.failed, sqlite.failed) << call << ": " << own.value << " / " << sqlite.value;
        EXPECT_EQ(own.type, sqlite.type) << call;
        EXPECT_EQ(own.value, sqlite.value) << call;
    }
}

// Beyond the bound, from the format or from an argument, for either function: refused with the width.
TEST_F(BoundedPrintfTest, WidthsBeyondTheBoundAreRefused) {
    const struct {
        std::string call;
        const char* width;
    } cases[] = {
        {"printf('%.*c', 2147483647, 'x')", "2147483647"},
        {"printf('%65537d', 1)", "65537"},
        {"printf('%.65537f', 1.0)", "65537"},
        {"printf('%*s', -70000, 'x')", "70000"},
        {"printf('%s %d %.*c', 'a', 1, '100000', 'x')", "100000"},
        {"format('%099999999999999999999d', 1)", "99999"},
        {"PRINTF('%1.*c', 9223372036854775807, 'x')", "9223372036854775807"},
    };
    for (const auto& c : cases) {
        Result own = evaluate(hardened_, "SELECT " + c.call);
        EXPECT_TRUE(own.failed) << c.call;
        EXPECT_NE(own.value.find(std::string("a width or precision of ") + c.width), std::string::npos)
            << c.call << ": " << own.value;
    }
}

}  // namespace
