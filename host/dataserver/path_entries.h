// The path entries of the data server, which the HOSTBASE and HOSTREQ libraries pass on as their
// ordinals 6 and 1: an instance value, and the creation of a SQL path on the active server with it.
#ifndef VEX_HOST_DATASERVER_PATH_ENTRIES_H
#define VEX_HOST_DATASERVER_PATH_ENTRIES_H

#include <cstdint>

#include "frame/host_interface.h"

namespace vexhost {

// The host's instance value: fixed for the life of the process, different from run to run.
int32_t pathEntryValue();

// Creates a path on the active server.  0 and `*outPath` filled; kHostBadArgument for a null
// `outPath` or a value that is not the instance value; kHostUnknownServer for a server name other
// than "SRVR01" or when no server is active; or the status of a fault rule on Op::kCreatePath.
int32_t createPathEntry(const char* server, int32_t value, HandleRef* outPath);

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_PATH_ENTRIES_H
