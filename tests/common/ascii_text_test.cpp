// The text rules the host shares: trailing blanks, ASCII upper case whatever the locale, SQL quoting.
#include "host/common/ascii_text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/locale_fixture.h"

namespace {

TEST(AsciiTextTest, TrailingBlanksGoAndNothingElse) {
    struct Case {
        std::string text;
        std::string kept;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"AB  ", "AB"},
        {"  AB", "  AB"},
        {"A B ", "A B"},
        {"AB\t", "AB\t"},
        {std::string("AB\0 ", 4), std::string("AB\0", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(vexhost::withoutTrailingBlanks(c.text), c.kept) << "[" << c.text << "]";
}

TEST(AsciiTextTest, UpperCaseIsAsciisInEveryLocale) {
    VEX_IN_TURKISH_CTYPE(turkish);  // where the C library's toupper('i') is not 'I'
    EXPECT_EQ(vexhost::asciiUpper("vexgbppl.i_Z09"), "VEXGBPPL.I_Z09");
    EXPECT_EQ(vexhost::asciiUpper("\xE9\xFD{`"), "\xE9\xFD{`");  // bytes past ASCII and next to its letters
}

TEST(AsciiTextTest, QuotesInsideAreDoubled) {
    EXPECT_EQ(vexhost::quoteLiteral(""), "''");
    EXPECT_EQ(vexhost::quoteLiteral("it's 'x'"), "'it''s ''x'''");
    EXPECT_EQ(vexhost::quoteLiteral("say \"a\""), "'say \"a\"'");
    EXPECT_EQ(vexhost::quotedWith('"', "a\"b'c"), "\"a\"\"b'c\"");
}

}  // namespace
