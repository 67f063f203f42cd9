// A count of the process's heap allocations, for the benchmarks.
//
// The benchmark executable that links heap_counter.cpp replaces malloc, calloc and realloc with
// versions that count each call and pass it on to the C library.  The executable exports its symbols,
// so the plug-ins it loads, SQLite and the C++ runtime all allocate through the counting versions.
#ifndef VEX_BENCH_HEAP_COUNTER_H
#define VEX_BENCH_HEAP_COUNTER_H

#include <cstdint>

namespace vexbench {

// Allocations (malloc, calloc, and realloc to a non-zero size) made by the whole process so far.
uint64_t heapAllocations();

}  // namespace vexbench

#endif  // VEX_BENCH_HEAP_COUNTER_H
