// The statement builder at the edge of its buffer: a text that does not fit is cut, the buffer stays
// terminated inside its size, and nothing is written behind it.
#include "frame/sql_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(SqlText, NeverWritesPastItsBufferAndSaysWhenATextDidNotFit) {
    struct Case {
        const char* title;
        std::size_t size;
        std::string text;  // appended as a quoted value
        std::string kept;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"one short of full", 8, "ABCDEF", "ABCDEF", true},
        {"exactly full", 8, "ABCDEFG", "ABCDEFG", true},
        {"one too many", 8, "ABCDEFGH", "ABCDEFG", false},
        {"far too many", 8, "ABCDEFGHIJKLMNOP", "ABCDEFG", false},
        {"a doubled quote at the edge", 8, "ABCDEF'", "ABCDEF'", false},
        {"a buffer of one byte", 1, "A", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        char memory[32];
        std::memset(memory, '#', sizeof memory);
        vex::SqlText sql(memory, c.size);
        sql.quoted(c.text.c_str(), c.text.size());
        EXPECT_EQ(std::string(sql.text()), c.kept);
        EXPECT_EQ(sql.length(), c.kept.size());
        EXPECT_EQ(sql.ok(), c.ok);
        EXPECT_EQ(std::string(memory + c.size, sizeof memory - c.size), std::string(sizeof memory - c.size, '#'))
            << "written behind the buffer";
    }
}

}  // namespace
