// An operation table built from the slots it fills, each named by its slot in frame/host_interface.h;
// every other slot is null.  Every host here (the data server, the benchmarks' and the fuzz targets'
// stand-ins) builds its tables this way, a line per filled slot, so that a table says which slots it
// fills and nothing else.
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

using OpTable = std::array<HostOpSlot, static_cast<std::size_t>(kOpTableSize)>;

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
