// An operation table built from the slots it fills, each named by its slot in frame/host_interface.h;
// every other slot is null.  The stand-in hosts of the benchmarks and fuzz targets build theirs this way,
// so that a table says which slots it fills and nothing else.
//
// Usage:
//   const vexhost::OpTable kPathOps = vexhost::opTable({
//       vexhost::filled(kSqlDrop, &dropPath),
//       vexhost::filled(kSqlCreatePlan, &createPlan),
//   });
//   HostImpl impl{{}, kPathOps.data(), {}, nullptr};
#ifndef VEX_HOST_COMMON_OP_TABLE_H
#define VEX_HOST_COMMON_OP_TABLE_H

#include <array>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>

#include "frame/host_interface.h"

namespace vexhost {

// Slots 0 to 9: the highest slot name is kSqlGetOutputSqlda.
inline constexpr std::size_t kOpTableSlots = static_cast<std::size_t>(kSqlGetOutputSqlda) + 1;
using OpTable = std::array<HostOpSlot, kOpTableSlots>;

struct FilledSlot {
    int slot;
    HostOpSlot op;
};

// An operation of a typed signature, cast into the slot it fills.
template <typename Fn>
FilledSlot filled(int slot, Fn* fn) noexcept {
    return FilledSlot{slot, reinterpret_cast<HostOpSlot>(fn)};
}

// A slot outside the table is a mistake in the table's definition: the program stops at start-up.
inline OpTable opTable(std::initializer_list<FilledSlot> slots) noexcept {
    OpTable table{};
    for (const FilledSlot& entry : slots) {
        if (entry.slot < 0 || static_cast<std::size_t>(entry.slot) >= table.size()) std::abort();
        table[static_cast<std::size_t>(entry.slot)] = entry.op;
    }
    return table;
}

}  // namespace vexhost

#endif  // VEX_HOST_COMMON_OP_TABLE_H
