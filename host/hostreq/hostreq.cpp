// HOSTREQ ordinal 1: creates a SQL path to the named server ("SRVR01") with the instance value of
// HOSTBASE ordinal 6.  The host library does the work; this library only passes the call on.
#include "frame/host_interface.h"
#include "host/dataserver/path_entries.h"

extern "C" int32_t hostreq_ord1(const char* server, int32_t value, HandleRef* outPath) {
    return vexhost::createPathEntry(server, value, outPath);
}
