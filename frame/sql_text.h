// Building SQL statements from fixed pieces into a fixed buffer.
//
// Values inserted between single quotes have every single quote doubled, the SQL form of a quote
// inside a string literal, so a value can never end its literal.  The builder never writes past its
// buffer and always leaves it terminated; a statement that would not fit is reported by ok().  The
// builder is constexpr so that the collection can prove at compile time that its longest statement
// fits (longestStatementFits in frame/group_collection.h).
#ifndef VEX_FRAME_SQL_TEXT_H
#define VEX_FRAME_SQL_TEXT_H

#include <cstddef>

namespace vex {

class SqlText {
public:
    constexpr SqlText(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {
        if (size_ > 0) buffer_[0] = '\0';
    }

    // Appends a fixed piece.
    template <std::size_t N>
    constexpr void piece(const char (&text)[N]) {
        for (std::size_t i = 0; i + 1 < N; ++i) put(text[i]);
    }

    // Appends up to `count` characters of `value`, ending at its first NUL, with quotes doubled.
    constexpr void quoted(const char* value, std::size_t count) {
        for (std::size_t i = 0; i < count && value[i] != '\0'; ++i) {
            if (value[i] == '\'') put('\'');
            put(value[i]);
        }
    }

    // Appends a node name taken from its field: the text up to, and not including, the first blank or
    // NUL from its second character on (the first character is always taken unless it is a NUL), at
    // most `width` characters, with quotes doubled.
    constexpr void nodeName(const char* field, std::size_t width) {
        std::size_t length = 0;
        if (width > 0 && field[0] != '\0') {
            length = 1;
            while (length < width && field[length] != ' ' && field[length] != '\0') ++length;
        }
        quoted(field, length);
    }

    constexpr bool ok() const { return !overflow_; }
    constexpr const char* text() const { return buffer_; }
    constexpr std::size_t length() const { return length_; }

private:
    constexpr void put(char c) {
        if (length_ + 1 >= size_) {
            overflow_ = true;
            return;
        }
        buffer_[length_++] = c;
        buffer_[length_] = '\0';
    }

    char* buffer_;
    std::size_t size_;
    std::size_t length_ = 0;
    bool overflow_ = false;
};

}  // namespace vex

#endif  // VEX_FRAME_SQL_TEXT_H
