// The bounded heap (bounded_heap.h).
#include "host/sqlservice/bounded_heap.h"

#include <sqlite3.h>

#include <atomic>

#include "host/sqlservice/connection_guard.h"

namespace vexhost {
namespace {

sqlite3_mem_methods underlying{};  // SQLite's own allocator, which does the work
std::atomic<int64_t> used{0};
std::atomic<int64_t> limit{kDefaultHeapLimit};
std::atomic<bool> installed{false};

// Counts `bytes` more as used, unless that would pass the limit.
bool take(int64_t bytes) {
    const int64_t before = used.fetch_add(bytes, std::memory_order_relaxed);
    const int64_t bound = limit.load(std::memory_order_relaxed);
    if (bytes > 0 && bound > 0 && before + bytes > bound) {
        used.fetch_sub(bytes, std::memory_order_relaxed);
        return false;
    }
    return true;
}

void give(int64_t bytes) {
    used.fetch_sub(bytes, std::memory_order_relaxed);
}

// The block's size as the allocator has it, where it differs from the rounded size counted (SQLite's
// own allocator gives the rounded size: then nothing is added).
void settle(int64_t difference) {
    if (difference != 0) used.fetch_add(difference, std::memory_order_relaxed);
}

void* boundedMalloc(int bytes) {
    const int64_t wanted = underlying.xRoundup(bytes);
    if (!take(wanted)) return nullptr;
    void* block = underlying.xMalloc(bytes);
    if (block == nullptr) {
        give(wanted);
        return nullptr;
    }
    settle(underlying.xSize(block) - wanted);
    return block;
}

void boundedFree(void* block) {
    if (block == nullptr) return;
    give(underlying.xSize(block));
    underlying.xFree(block);
}

void* boundedRealloc(void* block, int bytes) {
    const int64_t before = underlying.xSize(block);
    const int64_t wanted = underlying.xRoundup(bytes);
    if (!take(wanted - before)) return nullptr;
    void* moved = underlying.xRealloc(block, bytes);
    if (moved == nullptr) {
        give(wanted - before);  // the block stays as it was
        return nullptr;
    }
    settle(underlying.xSize(moved) - wanted);
    return moved;
}

int boundedSize(void* block) {
    return underlying.xSize(block);
}
int boundedRoundup(int bytes) {
    return underlying.xRoundup(bytes);
}
int boundedInit(void* data) {
    return underlying.xInit(data);
}
void boundedShutdown(void* data) {
    underlying.xShutdown(data);
}

}  // namespace

bool useBoundedHeap() {
    if (installed.load()) return true;
    // SQLite refuses any configuration once it is initialised: it then keeps its own status and limit.
    if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &underlying) != SQLITE_OK) return false;
    sqlite3_mem_methods bounded{boundedMalloc,  boundedFree, boundedRealloc,  boundedSize,
                                boundedRoundup, boundedInit, boundedShutdown, underlying.pAppData};
    if (sqlite3_config(SQLITE_CONFIG_MALLOC, &bounded) != SQLITE_OK) return false;
    if (sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) != SQLITE_OK) {
        sqlite3_config(SQLITE_CONFIG_MALLOC, &underlying);
        return false;
    }
    installed = true;
    return true;
}

bool boundedHeapInUse() {
    return installed.load();
}

int64_t boundedHeapLimit(int64_t bytes) {
    if (bytes < 0) return limit.load();
    return limit.exchange(bytes);
}

int64_t boundedHeapUsed() {
    return used.load();
}

}  // namespace vexhost
