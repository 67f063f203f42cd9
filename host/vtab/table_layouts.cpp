// The row layouts of the group tables, made from the plug-ins' column tables and names
// (host/common/plugin_facts.h), so that the host reads every column where the plug-in wrote it, under the name
// and in the order of the member statement's select list.
#include "host/vtab/table_layouts.h"

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>

#include "host/common/ascii_text.h"
#include "host/common/plugin_facts.h"

namespace vexhost {
namespace {

using Kind = RowColumn::Kind;

// The layout column of one column table entry: its offset is where the member lies in a row, its width
// and kind come from the member's type (integers are read as integers, char arrays as characters).
template <typename Row, typename Member>
RowColumn rowColumn(const vex::NamedColumn<Row, Member>& entry) {
    constexpr bool kInteger = std::is_same_v<Member, int32_t>;
    static_assert(kInteger || (std::is_array_v<Member> && std::is_same_v<std::remove_extent_t<Member>, char>),
                  "a row member is int32_t or char[N]");
    static const Row probe{};
    const auto offset = reinterpret_cast<const char*>(&(probe.*entry.member)) - reinterpret_cast<const char*>(&probe);
    return {entry.name, static_cast<int>(offset), static_cast<int>(sizeof(Member)),
            kInteger ? Kind::kInt32 : Kind::kChar};
}

template <const auto& Table>
std::array<RowColumn, vex::kColumnCount<Table>> layoutColumns() {
    return std::apply([](const auto&... entry) { return std::array<RowColumn, sizeof...(entry)>{rowColumn(entry)...}; },
                      Table);
}

}  // namespace

// Made at the first use, so that a caller running before main finds them made.
const TableLayout& poolTableLayout() {
    static const std::array columns = layoutColumns<vex::kPoolColumns>();
    static const TableLayout table{kPoolTableFacts.table, kPoolTableFacts.library,
                                   static_cast<int>(sizeof(vex::PoolRow)), columns};
    return table;
}
const TableLayout& connectionTableLayout() {
    static const std::array columns = layoutColumns<vex::kConnColumns>();
    static const TableLayout table{kConnTableFacts.table, kConnTableFacts.library,
                                   static_cast<int>(sizeof(vex::ConnRow)), columns};
    return table;
}

const TableLayout* findTableLayout(std::string_view table) {
    for (const TableLayout* layout : {&poolTableLayout(), &connectionTableLayout()}) {
        if (table == layout->table) return layout;
    }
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
    return std::string(withoutTrailingBlanks(std::string_view(field, static_cast<std::size_t>(column.width))));
}

}  // namespace vexhost
