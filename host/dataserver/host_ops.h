// The statuses of the emulated host and the names of its operations, shared by the server, the host
// requests, their fault rules and their call logs.
#ifndef VEX_HOST_DATASERVER_HOST_OPS_H
#define VEX_HOST_DATASERVER_HOST_OPS_H

#include <cstdint>

namespace vexhost {

// Statuses the host gives besides 0 and 2 (key mismatch).
enum HostStatus : int32_t {
    kHostOk = 0,
    kHostBadArgument = 4,     // a null or malformed argument
    kHostSqlError = 8,        // the statement does not parse, names an unknown table or column, or writes
    kHostUnknownNode = 12,    // AT names a node that does not exist
    kHostUnknownServer = 16,  // hostreq_ord1 for a server that is not active
    kHostWrongState = 20,     // an operation out of order (fetch before open, open twice, ...)
    kHostNoStorage = 24,      // view storage refused (none to be had, or more than kMaxViewStorage asked
                              // for); also any operation that ran out of storage
    kHostNoMoreRows = 100,    // fetch after the last row
};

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
const char* opName(Op op);

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_HOST_OPS_H
