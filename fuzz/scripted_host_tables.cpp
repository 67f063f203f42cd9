// The op tables of the scripted host (scripted_host.h) and the path entries.
//
// This executable provides the path entries hostbase_ord6 and hostreq_ord1 itself: its definitions
// take precedence over the platform libraries', so the plug-in code's paths come from the script.
#include <cstring>

#include "fuzz/scripted_host_detail.h"
#include "host/common/op_table.h"

namespace vexfuzz {
namespace {

using vexhost::filled;
using vexhost::OpTable;
using vexhost::opTable;

// The operations as the op tables hold them: each finds its handle and passes the call on.
int32_t opDrop(uint32_t /*key*/, HostHandle* h, int kind) {
    return active().drop(active().live(h, kind));
}
int32_t opDropPath(uint32_t key, HostHandle* h) {
    return opDrop(key, h, kPath);
}
int32_t opDropPlan(uint32_t key, HostHandle* h) {
    return opDrop(key, h, kPlan);
}
int32_t opDropRequest(uint32_t key, HostHandle* h) {
    return opDrop(key, h, kRequest);
}
int32_t opCreatePlan(uint32_t /*key*/, HostHandle* h, const char* sqlText, HandleRef* out) {
    active().live(h, kPath);
    return active().createPlan(sqlText, out);
}
int32_t opCreateRequest(uint32_t /*key*/, HostHandle* h, HandleRef* outRequest, int32_t /*zero1*/, int32_t /*zero2*/,
                        int32_t /*zero3*/, int32_t /*zero4*/, int32_t planCount, HandleRef* plans, HandleRef** outputs,
                        int32_t /*zero5*/) {
    return active().createRequest(active().live(h, kPath), outRequest, planCount, plans, outputs);
}
int32_t opGetInputSqlda(uint32_t /*key*/, HostHandle* h, void** out) {
    active().live(h, kRequest);
    return active().getInputSqlda(out);
}
int32_t opOpenRequest(uint32_t /*key*/, HostHandle* h, void* /*inSqlda*/) {
    return active().open(active().live(h, kRequest));
}
int32_t opCloseRequest(uint32_t /*key*/, HostHandle* h) {
    return active().close(active().live(h, kRequest));
}
int32_t opGetOutputSqlda(uint32_t /*key*/, HostHandle* h, OutputSqlda** out) {
    return active().getOutputSqlda(active().live(h, kOutput), out);
}
int32_t opFetch(uint32_t /*key*/, HostHandle* h, OutputSqlda* /*sqlda*/) {
    return active().fetch(active().live(h, kOutput));
}
int32_t opGet(uint32_t /*key*/, HostHandle* h, int32_t code, void** out) {
    active().live(h, kHostRequest);
    return active().get(code, out);
}
int32_t opPut(uint32_t /*key*/, HostHandle* h, int32_t code, void* pointer) {
    active().live(h, kHostRequest);
    return active().put(code, pointer);
}
int32_t opViewStorage(uint32_t /*key*/, HostHandle* h, int32_t size, void** out) {
    active().live(h, kViewStorage);
    return active().viewStorage(size, out);
}

const OpTable kPathOps = opTable({
    filled(kSqlDrop, &opDropPath),
    filled(kSqlCreateRequest, &opCreateRequest),
    filled(kSqlCreatePlan, &opCreatePlan),
});
const OpTable kPlanOps = opTable({
    filled(kSqlDrop, &opDropPlan),
});
const OpTable kRequestOps = opTable({
    filled(kSqlDrop, &opDropRequest),
    filled(kSqlOpenRequest, &opOpenRequest),
    filled(kSqlCloseRequest, &opCloseRequest),
    filled(kSqlGetInputSqlda, &opGetInputSqlda),
});
const OpTable kOutputOps = opTable({
    filled(kSqlFetch, &opFetch),
    filled(kSqlGetOutputSqlda, &opGetOutputSqlda),
});
const OpTable kServiceOps = opTable({
    filled(kServiceGet, &opGet),
    filled(kServicePut, &opPut),
    filled(kServiceViewStorage, &opViewStorage),
});

HostImpl kImpls[kKinds] = {
    {{}, kPathOps.data(), {}, nullptr},   {{}, kPlanOps.data(), {}, nullptr},    {{}, kRequestOps.data(), {}, nullptr},
    {{}, kOutputOps.data(), {}, nullptr}, {{}, nullptr, {}, kServiceOps.data()}, {{}, nullptr, {}, kServiceOps.data()},
};
HostImpl kNoTables{};

}  // namespace

HostImpl* implFor(int kind, Answer how) {
    if (how == Answer::kNullImpl) return nullptr;
    return how == Answer::kNullTable ? &kNoTables : &kImpls[kind];
}

}  // namespace vexfuzz

extern "C" int32_t hostbase_ord6(void) {
    return vexfuzz::kPathValue;
}

extern "C" int32_t hostreq_ord1(const char* server, int32_t value, HandleRef* outPath) {
    if (server == nullptr || std::strcmp(server, "SRVR01") != 0 || value != vexfuzz::kPathValue)
        vexfuzz::breach("a path asked for another server or without the instance value");
    if (outPath == nullptr) vexfuzz::breach("a path asked for without a place to put it");
    return vexfuzz::active().createPath(outPath);
}
