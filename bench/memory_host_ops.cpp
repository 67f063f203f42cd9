// The operations of the in-memory host (memory_host.h), as its op tables hold them, with the host's
// Objects (memory_host_objects.h) found through the active host.
#include <cstring>
#include <string_view>

#include "bench/memory_host_objects.h"
#include "host/common/op_table.h"
#include "host/sqlservice/host_status.h"

namespace vexbench {
namespace {

using vexhost::kHostNoMoreRows;
using vexhost::kHostUnknownNode;
using vexhost::kHostWrongState;

}  // namespace

// The operations, with the host's Objects found through the active host.
struct MemoryHostOps {
    // Looks a handle up by address first, so the key inside it is read only once it is known to be
    // one of our slots. Only the low 16 bits of the caller's key word count: 0x00010003 matches a
    // handle whose key is 3. A dropped slot fails on inUse, and once the slot is taken again its
    // fresh key turns away the reference handed out before.
    template <typename T, int N>
    static T* find(T (&slots)[N], const HostHandle* handle, uint32_t key) {
        for (T& slot : slots) {
            if (&slot.handle == handle) {
                return slot.inUse && static_cast<uint16_t>(key & 0xFFFFu) == slot.handle.key ? &slot : nullptr;
            }
        }
        return nullptr;
    }
    // An output has no inUse flag of its own: it lives as long as the request that embeds it. Its
    // key is separate from the request's, so the key word is compared with the output handle's own
    // key.
    static OutputObject* findOutput(MemoryHost::Objects& objects, const HostHandle* handle, uint32_t key) {
        for (RequestObject& request : objects.requests) {
            if (&request.output.handle != handle) continue;
            bool live = request.inUse && static_cast<uint16_t>(key & 0xFFFFu) == handle->key;
            return live ? &request.output : nullptr;
        }
        return nullptr;
    }
    // Needs an active host, since the pointer is followed unchecked; each operation below
    // therefore runs only between activate() and deactivate().
    static MemoryHost::Objects& objects() { return *MemoryHost::active()->objects_; }

    // The prebuilt result of a statement: the rows of the node its AT clause names, or the node-status
    // rows when it has no AT clause.  Null for a node with no rows.
    static const MemoryHost::Result* resultFor(const char* sqlText) {
        std::string_view text(sqlText);
        std::size_t at = text.find(" AT('");
        if (at == std::string_view::npos) return &objects().results.front();
        // The five characters skipped are the blank, AT, the parenthesis and the opening quote. In
        // "SELECT X FROM T AT('N1')" the match is at 15, begin is 20 and the closing quote is at
        // 22, so the node is "N1". The search is case-sensitive and takes the first match in the
        // text.
        std::size_t begin = at + 5;
        std::size_t end = text.find('\'', begin);
        if (end == std::string_view::npos) return nullptr;
        std::string_view node = text.substr(begin, end - begin);
        for (const MemoryHost::Result& result : objects().results) {
            // The node-status result has an empty node, so AT('') must not select it.
            if (!result.node.empty() && result.node == node) return &result;
        }
        return nullptr;
    }

    static int32_t createPlan(uint32_t key, HostHandle* handle, const char* sqlText, HandleRef* outPlan) {
        MemoryHost::Objects& o = objects();
        if (find(o.paths, handle, key) == nullptr) return kStatusKeyMismatch;
        if (sqlText == nullptr || outPlan == nullptr) return kBadArgument;
        // The statement is resolved before a slot is taken, so an unknown node uses up none of the
        // few plan slots.
        const MemoryHost::Result* result = resultFor(sqlText);
        if (result == nullptr) return kHostUnknownNode;
        PlanObject* plan = takeSlot(o.plans, o);
        if (plan == nullptr) return kNoStorage;
        plan->result = result;
        *outPlan = HandleRef{plan->handle.key, &plan->handle};
        return 0;
    }

    static int32_t createRequest(uint32_t key, HostHandle* handle, HandleRef* outRequest, int32_t /*zero1*/,
                                 int32_t /*zero2*/, int32_t /*zero3*/, int32_t /*zero4*/, int32_t planCount,
                                 HandleRef* plans, HandleRef** outputHandles, int32_t /*zero5*/) {
        MemoryHost::Objects& o = objects();
        if (find(o.paths, handle, key) == nullptr) return kStatusKeyMismatch;
        if (outRequest == nullptr || planCount != 1 || plans == nullptr || outputHandles == nullptr ||
            *outputHandles == nullptr) {
            return kBadArgument;
        }
        // The plan is checked against its own slots and key, apart from the path's, and before a
        // request slot is taken, so a stale plan leaves the pool as it was.
        PlanObject* plan = find(o.plans, plans[0].handle, plans[0].keyWord);
        if (plan == nullptr) return kStatusKeyMismatch;
        RequestObject* request = takeSlot(o.requests, o);
        if (request == nullptr) return kNoStorage;
        request->open = false;
        // The request copies the plan's result pointer and keeps no link to the plan, so the plan
        // may be dropped while the request is still being fetched.
        request->output.result = plan->result;
        request->output.next = 0;
        // takeSlot renews only the request's key. Without a fresh key here, an output reference
        // from the slot's previous use would match again.
        request->output.handle.key = o.freshKey();
        *outRequest = HandleRef{request->handle.key, &request->handle};
        (*outputHandles)[0] = HandleRef{request->output.handle.key, &request->output.handle};
        return 0;
    }

    // Dropping only frees the slot. The key stays until takeSlot replaces it, and a second drop of
    // the same handle gets kStatusKeyMismatch because find refuses slots not in use. Nothing
    // cascades: plans and requests made through a path stay live after the path is dropped.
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
        // The check is on the address alone: the caller must pass back the very pointer
        // getInputSqlda gave it, and the contents are not read.
        if (inSqlda != request->input) return kBadArgument;
        if (request->open) return kHostWrongState;
        request->open = true;
        // Opening rewinds to the first row, so a request can be closed and opened again to deliver
        // the same rows once more.
        request->output.next = 0;
        return 0;
    }
    static int32_t closeRequest(uint32_t key, HostHandle* handle) {
        RequestObject* request = find(objects().requests, handle, key);
        if (request == nullptr) return kStatusKeyMismatch;
        if (!request->open) return kHostWrongState;
        request->open = false;
        return 0;
    }

    static int32_t getOutputSqlda(uint32_t key, HostHandle* handle, OutputSqlda** outSqlda) {
        OutputObject* output = findOutput(objects(), handle, key);
        if (output == nullptr) return kStatusKeyMismatch;
        if (outSqlda == nullptr) return kBadArgument;
        // Clearing the whole area also wipes the column entries of an earlier fetch, so the caller
        // sees only the column count until it fetches again.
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
        // A result with no rows ends here on the first fetch. The position does not move, so
        // further fetches keep getting the same status until the request is opened again.
        if (output->next >= result.rows) return kHostNoMoreRows;
        // The row offset is widened before multiplying, so a large result cannot overflow int.
        // With a stride of 40 and next at 2, the row starts at byte 80; columns of widths 8 and 4
        // then point at bytes 80 and 88. The columns must therefore lie in order without gaps,
        // though a row may have padding after its last one.
        const char* bytes = result.bytes + static_cast<std::ptrdiff_t>(output->next) * result.stride;
        OutputSqldaColumn* entry = output->columns();
        for (int16_t width : result.widths) {
            entry->dataLength = width;
            entry->data = bytes;
            bytes += width;
            ++entry;
        }
        ++output->next;
        return 0;
    }

    static int32_t serviceGet(uint32_t key, HostHandle* handle, int32_t code, void** out) {
        MemoryHost::Objects& o = objects();
        if (handle != &o.requestHandle || static_cast<uint16_t>(key & 0xFFFFu) != handle->key)
            return kStatusKeyMismatch;
        if (out == nullptr) return kBadArgument;
        if (code == kGetIndexFilter) return kHostNoMoreRows;  // the benchmark's queries have no filters
        if (code != kGetParmList) return kBadArgument;
        // The one parameter list is refilled on every call, so a work area stored by servicePut
        // shows up in the next get, and is null again after newRequest.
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
        MemoryHost& host = *MemoryHost::active();
        ++host.rowsPut_;
        // A null row is counted but not copied, and with a row size of zero rows are only counted.
        // When copying, the caller's row must be at least rowSize_ bytes long.
        if (host.rowSize_ > 0 && pointer != nullptr) {
            host.rowCopies_.append(static_cast<const char*>(pointer), static_cast<std::size_t>(host.rowSize_));
        }
        return 0;
    }
    static int32_t viewStorage(uint32_t key, HostHandle* handle, int32_t size, void** out) {
        MemoryHost::Objects& o = objects();
        if (handle != &o.viewHandle || static_cast<uint16_t>(key & 0xFFFFu) != handle->key) return kStatusKeyMismatch;
        if (out == nullptr || size <= 0) return kBadArgument;
        // The buffer only grows. Growing frees the old block, so earlier pointers into it become
        // invalid and the new one starts zeroed; a request that fits gets the same block back with
        // whatever was left in it.
        if (static_cast<std::size_t>(size) > o.viewStorageBytes) {
            o.viewStorage = pageBuffer(static_cast<std::size_t>(size));
            o.viewStorageBytes = static_cast<std::size_t>(size);
        }
        *out = o.viewStorage.get();
        return 0;
    }
};

namespace {

using vexhost::filled;
using vexhost::OpTable;
using vexhost::opTable;

// Operation tables, one per kind of handle, a line per slot filled (host/common/op_table.h).
const OpTable kPathOps = opTable({
    filled(kSqlDrop, &MemoryHostOps::dropPath),
    filled(kSqlCreateRequest, &MemoryHostOps::createRequest),
    filled(kSqlCreatePlan, &MemoryHostOps::createPlan),
});
const OpTable kPlanOps = opTable({
    filled(kSqlDrop, &MemoryHostOps::dropPlan),
});
const OpTable kRequestOps = opTable({
    filled(kSqlDrop, &MemoryHostOps::dropRequest),
    filled(kSqlOpenRequest, &MemoryHostOps::openRequest),
    filled(kSqlCloseRequest, &MemoryHostOps::closeRequest),
    filled(kSqlGetInputSqlda, &MemoryHostOps::getInputSqlda),
});
const OpTable kOutputOps = opTable({
    filled(kSqlFetch, &MemoryHostOps::fetch),
    filled(kSqlGetOutputSqlda, &MemoryHostOps::getOutputSqlda),
});
const OpTable kServiceOps = opTable({
    filled(kServiceGet, &MemoryHostOps::serviceGet),  // parameter list, index filters
    filled(kServicePut, &MemoryHostOps::servicePut),  // work area, row
    filled(kServiceViewStorage, &MemoryHostOps::viewStorage),
});

// The path, plan, request and output handles carry their operations in the second member of
// HostImpl. The service handles use the fourth instead, so a table put in the wrong position would
// not be found where the caller looks for it.
HostImpl gPathImpl{{}, kPathOps.data(), {}, nullptr};
HostImpl gPlanImpl{{}, kPlanOps.data(), {}, nullptr};
HostImpl gRequestImpl{{}, kRequestOps.data(), {}, nullptr};
HostImpl gOutputImpl{{}, kOutputOps.data(), {}, nullptr};
HostImpl gServiceImpl{{}, nullptr, {}, kServiceOps.data()};

}  // namespace

const MemoryHostImpls& memoryHostImpls() {
    static const MemoryHostImpls impls{&gPathImpl, &gPlanImpl, &gRequestImpl, &gOutputImpl, &gServiceImpl};
    return impls;
}

}  // namespace vexbench
