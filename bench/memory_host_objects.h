// The objects of the in-memory host (memory_host.h), shared by its two halves: memory_host.cpp builds
// them and answers the benchmark, memory_host_ops.cpp answers the plug-in through the op tables.
//
// Every object embeds its HostHandle as its first member, so an operation finds its object by
// comparing the handle's address with the few slots of its kind; a handle that is none of them, or a
// key word that does not match, is answered without touching anything, as a host must.
#ifndef VEX_BENCH_MEMORY_HOST_OBJECTS_H
#define VEX_BENCH_MEMORY_HOST_OBJECTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/memory_host.h"

namespace vexbench {

inline constexpr int kSlots = 4;        // handles of each kind that may be live at once
inline constexpr int kMaxColumns = 32;  // columns of the widest statement served
inline constexpr int32_t kBadArgument = 4;
inline constexpr int32_t kNoStorage = 24;

struct MemoryHost::Result {
    std::string node;  // the AT node whose rows these are; empty for the node-status statement
    int columns = 0;
    int rows = 0;
    // The rows' bytes, back to back at `stride`, in the group's data, and each column's width.  Fetch
    // points the SQLDA's entries into a row, as a host does, instead of copying prebuilt entries of
    // 72 bytes per column, which from 32x320 on outgrew the caches and timed the copy, not the plug-in.
    const char* bytes = nullptr;
    int stride = 0;
    std::vector<int16_t> widths;
};

struct PathObject {
    HostHandle handle{};
    bool inUse = false;
};

struct PlanObject {
    HostHandle handle{};
    bool inUse = false;
    const MemoryHost::Result* result = nullptr;
};

struct OutputObject {
    HostHandle handle{};
    const MemoryHost::Result* result = nullptr;
    int next = 0;  // the row the next fetch delivers
    alignas(8) unsigned char sqlda[sizeof(OutputSqlda) + kMaxColumns * sizeof(OutputSqldaColumn)] = {};

    OutputSqlda* header() { return reinterpret_cast<OutputSqlda*>(sqlda); }
    OutputSqldaColumn* columns() { return reinterpret_cast<OutputSqldaColumn*>(sqlda + sizeof(OutputSqlda)); }
};

struct RequestObject {
    HostHandle handle{};
    bool inUse = false;
    bool open = false;
    char input[16] = {};  // the input SQLDA handed out and expected back at open
    OutputObject output;
};

struct MemoryHost::Objects {
    std::vector<Result> results;  // the node-status statement's, then each member's
    PathObject paths[kSlots];
    PlanObject plans[kSlots];
    RequestObject requests[kSlots];
    HostHandle requestHandle{};
    HostHandle viewHandle{};
    HandleRef viewRef{};
    DataServerParmList parms{};
    std::string tableName;
    void* workArea = nullptr;
    PageBuffer viewStorage;
    std::size_t viewStorageBytes = 0;
    uint16_t lastKey = 0;

    uint16_t freshKey() {
        if (++lastKey == 0) ++lastKey;
        return lastKey;
    }
};

// The operation tables of each kind of handle (memory_host_ops.cpp).
struct MemoryHostImpls {
    HostImpl* path;
    HostImpl* plan;
    HostImpl* request;
    HostImpl* output;
    HostImpl* service;  // the request handle and the view-storage handle
};
const MemoryHostImpls& memoryHostImpls();

// The first free slot of `slots`, marked in use with a fresh key; null when every slot is in use.
template <typename T, int N>
T* takeSlot(T (&slots)[N], MemoryHost::Objects& objects) {
    for (T& slot : slots) {
        if (slot.inUse) continue;
        slot.inUse = true;
        slot.handle.key = objects.freshKey();
        return &slot;
    }
    return nullptr;
}

}  // namespace vexbench

#endif  // VEX_BENCH_MEMORY_HOST_OBJECTS_H
