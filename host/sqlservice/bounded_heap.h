// SQLite's heap bounded by a counter of the host's own, for a process that reads nothing else of
// SQLite's memory status.
//
// SQLite keeps its hard heap limit only while it keeps its memory status, and it keeps that under one
// process-wide mutex taken around every allocation and free: a million rows written by the query tool
// make some tens of millions of them.  The bounded heap passes each allocation to SQLite's own
// allocator and counts the bytes in use with one atomic operation instead, failing an allocation that
// would take them past the limit as SQLite's hard limit does (the statement ends "out of memory"); with
// it, SQLite's memory status is off, so sqlite3_memory_used() and sqlite3_status() read 0.
#ifndef VEX_HOST_SQLSERVICE_BOUNDED_HEAP_H
#define VEX_HOST_SQLSERVICE_BOUNDED_HEAP_H

#include <cstdint>

namespace vexhost {

// Installs the bounded heap, with SQLite's memory status off; it must come before SQLite is first used
// in the process.  True when the bounded heap is in use, now or from an earlier call; false when SQLite
// was in use already, which keeps SQLite's own status and hard heap limit.
bool useBoundedHeap();
bool boundedHeapInUse();

// The bounded heap's limit in bytes (0: none): sets it to `bytes` and returns the one before, or with a
// negative `bytes` only returns it.
int64_t boundedHeapLimit(int64_t bytes);
// The bytes SQLite holds through the bounded heap now.
int64_t boundedHeapUsed();

}  // namespace vexhost

#endif  // VEX_HOST_SQLSERVICE_BOUNDED_HEAP_H
