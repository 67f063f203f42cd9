// The small text rules every part of the host shares: names and node values are ASCII, padded with
// blanks to their field, and written into SQL as literals.  Letter case here is ASCII's whatever the C
// locale (in a Turkish locale the C library's toupper does not turn 'i' into 'I').
#ifndef VEX_HOST_COMMON_ASCII_TEXT_H
#define VEX_HOST_COMMON_ASCII_TEXT_H

#include <string>
#include <string_view>

namespace vexhost {

// `text` without its trailing blanks (a padded field's value as it was written).
constexpr std::string_view withoutTrailingBlanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// `c` in upper case when it is an ASCII letter a-z; every other byte as it is.
constexpr char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// `text` with the ASCII letters a-z in upper case and every other byte as it is.
inline std::string asciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiUpper(c);
    return out;
}

// `text` between two `quote` characters, each `quote` inside it doubled: SQL's form of a string
// literal (') and of a quoted identifier (").
inline std::string quotedWith(char quote, std::string_view text) {
    std::string out(1, quote);
    for (char c : text) {
        if (c == quote) out.push_back(quote);
        out.push_back(c);
    }
    out.push_back(quote);
    return out;
}

// `value` as a SQL string literal.
inline std::string quoteLiteral(std::string_view value) {
    return quotedWith('\'', value);
}

}  // namespace vexhost

#endif  // VEX_HOST_COMMON_ASCII_TEXT_H
