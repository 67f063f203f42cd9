// A data server host that keeps nothing but prebuilt rows in memory, so that a benchmark can time the
// plug-ins' own work apart from the SQLite host's.
//
// It serves the handle interface of frame/host_interface.h: a request handle (parameter list, no index
// filters, the work area and row puts), view storage, and SQL paths, plans, requests and outputs.  A
// plan's statement is answered by its AT node: the prebuilt rows of that member; a statement without
// AT is the node-status statement.  Fetch points the output SQLDA's column entries into the next row.
// Handles come from small fixed pools and view storage from one buffer kept across passes, so after
// construction the host allocates nothing unless asked to keep the rows it is given.
//
// Usage: construct with the group's rows, activate() (the benchmark's HOSTREQ entry then creates its
// paths here), and drive the plug-in's handlers with request().
#ifndef VEX_BENCH_MEMORY_HOST_H
#define VEX_BENCH_MEMORY_HOST_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/group_data.h"
#include "frame/host_interface.h"

namespace vexbench {

// Storage that begins on a page.  The work areas of the in-memory host and of the merge alone both
// live in such storage, so that their fields stand at the same offsets within a page: the C library's
// memcmp takes a slower path for a field near the end of a page, which would time the two differently.
struct PageFree {
    void operator()(unsigned char* block) const;
};
using PageBuffer = std::unique_ptr<unsigned char[], PageFree>;
PageBuffer pageBuffer(std::size_t bytes);  // zero-filled

class MemoryHost {
public:
    MemoryHost(const GroupData& group, const char* tableName);
    ~MemoryHost();
    MemoryHost(const MemoryHost&) = delete;
    MemoryHost& operator=(const MemoryHost&) = delete;

    // Makes this host the one the benchmark's path entry serves (until deactivate or destruction).
    void activate();
    static void deactivate();
    // The active host, or null.
    static MemoryHost* active();
    // Fills `outPath` with a path of this host; 0, or a status when every path is in use.
    int32_t createPath(HandleRef* outPath);

    // The request's HandleRef, as the handlers receive it.
    HandleRef request() const;
    // Starts the record of a new request: no work area, no rows.  With `rowSize` > 0 every row put is
    // copied (`rowSize` bytes) at the time it is put.
    void newRequest(int32_t rowSize);
    int64_t rowsPut() const { return rowsPut_; }
    const std::string& rowCopies() const { return rowCopies_; }
    // SQL handles given out and not yet dropped.
    int liveHandles() const;

    struct Result;  // prebuilt column entries of one statement's rows
    struct Objects;

private:
    std::unique_ptr<Objects> objects_;
    int64_t rowsPut_ = 0;
    int32_t rowSize_ = 0;
    std::string rowCopies_;

    friend struct MemoryHostOps;
};

}  // namespace vexbench

#endif  // VEX_BENCH_MEMORY_HOST_H
