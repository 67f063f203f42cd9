// The rows that the two group tables hand to the host, column by column: name, offset, width and how
// the bytes are read.  One definition for the query tool and the tests.
#ifndef VEX_HOST_VTAB_TABLE_LAYOUTS_H
#define VEX_HOST_VTAB_TABLE_LAYOUTS_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vexhost {

struct RowColumn {
    enum class Kind { kChar, kInt32 };
    const char* name;
    int offset;
    int width;
    Kind kind;
};

struct TableLayout {
    const char* table;    // the table plug-in name, as registered ("VEXGBPPL")
    const char* library;  // the plug-in's file name in the plug-in directory
    int rowSize;
    std::span<const RowColumn> columns;
};

const TableLayout& poolTableLayout();        // VEXGBPPL: the group buffer pool rows, 136 bytes
const TableLayout& connectionTableLayout();  // VEXGBPCL: the connection rows, 132 bytes
// The layout of a table plug-in name, or null.
const TableLayout* findTableLayout(std::string_view table);
const RowColumn* findColumn(const TableLayout& layout, std::string_view name);

// A little-endian 32-bit integer at any address.
int32_t readInt32(const void* bytes);
// A column of `row` as text: integers in decimal, characters without their trailing blanks.
std::string columnText(const RowColumn& column, const void* row);

}  // namespace vexhost

#endif  // VEX_HOST_VTAB_TABLE_LAYOUTS_H
