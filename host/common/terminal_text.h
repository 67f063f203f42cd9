// Text from a database, a script, a filter or a setting, made safe to show on a terminal or in a trace
// line.
//
// A terminal acts on control characters: a carriage return or a vertical tab makes a line look like
// another, an escape sequence can clear the screen or set the window title, and so can a C1 control
// (U+0080 to U+009F, such as U+009B, the one-character CSI) or a lone byte 0x80 to 0x9F that a terminal
// takes for one.  appendTerminalSafe writes each C0 control but the tab, DEL, each C1 control and each
// byte that is not part of well-formed UTF-8 as \xHH (the C1 controls as the \xHH of their two bytes),
// and everything else as it is: letters of any script stay readable.  The characters that show nothing
// yet change what is shown or how it is read are escaped too (the \xHH of their bytes): the byte order
// mark U+FEFF, the zero-width characters and the marks of direction U+200B to U+200F and U+2060 to
// U+2064, the separators of lines and paragraphs U+2028 and U+2029, and the embeddings, overrides and
// isolates of direction U+202A to U+202E and U+2066 to U+2069.  A line feed is a control like any
// other here; a caller that keeps line structure splits the text at its line feeds first.
#ifndef VEX_HOST_COMMON_TERMINAL_TEXT_H
#define VEX_HOST_COMMON_TERMINAL_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace vexhost {

namespace terminal_text_detail {

// The length of the well-formed UTF-8 sequence at the start of `text` (shortest form, no surrogates,
// at most U+10FFFF), or 0 when it does not begin with one.
inline std::size_t utf8SequenceLength(std::string_view text) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    auto continuation = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return i < text.size() && byte(i) >= low && byte(i) <= high;
    };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return continuation(1, low, high) && continuation(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
    }
    return 0;
}

// Whether the three-byte sequence at the start of `text` is one of the invisible characters above.
inline bool invisibleFormat(std::string_view text) {
    const auto b1 = static_cast<unsigned char>(text[1]);
    const auto b2 = static_cast<unsigned char>(text[2]);
    if (static_cast<unsigned char>(text[0]) == 0xEF) return b1 == 0xBB && b2 == 0xBF;
    if (static_cast<unsigned char>(text[0]) != 0xE2) return false;
    if (b1 == 0x80) return (b2 >= 0x8B && b2 <= 0x8F) || (b2 >= 0xA8 && b2 <= 0xAE);
    if (b1 == 0x81) return (b2 >= 0xA0 && b2 <= 0xA4) || (b2 >= 0xA6 && b2 <= 0xA9);
    return false;
}

inline void appendHex(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

}  // namespace terminal_text_detail

// Appends `text` to `out` as described above.
inline void appendTerminalSafe(std::string& out, std::string_view text) {
    using namespace terminal_text_detail;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
                appendHex(out, byte);
            } else {
                out += text[i];
            }
            ++i;
            continue;
        }
        const std::size_t length = utf8SequenceLength(text.substr(i));
        const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (length == 0) {
            appendHex(out, byte);
            ++i;
        } else if (c1 || (length == 3 && invisibleFormat(text.substr(i, 3)))) {
            for (std::size_t k = 0; k < length; ++k) appendHex(out, static_cast<unsigned char>(text[i + k]));
            i += length;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
}

// `text` as appendTerminalSafe writes it.
inline std::string terminalSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendTerminalSafe(out, text);
    return out;
}

}  // namespace vexhost

#endif  // VEX_HOST_COMMON_TERMINAL_TEXT_H
