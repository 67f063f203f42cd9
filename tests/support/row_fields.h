// Fixed-width character fields of rows, for comparisons in tests.
#ifndef VEX_TESTS_SUPPORT_ROW_FIELDS_H
#define VEX_TESTS_SUPPORT_ROW_FIELDS_H

#include <cstddef>
#include <string>

namespace vextest {

// A character field as a string of its whole width.
template <std::size_t N>
std::string field(const char (&bytes)[N]) {
    return std::string(bytes, N);
}

// `text` as a field of `width` characters: cut, or blank-padded.
inline std::string padded(const std::string& text, std::size_t width) {
    std::string out = text.substr(0, width);
    return out + std::string(width - out.size(), ' ');
}

}  // namespace vextest

#endif  // VEX_TESTS_SUPPORT_ROW_FIELDS_H
