// Terminal-safe text: controls of every kind and bytes that are not well-formed UTF-8 become \xHH,
// everything else stays as it is.
#include "host/common/terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TerminalTextTest, ControlsAndMalformedBytesAreEscaped) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"plain text, 100% ASCII ~", "plain text, 100% ASCII ~"},
        {"tab\tstays", "tab\tstays"},
        {"line\nfeed", "line\\x0Afeed"},
        {"cr\rover", "cr\\x0Dover"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"\x1B]0;title\x07", "\\x1B]0;title\\x07"},
        {"\x1B[2J", "\\x1B[2J"},
        {"del\x7F", "del\\x7F"},
        {"csi \xC2\x9B"
         "2J",
         "csi \\xC2\\x9B2J"},                                    // U+009B, C1
        {"\xC2\x80 and \xC2\x9F", "\\xC2\\x80 and \\xC2\\x9F"},  // first and last C1
        {"nbsp \xC2\xA0 stays", "nbsp \xC2\xA0 stays"},          // U+00A0 is no control
        {"lone \x9B byte", "lone \\x9B byte"},                   // 8-bit CSI, not UTF-8
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},
        {"overlong \xE0\x80\xAF", "overlong \\xE0\\x80\\xAF"},
        {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
        {"beyond \xF4\x90\x80\x80", "beyond \\xF4\\x90\\x80\\x80"},
        {"cut \xE2\x82", "cut \\xE2\\x82"},
        {"cut then ascii \xE2"
         "A",
         "cut then ascii \\xE2A"},
        {"latin-1 \xE9t\xE9", "latin-1 \\xE9t\\xE9"},
        {"\xEF\xBB\xBFNODE", "\\xEF\\xBB\\xBFNODE"},  // a byte order mark
        {"a\xE2\x80\xAE"
         "b\xE2\x81\xA6"
         "c",
         "a\\xE2\\x80\\xAEb\\xE2\\x81\\xA6c"},                               // right-to-left override, isolate
        {"z\xE2\x80\x8Bw\xE2\x80\xA8", "z\\xE2\\x80\\x8Bw\\xE2\\x80\\xA8"},  // zero width space, line separator
        {"\xE2\x80\x8A \xE2\x80\xAF \xE2\x81\xA5", "\xE2\x80\x8A \xE2\x80\xAF \xE2\x81\xA5"},  // neighbours that show
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vexhost::terminalSafe(c.text), c.shown) << c.shown;
        std::string appended = "> ";
        vexhost::appendTerminalSafe(appended, c.text);
        EXPECT_EQ(appended, "> " + c.shown);
    }
}

// Whatever the bytes, what comes out holds no control byte but the tab and is well-formed UTF-8.
TEST(TerminalTextTest, EveryByteValueComesOutSafe) {
    for (int first = 0; first < 256; ++first) {
        for (int second : {0x00, 0x41, 0x80, 0x9B, 0xA0, 0xBF, 0xC0, 0xFF}) {
            const std::string text = {static_cast<char>(first), static_cast<char>(second), static_cast<char>(0x80)};
            const std::string shown = vexhost::terminalSafe(text);
            for (std::size_t i = 0; i < shown.size();) {
                const auto byte = static_cast<unsigned char>(shown[i]);
                ASSERT_FALSE((byte < 0x20 && byte != '\t') || byte == 0x7F) << first << " " << second;
                if (byte < 0x80) {
                    ++i;
                    continue;
                }
                // A multi-byte character that passed must be well-formed and no C1 control.
                ASSERT_GE(byte, 0xC2) << first << " " << second;
                ASSERT_FALSE(byte == 0xC2 && static_cast<unsigned char>(shown[i + 1]) < 0xA0) << first << " " << second;
                i += byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
            }
        }
    }
}

}  // namespace
