// What a table gives the frame, as a type the compiler checks where the frame is instantiated.
//
// A table is a struct of static members (see gbpool/pool_table.h):
//
//   Row                                  the row the host reads: standard layout, trivially copyable
//   kPluginName, kEyeCatcher             8 characters each, not terminated
//   kStartName, kProcessName, kTerminateName, kCollectName, kSummarizeName   trace names
//   unit, sync                           the table unit's trace records
//   Columns                              ColumnList<&Row::A, &Row::B, ...>: the statement's result
//                                        columns, in select-list order, and the row field each fills;
//                                        made by ColumnListOf from the row's column table
//   Key                                  KeyFields<&Row::K1, ...>: the merge key, compared in that order
//   kTimestamp, kIdname, kOriginnode     member pointers to the row's char[16], char[8] and char[32]
//   kRowsCheckedForIdname                true when the member statement does not narrow to the IDNAME
//                                        filter, so that the collection leaves other groups' rows out
//   buildStatement(SqlText&, const NodeEntry&, const WorkArea<Row>&)   the member statement, constexpr
//
// Fields are named by member pointers, so a field's offset and width are the member's own and cannot
// disagree with the row; a character member (char[N]) is blank-filled behind a short value, an integer
// member zero-filled.
#ifndef VEX_FRAME_TABLE_DESCRIPTION_H
#define VEX_FRAME_TABLE_DESCRIPTION_H

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "frame/host_interface.h"
#include "frame/row_columns.h"
#include "frame/sql_text.h"
#include "frame/trace_records.h"
#include "frame/work_area.h"
#include "util/column_copy.h"
#include "util/node_list.h"

namespace vex {

template <typename Value>
inline constexpr bool kIsCharField = std::is_array_v<Value>&& std::same_as<std::remove_extent_t<Value>, char>;

// A row field named by its member pointer.
template <auto Member>
struct RowField;

template <typename RowType, typename Value, Value RowType::*Member>
struct RowField<Member> {
    static_assert(kIsCharField<Value> || std::same_as<Value, int32_t>, "a row field is char[N] or int32_t");
    using Row = RowType;
    static constexpr std::size_t kWidth = sizeof(Value);
    static constexpr FieldFill kFill = kIsCharField<Value> ? FieldFill::kBlank : FieldFill::kZero;

    static char* bytes(Row& row) { return reinterpret_cast<char*>(&(row.*Member)); }
    static const char* bytes(const Row& row) { return reinterpret_cast<const char*>(&(row.*Member)); }
};

// The result columns of a member statement, in select-list order: column i fills the i-th member.
template <auto... Members>
struct ColumnList {
    static constexpr int kCount = static_cast<int>(sizeof...(Members));

    // Copies every column of the last fetched row into its field of `row` (util/column_copy.h).
    template <typename Row>
    static void copyAll(const OutputSqlda* sqlda, Row& row) {
        static_assert((std::same_as<typename RowField<Members>::Row, Row> && ...), "columns of another row");
        int index = 0;
        (copyColumn(sqlda, index++, RowField<Members>::bytes(row), RowField<Members>::kWidth, RowField<Members>::kFill),
         ...);
    }
};

// The column list of a row's column table (frame/row_columns.h).
template <const auto& Table, typename Indexes = std::make_index_sequence<kColumnCount<Table>>>
struct ColumnListOfTable;

template <const auto& Table, std::size_t... I>
struct ColumnListOfTable<Table, std::index_sequence<I...>> {
    using type = ColumnList<std::get<I>(Table).member...>;
};

template <const auto& Table>
using ColumnListOf = typename ColumnListOfTable<Table>::type;

// Adds `width` key bytes to a key hash, eight at a time.
inline void mixKeyBytes(uint64_t& hash, const char* bytes, std::size_t width) {
    std::size_t at = 0;
    for (; at + 8 <= width; at += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        hash = (hash ^ word) * 0x9E3779B97F4A7C15u;
        hash ^= hash >> 32;
    }
    for (; at < width; ++at) hash = (hash ^ static_cast<unsigned char>(bytes[at])) * 0x100000001B3u;
}

// A merge key: its fields compared byte by byte over their full width, in this order, stopping at the
// first that differs; and hashed over the same bytes, so that equal keys hash equal.
template <auto... Members>
struct KeyFields {
    template <typename Row>
    static uint64_t hash(const Row& row) {
        uint64_t hash = 0;
        (mixKeyBytes(hash, RowField<Members>::bytes(row), RowField<Members>::kWidth), ...);
        hash ^= hash >> 29;
        hash *= 0xBF58476D1CE4E5B9u;
        return hash ^ (hash >> 32);
    }

    // Starts bringing in the key's bytes of `row` from memory; reads nothing.
    template <typename Row>
    static void prefetch(const Row& row) {
        (__builtin_prefetch(RowField<Members>::bytes(row)), ...);
    }

    template <typename Row>
    static bool equal(const Row& a, const Row& b) {
        static_assert((std::same_as<typename RowField<Members>::Row, Row> && ...), "key of another row");
        return (
            (std::memcmp(RowField<Members>::bytes(a), RowField<Members>::bytes(b), RowField<Members>::kWidth) == 0) &&
            ...);
    }
};

// A member pointer of Row to a char[N].
template <typename Pointer, typename Row, std::size_t N>
inline constexpr bool kIsCharMember = std::is_same_v<std::remove_cv_t<Pointer>, char (Row::*)[N]>;

template <typename T>
concept EightCharacters = std::is_same_v<T, const char (&)[8]>;
template <typename T>
concept TraceNameText = kIsCharField<std::remove_cvref_t<T>>;

template <typename Row>
concept RowRecord = std::is_standard_layout_v<Row> && std::is_trivially_copyable_v<Row>;

template <typename T>
concept TableDescription = RowRecord<typename T::Row> && kIsCharMember<decltype(T::kTimestamp), typename T::Row, 16> &&
    kIsCharMember<decltype(T::kIdname), typename T::Row, kIdnameWidth> &&
    kIsCharMember<decltype(T::kOriginnode), typename T::Row, kOriginnodeWidth> &&
    requires(SqlText& sql, const NodeEntry& node, const WorkArea<typename T::Row>& work, typename T::Row& row) {
    { T::kPluginName } -> EightCharacters;
    { T::kEyeCatcher } -> EightCharacters;
    { T::kStartName } -> TraceNameText;
    { T::kProcessName } -> TraceNameText;
    { T::kTerminateName } -> TraceNameText;
    { T::kCollectName } -> TraceNameText;
    { T::kSummarizeName } -> TraceNameText;
    { T::unit } -> std::same_as<const TraceUnitRecord&>;
    { T::sync } -> std::same_as<TraceSyncAnchor&>;
    { T::Columns::kCount } -> std::convertible_to<int>;
    T::Columns::copyAll(static_cast<const OutputSqlda*>(nullptr), row);
    { T::Key::equal(row, row) } -> std::same_as<bool>;
    { T::Key::hash(row) } -> std::same_as<uint64_t>;
    { T::Key::prefetch(row) } -> std::same_as<void>;
    { T::buildStatement(sql, node, work) } -> std::same_as<void>;
    { T::kRowsCheckedForIdname } -> std::convertible_to<bool>;
};

}  // namespace vex

#endif  // VEX_FRAME_TABLE_DESCRIPTION_H
