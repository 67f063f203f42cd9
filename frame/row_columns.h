// A row's column table: each column once, by its name and the row member it fills, in the order of the
// member statement's select list.  Everything else that lists the columns is made from it: the frame's
// column list (table_description.h), the select list of the member statement (selectList below) and
// the host's row layout (host/vtab/table_layouts.cpp).  A column's width and kind are its member's.
//
// Usage (gbpool/pool_row.h):
//   inline constexpr std::tuple kPoolColumns{
//       column("ORIGINNODE", &PoolRow::ORIGINNODE),
//       column("RD_COUNT", &PoolRow::RD_COUNT),
//   };
//   sql.piece(selectList<kPoolColumns>.text);  // "ORIGINNODE,RD_COUNT"
#ifndef VEX_FRAME_ROW_COLUMNS_H
#define VEX_FRAME_ROW_COLUMNS_H

#include <cstddef>
#include <tuple>
#include <type_traits>

namespace vex {

template <typename RowType, typename Value>
struct NamedColumn {
    using Row = RowType;
    using Type = Value;
    const char* name;  // as the member statement and the host's table name it
    Value RowType::*member;
};

template <typename RowType, typename Value>
constexpr NamedColumn<RowType, Value> column(const char* name, Value RowType::*member) {
    return {name, member};
}

// The number of columns of a column table.
template <const auto& Table>
inline constexpr std::size_t kColumnCount = std::tuple_size_v<std::remove_cvref_t<decltype(Table)>>;

// A text made at compile time, terminated, for SqlText::piece.
template <std::size_t N>
struct FixedText {
    char text[N];
};

constexpr std::size_t textLength(const char* text) {
    std::size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

// The names of a column table, comma-separated, with the terminator: the sum of the names' lengths,
// a comma between two names and the NUL.
template <const auto& Table>
constexpr std::size_t selectListSize() {
    return std::apply([](const auto&... entry) { return ((textLength(entry.name) + 1) + ... + 0); }, Table);
}

template <const auto& Table>
constexpr FixedText<selectListSize<Table>()> makeSelectList() {
    FixedText<selectListSize<Table>()> list{};
    std::size_t at = 0;
    std::apply(
        [&](const auto&... entry) {
            auto add = [&](const char* name) {
                if (at > 0) list.text[at++] = ',';
                for (std::size_t i = 0; name[i] != '\0'; ++i) list.text[at++] = name[i];
            };
            (add(entry.name), ...);
        },
        Table);
    list.text[at] = '\0';
    return list;
}

// The select list of a column table: "NAME1,NAME2,...".
template <const auto& Table>
inline constexpr FixedText<selectListSize<Table>()> selectList = makeSelectList<Table>();

// The texts `a` and `b` are equal (for static_assert).
constexpr bool sameText(const char* a, const char* b) {
    std::size_t i = 0;
    for (; a[i] != '\0' && a[i] == b[i]; ++i) {
    }
    return a[i] == b[i];
}

}  // namespace vex

#endif  // VEX_FRAME_ROW_COLUMNS_H
