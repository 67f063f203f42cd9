// The row layouts of the group tables, built from the plug-ins' row structs, so that the host reads
// every column where the plug-in wrote it.  The column order is that of the member statements' select
// lists; a test holds the two together (tests/plugin/table_layout_test.cpp).
#include "host/dataserver/table_layouts.h"

#include <array>
#include <cstddef>
#include <type_traits>

#include "gbpconn/conn_row.h"
#include "gbpool/pool_row.h"

namespace vexhost {
namespace {

using Kind = RowColumn::Kind;
using vex::ConnRow;
using vex::PoolRow;

// The column of a row struct's member named `name` at `offset`: its width and kind come from the
// member's type (integers are read as integers, char arrays as characters).
template <typename Member>
constexpr RowColumn rowColumn(const char* name, std::size_t offset) {
    constexpr bool kInteger = std::is_same_v<Member, int32_t>;
    static_assert(kInteger || (std::is_array_v<Member> && std::is_same_v<std::remove_extent_t<Member>, char>),
                  "a row member is int32_t or char[N]");
    return {name, static_cast<int>(offset), static_cast<int>(sizeof(Member)), kInteger ? Kind::kInt32 : Kind::kChar};
}

// Name, offset, width and kind all from the member itself.
#define VEX_ROW_COLUMN(Row, member) rowColumn<decltype(Row::member)>(#member, offsetof(Row, member))

constexpr std::array<RowColumn, 17> kPoolColumns = {{
    VEX_ROW_COLUMN(PoolRow, ORIGINNODE),
    VEX_ROW_COLUMN(PoolRow, RD_COUNT),
    VEX_ROW_COLUMN(PoolRow, RD_HIT_CNT),
    VEX_ROW_COLUMN(PoolRow, RD_HIT_PCT),
    VEX_ROW_COLUMN(PoolRow, XI_COUNT),
    VEX_ROW_COLUMN(PoolRow, XI_RATE),
    VEX_ROW_COLUMN(PoolRow, DIRENT),
    VEX_ROW_COLUMN(PoolRow, DATAPG),
    VEX_ROW_COLUMN(PoolRow, STRUCTS),
    VEX_ROW_COLUMN(PoolRow, CONNECT),
    VEX_ROW_COLUMN(PoolRow, SMFID),
    VEX_ROW_COLUMN(PoolRow, STRUCTN),
    VEX_ROW_COLUMN(PoolRow, DSGROUP),
    VEX_ROW_COLUMN(PoolRow, TIMESTAMP),
    VEX_ROW_COLUMN(PoolRow, STRUCTST),
    VEX_ROW_COLUMN(PoolRow, STRUCTT),
    VEX_ROW_COLUMN(PoolRow, IDNAME),
}};

constexpr std::array<RowColumn, 11> kConnectionColumns = {{
    VEX_ROW_COLUMN(ConnRow, ORIGINNODE),
    VEX_ROW_COLUMN(ConnRow, TIMESTAMP),
    VEX_ROW_COLUMN(ConnRow, SYSID),
    VEX_ROW_COLUMN(ConnRow, CONSTAT),
    VEX_ROW_COLUMN(ConnRow, STRUCTN),
    VEX_ROW_COLUMN(ConnRow, DSGROUPN),
    VEX_ROW_COLUMN(ConnRow, DSGROUPE),
    VEX_ROW_COLUMN(ConnRow, CF_NAME),
    VEX_ROW_COLUMN(ConnRow, JOBNAME),
    VEX_ROW_COLUMN(ConnRow, RQLID),
    VEX_ROW_COLUMN(ConnRow, IDNAME),
}};

#undef VEX_ROW_COLUMN

const TableLayout kPoolTable{"VEXGBPPL", "libvexgbppl.so", static_cast<int>(sizeof(PoolRow)), kPoolColumns};
const TableLayout kConnectionTable{"VEXGBPCL", "libvexgbpcl.so", static_cast<int>(sizeof(ConnRow)), kConnectionColumns};

}  // namespace

const TableLayout& poolTableLayout() {
    return kPoolTable;
}
const TableLayout& connectionTableLayout() {
    return kConnectionTable;
}

const TableLayout* findTableLayout(std::string_view table) {
    if (table == kPoolTable.table) return &kPoolTable;
    if (table == kConnectionTable.table) return &kConnectionTable;
    return nullptr;
}

const RowColumn* findColumn(const TableLayout& layout, std::string_view name) {
    for (const RowColumn& column : layout.columns) {
        if (name == column.name) return &column;
    }
    return nullptr;
}

int32_t readInt32(const void* bytes) {
    const auto* b = static_cast<const unsigned char*>(bytes);
    uint32_t word = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
                    static_cast<uint32_t>(b[3]) << 24;
    return static_cast<int32_t>(word);
}

std::string columnText(const RowColumn& column, const void* row) {
    const char* field = static_cast<const char*>(row) + column.offset;
    if (column.kind == Kind::kInt32) return std::to_string(readInt32(field));
    std::string text(field, static_cast<std::size_t>(column.width));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace vexhost
