// The statuses the emulated host answers, shared by the SQL service, which decides most of them, and
// the data server, which hands them to the plug-ins.
#ifndef VEX_HOST_SQLSERVICE_HOST_STATUS_H
#define VEX_HOST_SQLSERVICE_HOST_STATUS_H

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

}  // namespace vexhost

#endif  // VEX_HOST_SQLSERVICE_HOST_STATUS_H
