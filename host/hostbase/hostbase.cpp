// HOSTBASE ordinal 6: the data server's instance value, which HOSTREQ ordinal 1 takes back when it
// creates a path.  The host library keeps the value; this library only passes it on.
#include "frame/host_interface.h"
#include "host/dataserver/path_entries.h"

extern "C" int32_t hostbase_ord6(void) {
    return vexhost::pathEntryValue();
}
