// Calling the host through a HandleRef.
//
// Each operation of the host has one typed wrapper here.  A wrapper checks the handle's key against the
// low 16 bits of the key word and calls the slot only when they are equal; otherwise it returns status 2
// and calls nothing.  The handle and its tables come from the host and are not trusted further than
// needed: a null handle, implementation, table or slot can never match, so it is treated exactly like a
// key that does not match.
#ifndef VEX_FRAME_HOST_CALL_H
#define VEX_FRAME_HOST_CALL_H

#include <cstdint>

#include "frame/host_interface.h"

namespace vex {

enum class OpTable { kSql, kService };

// The slot to call for `ref`, or null when the handle's key does not match or the handle cannot be
// called at all.
inline HostOpSlot resolveSlot(const HandleRef& ref, OpTable table, int slot) {
    const HostHandle* handle = ref.handle;
    if (handle == nullptr || static_cast<uint16_t>(ref.keyWord & 0xFFFFu) != handle->key) return nullptr;
    const HostImpl* impl = handle->impl;
    if (impl == nullptr) return nullptr;
    const HostOpSlot* ops = table == OpTable::kSql ? impl->sqlOps : impl->serviceOps;
    return ops == nullptr ? nullptr : ops[slot];
}

// Calls `slot` of `table` as an operation of type Op with `args` after the two HandleRef words.
template <typename Op, typename... Args>
int32_t callHost(const HandleRef& ref, OpTable table, int slot, Args... args) {
    HostOpSlot raw = resolveSlot(ref, table, slot);
    if (raw == nullptr) return kStatusKeyMismatch;
    return reinterpret_cast<Op>(raw)(ref.keyWord, ref.handle, args...);
}

// Service operations.
inline int32_t hostGet(const HandleRef& request, int32_t code, void** out) {
    return callHost<ServiceGetOp>(request, OpTable::kService, kServiceGet, code, out);
}
inline int32_t hostPut(const HandleRef& request, int32_t code, void* pointer) {
    return callHost<ServicePutOp>(request, OpTable::kService, kServicePut, code, pointer);
}
inline int32_t hostGetViewStorage(const HandleRef& storage, int32_t size, void** out) {
    return callHost<ViewStorageOp>(storage, OpTable::kService, kServiceViewStorage, size, out);
}

// SQL operations.
inline int32_t hostCreatePlan(const HandleRef& path, const char* sqlText, HandleRef* outPlan) {
    return callHost<CreatePlanOp>(path, OpTable::kSql, kSqlCreatePlan, sqlText, outPlan);
}
inline int32_t hostCreateRequest(const HandleRef& path, HandleRef* outRequest, int32_t planCount, HandleRef* plans,
                                 HandleRef** outputHandles) {
    return callHost<CreateRequestOp>(path, OpTable::kSql, kSqlCreateRequest, outRequest, int32_t{0}, int32_t{0},
                                     int32_t{0}, int32_t{0}, planCount, plans, outputHandles, int32_t{0});
}
inline int32_t hostGetInputSqlda(const HandleRef& request, void** outSqlda) {
    return callHost<GetInputSqldaOp>(request, OpTable::kSql, kSqlGetInputSqlda, outSqlda);
}
inline int32_t hostOpenRequest(const HandleRef& request, void* inSqlda) {
    return callHost<OpenRequestOp>(request, OpTable::kSql, kSqlOpenRequest, inSqlda);
}
inline int32_t hostGetOutputSqlda(const HandleRef& output, OutputSqlda** outSqlda) {
    return callHost<GetOutputSqldaOp>(output, OpTable::kSql, kSqlGetOutputSqlda, outSqlda);
}
inline int32_t hostFetch(const HandleRef& output, OutputSqlda* sqlda) {
    return callHost<FetchOp>(output, OpTable::kSql, kSqlFetch, sqlda);
}
inline int32_t hostCloseRequest(const HandleRef& request) {
    return callHost<CloseRequestOp>(request, OpTable::kSql, kSqlCloseRequest);
}
inline int32_t hostDrop(const HandleRef& handle) {
    return callHost<DropOp>(handle, OpTable::kSql, kSqlDrop);
}

}  // namespace vex

#endif  // VEX_FRAME_HOST_CALL_H
