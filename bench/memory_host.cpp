// The in-memory host of memory_host.h.
//
// Every object embeds its HostHandle as its first member, so an operation finds its object by
// comparing the handle's address with the few slots of its kind; a handle that is none of them, or a
// key word that does not match, is answered without touching anything, as a host must.
#include "bench/memory_host.h"

#include <cstring>
#include <new>
#include <string_view>

namespace vexbench {
namespace {

constexpr int kSlots = 4;        // handles of each kind that may be live at once
constexpr int kMaxColumns = 32;  // columns of the widest statement served
constexpr int32_t kBadArgument = 4;
constexpr int32_t kUnknownNode = 12;
constexpr int32_t kWrongState = 20;
constexpr int32_t kNoStorage = 24;
constexpr int32_t kNoMoreRows = 100;
constexpr std::size_t kViewStorageBytes = 64 * 1024;

MemoryHost* gActive = nullptr;

}  // namespace

struct MemoryHost::Result {
    std::string node;  // the AT node whose rows these are; empty for the node-status statement
    int columns = 0;
    int rows = 0;
    std::vector<OutputSqldaColumn> entries;  // rows x columns, pointing into the group's bytes
};

namespace {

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

}  // namespace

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

// The operations, with the host's Objects found through the active host.
struct MemoryHostOps {
    template <typename T, int N>
    static T* find(T (&slots)[N], const HostHandle* handle, uint32_t key) {
        for (T& slot : slots) {
            if (&slot.handle == handle) {
                return slot.inUse && static_cast<uint16_t>(key & 0xFFFFu) == slot.handle.key ? &slot : nullptr;
            }
        }
        return nullptr;
    }
    template <typename T, int N>
    static T* take(T (&slots)[N], MemoryHost::Objects& objects) {
        for (T& slot : slots) {
            if (slot.inUse) continue;
            slot.inUse = true;
            slot.handle.key = objects.freshKey();
            return &slot;
        }
        return nullptr;
    }
    static OutputObject* findOutput(MemoryHost::Objects& objects, const HostHandle* handle, uint32_t key) {
        for (RequestObject& request : objects.requests) {
            if (&request.output.handle != handle) continue;
            bool live = request.inUse && static_cast<uint16_t>(key & 0xFFFFu) == handle->key;
            return live ? &request.output : nullptr;
        }
        return nullptr;
    }
    static MemoryHost::Objects& objects() { return *gActive->objects_; }

    // The prebuilt result of a statement: the rows of the node its AT clause names, or the node-status
    // rows when it has no AT clause.  Null for a node with no rows.
    static const MemoryHost::Result* resultFor(const char* sqlText) {
        std::string_view text(sqlText);
        std::size_t at = text.find(" AT('");
        if (at == std::string_view::npos) return &objects().results.front();
        std::size_t begin = at + 5;
        std::size_t end = text.find('\'', begin);
        if (end == std::string_view::npos) return nullptr;
        std::string_view node = text.substr(begin, end - begin);
        for (const MemoryHost::Result& result : objects().results) {
            if (!result.node.empty() && result.node == node) return &result;
        }
        return nullptr;
    }

    static int32_t createPlan(uint32_t key, HostHandle* handle, const char* sqlText, HandleRef* outPlan) {
        MemoryHost::Objects& o = objects();
        if (find(o.paths, handle, key) == nullptr) return kStatusKeyMismatch;
        if (sqlText == nullptr || outPlan == nullptr) return kBadArgument;
        const MemoryHost::Result* result = resultFor(sqlText);
        if (result == nullptr) return kUnknownNode;
        PlanObject* plan = take(o.plans, o);
        if (plan == nullptr) return kNoStorage;
        plan->result = result;
        *outPlan = HandleRef{plan->handle.key, &plan->handle};
        return 0;
    }

    static int32_t createRequest(uint32_t key, HostHandle* handle, HandleRef* outRequest, int32_t, int32_t, int32_t,
                                 int32_t, int32_t planCount, HandleRef* plans, HandleRef** outputHandles, int32_t) {
        MemoryHost::Objects& o = objects();
        if (find(o.paths, handle, key) == nullptr) return kStatusKeyMismatch;
        if (outRequest == nullptr || planCount != 1 || plans == nullptr || outputHandles == nullptr ||
            *outputHandles == nullptr) {
            return kBadArgument;
        }
        PlanObject* plan = find(o.plans, plans[0].handle, plans[0].keyWord);
        if (plan == nullptr) return kStatusKeyMismatch;
        RequestObject* request = take(o.requests, o);
        if (request == nullptr) return kNoStorage;
        request->open = false;
        request->output.result = plan->result;
        request->output.next = 0;
        request->output.handle.key = o.freshKey();
        *outRequest = HandleRef{request->handle.key, &request->handle};
        (*outputHandles)[0] = HandleRef{request->output.handle.key, &request->output.handle};
        return 0;
    }

    template <typename T, int N>
    static int32_t drop(T (&slots)[N], uint32_t key, HostHandle* handle) {
        T* object = find(slots, handle, key);
        if (object == nullptr) return kStatusKeyMismatch;
        object->inUse = false;
        return 0;
    }
    static int32_t dropPath(uint32_t key, HostHandle* handle) { return drop(objects().paths, key, handle); }
    static int32_t dropPlan(uint32_t key, HostHandle* handle) { return drop(objects().plans, key, handle); }
    static int32_t dropRequest(uint32_t key, HostHandle* handle) { return drop(objects().requests, key, handle); }

    static int32_t getInputSqlda(uint32_t key, HostHandle* handle, void** outSqlda) {
        RequestObject* request = find(objects().requests, handle, key);
        if (request == nullptr) return kStatusKeyMismatch;
        if (outSqlda == nullptr) return kBadArgument;
        *outSqlda = request->input;
        return 0;
    }
    static int32_t openRequest(uint32_t key, HostHandle* handle, void* inSqlda) {
        RequestObject* request = find(objects().requests, handle, key);
        if (request == nullptr) return kStatusKeyMismatch;
        if (inSqlda != request->input) return kBadArgument;
        if (request->open) return kWrongState;
        request->open = true;
        request->output.next = 0;
        return 0;
    }
    static int32_t closeRequest(uint32_t key, HostHandle* handle) {
        RequestObject* request = find(objects().requests, handle, key);
        if (request == nullptr) return kStatusKeyMismatch;
        if (!request->open) return kWrongState;
        request->open = false;
        return 0;
    }

    static int32_t getOutputSqlda(uint32_t key, HostHandle* handle, OutputSqlda** outSqlda) {
        OutputObject* output = findOutput(objects(), handle, key);
        if (output == nullptr) return kStatusKeyMismatch;
        if (outSqlda == nullptr) return kBadArgument;
        std::memset(output->sqlda, 0, sizeof output->sqlda);
        output->header()->columnCount = static_cast<int16_t>(output->result->columns);
        *outSqlda = output->header();
        return 0;
    }
    static int32_t fetch(uint32_t key, HostHandle* handle, OutputSqlda* sqlda) {
        OutputObject* output = findOutput(objects(), handle, key);
        if (output == nullptr) return kStatusKeyMismatch;
        if (sqlda != output->header()) return kBadArgument;
        const MemoryHost::Result& result = *output->result;
        if (output->next >= result.rows) return kNoMoreRows;
        const std::size_t columns = static_cast<std::size_t>(result.columns);
        std::memcpy(output->columns(), &result.entries[static_cast<std::size_t>(output->next) * columns],
                    columns * sizeof(OutputSqldaColumn));
        ++output->next;
        return 0;
    }

    static int32_t serviceGet(uint32_t key, HostHandle* handle, int32_t code, void** out) {
        MemoryHost::Objects& o = objects();
        if (handle != &o.requestHandle || static_cast<uint16_t>(key & 0xFFFFu) != handle->key)
            return kStatusKeyMismatch;
        if (out == nullptr) return kBadArgument;
        if (code == kGetIndexFilter) return kNoMoreRows;  // the benchmark's queries have no filters
        if (code != kGetParmList) return kBadArgument;
        o.parms.pWorkA = o.workArea;
        o.parms.viewStorage = &o.viewRef;
        o.parms.tableName = o.tableName.c_str();
        *out = &o.parms;
        return 0;
    }
    static int32_t servicePut(uint32_t key, HostHandle* handle, int32_t code, void* pointer) {
        MemoryHost::Objects& o = objects();
        if (handle != &o.requestHandle || static_cast<uint16_t>(key & 0xFFFFu) != handle->key)
            return kStatusKeyMismatch;
        if (code == kPutWorkArea) {
            o.workArea = pointer;
            return 0;
        }
        if (code != kPutRow) return kBadArgument;
        MemoryHost& host = *gActive;
        ++host.rowsPut_;
        if (host.rowSize_ > 0 && pointer != nullptr) {
            host.rowCopies_.append(static_cast<const char*>(pointer), static_cast<std::size_t>(host.rowSize_));
        }
        return 0;
    }
    static int32_t viewStorage(uint32_t key, HostHandle* handle, int32_t size, void** out) {
        MemoryHost::Objects& o = objects();
        if (handle != &o.viewHandle || static_cast<uint16_t>(key & 0xFFFFu) != handle->key) return kStatusKeyMismatch;
        if (out == nullptr || size <= 0) return kBadArgument;
        if (static_cast<std::size_t>(size) > o.viewStorageBytes) {
            o.viewStorage = pageBuffer(static_cast<std::size_t>(size));
            o.viewStorageBytes = static_cast<std::size_t>(size);
        }
        *out = o.viewStorage.get();
        return 0;
    }
};

namespace {

template <typename Fn>
HostOpSlot slot(Fn* fn) {
    return reinterpret_cast<HostOpSlot>(fn);
}

// Operation tables, one per kind of handle, indexed by the slot numbers of frame/host_interface.h.
const HostOpSlot kPathOps[10] = {
    nullptr,                         // 0
    slot(&MemoryHostOps::dropPath),  // 1 drop
    nullptr,
    nullptr,
    nullptr,
    nullptr,                              // 2-5
    slot(&MemoryHostOps::createRequest),  // 6 create request
    slot(&MemoryHostOps::createPlan),     // 7 create access plan
    nullptr,
    nullptr,  // 8-9
};
const HostOpSlot kPlanOps[10] = {
    nullptr,                         // 0
    slot(&MemoryHostOps::dropPlan),  // 1 drop
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 2-9
};
const HostOpSlot kRequestOps[10] = {
    nullptr,                            // 0
    slot(&MemoryHostOps::dropRequest),  // 1 drop
    nullptr,
    nullptr,
    nullptr,
    nullptr,                              // 2-5
    slot(&MemoryHostOps::openRequest),    // 6 open request
    slot(&MemoryHostOps::closeRequest),   // 7 close request
    slot(&MemoryHostOps::getInputSqlda),  // 8 get input SQLDA
    nullptr,                              // 9
};
const HostOpSlot kOutputOps[10] = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,                               // 0-6
    slot(&MemoryHostOps::fetch),           // 7 fetch
    nullptr,                               // 8
    slot(&MemoryHostOps::getOutputSqlda),  // 9 get output SQLDA
};
const HostOpSlot kServiceOps[10] = {
    nullptr,
    nullptr,
    nullptr,                            // 0-2
    slot(&MemoryHostOps::serviceGet),   // 3 get: parameter list, index filters
    slot(&MemoryHostOps::servicePut),   // 4 put: work area, row
    slot(&MemoryHostOps::viewStorage),  // 5 get view storage
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 6-9
};

HostImpl gPathImpl{{}, kPathOps, {}, nullptr};
HostImpl gPlanImpl{{}, kPlanOps, {}, nullptr};
HostImpl gRequestImpl{{}, kRequestOps, {}, nullptr};
HostImpl gOutputImpl{{}, kOutputOps, {}, nullptr};
HostImpl gServiceImpl{{}, nullptr, {}, kServiceOps};

MemoryHost::Result prebuilt(const DeliveredRows& rows, std::string node) {
    MemoryHost::Result result;
    result.node = std::move(node);
    result.columns = static_cast<int>(rows.columns.size());
    result.rows = rows.rows();
    for (int r = 0; r < result.rows; ++r) {
        const char* bytes = rows.row(r);
        for (const DeliveredColumn& column : rows.columns) {
            OutputSqldaColumn entry{};
            entry.dataLength = static_cast<int16_t>(column.width);
            entry.data = bytes;
            result.entries.push_back(entry);
            bytes += column.width;
        }
    }
    return result;
}

}  // namespace

constexpr std::align_val_t kPage{4096};

void PageFree::operator()(unsigned char* block) const {
    ::operator delete[](block, kPage);
}

PageBuffer pageBuffer(std::size_t bytes) {
    return PageBuffer(new (kPage) unsigned char[bytes]());
}

MemoryHost::MemoryHost(const GroupData& group, const char* tableName) : objects_(std::make_unique<Objects>()) {
    Objects& o = *objects_;
    o.results.push_back(prebuilt(group.nodeStatus, ""));
    for (std::size_t m = 0; m < group.memberRows.size(); ++m)
        o.results.push_back(prebuilt(group.memberRows[m], group.thrunodes[m]));
    for (PathObject& path : o.paths) path.handle.impl = &gPathImpl;
    for (PlanObject& plan : o.plans) plan.handle.impl = &gPlanImpl;
    for (RequestObject& request : o.requests) {
        request.handle.impl = &gRequestImpl;
        request.output.handle.impl = &gOutputImpl;
    }
    o.requestHandle.impl = &gServiceImpl;
    o.requestHandle.key = o.freshKey();
    o.viewHandle.impl = &gServiceImpl;
    o.viewHandle.key = o.freshKey();
    o.viewRef = HandleRef{o.viewHandle.key, &o.viewHandle};
    o.tableName = tableName;
    o.viewStorage = pageBuffer(kViewStorageBytes);
    o.viewStorageBytes = kViewStorageBytes;
}

MemoryHost::~MemoryHost() {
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
    PathObject* path = MemoryHostOps::take(objects_->paths, *objects_);
    if (path == nullptr) return kNoStorage;
    *outPath = HandleRef{path->handle.key, &path->handle};
    return 0;
}

HandleRef MemoryHost::request() const {
    return HandleRef{objects_->requestHandle.key, &objects_->requestHandle};
}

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
    for (const RequestObject& request : objects_->requests) live += request.inUse ? 2 : 0;
    return live;
}

}  // namespace vexbench
