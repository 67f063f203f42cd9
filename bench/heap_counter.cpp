// The counting allocation entries of heap_counter.h.  Each passes the call on to the C library's own
// entry (the __libc_ names are the allocator's exported aliases), so nothing else changes.
#include "bench/heap_counter.h"

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
}

namespace {
std::atomic<uint64_t> gAllocations{0};
}  // namespace

extern "C" void* malloc(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, std::size_t size) {
    if (size != 0) gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}

namespace vexbench {

uint64_t heapAllocations() {
    return gAllocations.load(std::memory_order_relaxed);
}

}  // namespace vexbench
