// The in-memory host of memory_host.h: its prebuilt results, its handles and what it records of a
// request.  The operations the plug-in reaches through the op tables are in memory_host_ops.cpp.
#include "bench/memory_host.h"

#include <new>

#include "bench/memory_host_objects.h"

namespace vexbench {
namespace {

// This is only the starting size: viewStorage replaces the buffer when a plug-in asks for more.
constexpr std::size_t kViewStorageBytes = std::size_t{64} * 1024;

// The host whose objects the op tables work on. It is a bare pointer that owns nothing, so
// activating a second host simply takes over from the first.
MemoryHost* gActive = nullptr;

MemoryHost::Result prebuilt(const DeliveredRows& rows, std::string node) {
    MemoryHost::Result result;
    result.node = std::move(node);
    result.columns = static_cast<int>(rows.columns.size());
    result.rows = rows.rows();
    // The result borrows the group's bytes instead of copying them, so the group data given to the
    // constructor must outlive the host.
    result.bytes = rows.bytes.data();
    result.stride = rows.stride;
    for (const DeliveredColumn& column : rows.columns) result.widths.push_back(static_cast<int16_t>(column.width));
    return result;
}

}  // namespace

constexpr std::align_val_t kPage{4096};

// The block came from the aligned form of new, so it must be released with the same alignment; a
// plain delete[] would be undefined behaviour.
void PageFree::operator()(unsigned char* block) const {
    ::operator delete[](block, kPage);
}

PageBuffer pageBuffer(std::size_t bytes) {
    return PageBuffer(new (kPage) unsigned char[bytes]());
}

MemoryHost::MemoryHost(const GroupData& group, const char* tableName) : objects_(std::make_unique<Objects>()) {
    Objects& o = *objects_;
    // The node-status result must go in first, because resultFor answers a statement without an AT
    // clause with results.front(). The vector is not changed after construction, so plans and
    // outputs can hold pointers into it.
    o.results.push_back(prebuilt(group.nodeStatus, ""));
    for (std::size_t m = 0; m < group.memberRows.size(); ++m)
        o.results.push_back(prebuilt(group.memberRows[m], group.thrunodes[m]));
    const MemoryHostImpls& impls = memoryHostImpls();
    for (PathObject& path : o.paths) path.handle.impl = impls.path;
    for (PlanObject& plan : o.plans) plan.handle.impl = impls.plan;
    for (RequestObject& request : o.requests) {
        request.handle.impl = impls.request;
        request.output.handle.impl = impls.output;
    }
    o.requestHandle.impl = impls.service;
    o.requestHandle.key = o.freshKey();
    o.viewHandle.impl = impls.service;
    o.viewHandle.key = o.freshKey();
    o.viewRef = HandleRef{o.viewHandle.key, &o.viewHandle};
    o.tableName = tableName;
    o.viewStorage = pageBuffer(kViewStorageBytes);
    o.viewStorageBytes = kViewStorageBytes;
}

MemoryHost::~MemoryHost() {
    // Another host may have been activated since, and that one must stay active.
    if (gActive == this) gActive = nullptr;
}

void MemoryHost::activate() {
    gActive = this;
}
void MemoryHost::deactivate() {
    gActive = nullptr;
}
MemoryHost* MemoryHost::active() {
    return gActive;
}

int32_t MemoryHost::createPath(HandleRef* outPath) {
    if (outPath == nullptr) return kBadArgument;
    PathObject* path = takeSlot(objects_->paths, *objects_);
    if (path == nullptr) return kNoStorage;
    *outPath = HandleRef{path->handle.key, &path->handle};
    return 0;
}

HandleRef MemoryHost::request() const {
    return HandleRef{objects_->requestHandle.key, &objects_->requestHandle};
}

// Only the record of the request is reset: SQL handles still in use and the view storage with its
// contents carry over.
void MemoryHost::newRequest(int32_t rowSize) {
    objects_->workArea = nullptr;
    rowsPut_ = 0;
    rowSize_ = rowSize;
    rowCopies_.clear();
}

int MemoryHost::liveHandles() const {
    int live = 0;
    for (const PathObject& path : objects_->paths) live += path.inUse ? 1 : 0;
    for (const PlanObject& plan : objects_->plans) live += plan.inUse ? 1 : 0;
    // A request counts as two because createRequest hands out its output handle along with it, and
    // dropping the request ends both.
    for (const RequestObject& request : objects_->requests) live += request.inUse ? 2 : 0;
    return live;
}

}  // namespace vexbench
