// Copying a column of the last fetched row into a fixed-width field.
//
// The host gives every column as a length and an address.  Neither is trusted: a value longer than its
// field is cut at the field's width, a negative length or a null address copies nothing, and whatever
// the value leaves of the field is filled (blanks for character fields, zero bytes for binary ones), so
// that no byte of an earlier row stays behind.
#ifndef VEX_UTIL_COLUMN_COPY_H
#define VEX_UTIL_COLUMN_COPY_H

#include <cstddef>
#include <cstring>

#include "frame/host_interface.h"

namespace vex {

enum class FieldFill : unsigned char { kBlank = ' ', kZero = 0 };

// Copies column `index` of `sqlda` into the `width` bytes at `field`; returns the bytes copied.
inline std::size_t copyColumn(const OutputSqlda* sqlda, int index, char* field, std::size_t width, FieldFill fill) {
    const OutputSqldaColumn* column = sqldaColumn(sqlda, index);
    std::size_t length = 0;
    if (column->data != nullptr && column->dataLength > 0) {
        length = static_cast<std::size_t>(column->dataLength);
        if (length >= width) {
            // The common case, a value of the field's width: one copy of a width the caller's inlined
            // call knows, and nothing to fill.
            std::memcpy(field, column->data, width);
            return width;
        }
        std::memcpy(field, column->data, length);
    }
    std::memset(field + length, static_cast<unsigned char>(fill), width - length);
    return length;
}

}  // namespace vex

#endif  // VEX_UTIL_COLUMN_COPY_H
