// Text from a database, a script, a filter or a setting, made safe to show on a terminal or in a trace
// line.
//
// A terminal acts on control characters: a carriage return or a vertical tab makes a line look like
// another, an escape sequence can clear the screen or set the window title, and so can a C1 control
// (U+0080 to U+009F, such as U+009B, the one-character CSI) or a lone byte 0x80 to 0x9F that a terminal
// takes for one.  appendTerminalSafe writes each C0 control but the tab, DEL, each C1 control and each
// byte that is not part of well-formed UTF-8 as \xHH (the C1 controls as the \xHH of their two bytes),
// and everything else as it is: letters of any script stay readable.  A line feed is a control like any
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
        } else if (c1) {
            appendHex(out, byte);
            appendHex(out, static_cast<unsigned char>(text[i + 1]));
            i += 2;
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
