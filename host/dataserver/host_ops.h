// The names of the emulated host's operations, shared by the server, the host requests, their fault
// rules and their call logs, and the most view storage one request gets.
#ifndef VEX_HOST_DATASERVER_HOST_OPS_H
#define VEX_HOST_DATASERVER_HOST_OPS_H

#include <cstdint>

#include "host/sqlservice/host_status.h"

namespace vexhost {

// The most bytes one get view storage gives.  A plug-in's work area is a few kilobytes; a larger
// request is a wrong size, refused rather than served from the host's memory.
inline constexpr int32_t kMaxViewStorage = 1 << 20;

// Every operation of the host, for fault injection and for the call log.  The slot names are those of
// frame/host_interface.h.
enum class Op {
    kCreatePath,      // hostreq_ord1
    kCreatePlan,      // path, kSqlCreatePlan
    kCreateRequest,   // path, kSqlCreateRequest
    kGetInputSqlda,   // request, kSqlGetInputSqlda
    kOpenRequest,     // request, kSqlOpenRequest
    kGetOutputSqlda,  // output, kSqlGetOutputSqlda
    kFetch,           // output, kSqlFetch
    kCloseRequest,    // request, kSqlCloseRequest
    kDropRequest,     // request, kSqlDrop
    kDropPlan,        // plan, kSqlDrop
    kDropPath,        // path, kSqlDrop
    kGetParmList,     // host request, kServiceGet with kGetParmList
    kGetIndexFilter,  // host request, kServiceGet with kGetIndexFilter
    kPutWorkArea,     // host request, kServicePut with kPutWorkArea
    kPutRow,          // host request, kServicePut with kPutRow
    kGetViewStorage,  // view storage, kServiceViewStorage
};

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_HOST_OPS_H
