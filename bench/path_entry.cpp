// HOSTREQ ordinal 1 of the side-by-side benchmark.  The executable defines and exports the entry, so
// the plug-ins it loads create their paths through it: on the in-memory host while one is active,
// otherwise on the SQLite host, exactly as the platform's own library does.
#include <cstring>

#include "bench/memory_host.h"
#include "frame/host_interface.h"
#include "host/dataserver/path_entries.h"

extern "C" int32_t hostreq_ord1(const char* server, int32_t value, HandleRef* outPath) {
    vexbench::MemoryHost* host = vexbench::MemoryHost::active();
    if (host == nullptr) return vexhost::createPathEntry(server, value, outPath);
    constexpr int32_t kUnknownServer = 16;
    constexpr int32_t kBadArgument = 4;
    if (server == nullptr || std::strcmp(server, "SRVR01") != 0) return kUnknownServer;
    if (value != hostbase_ord6()) return kBadArgument;
    return host->createPath(outPath);
}
