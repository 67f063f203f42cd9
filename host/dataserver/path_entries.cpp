// The path entries: the instance value and path creation on the active server.
#include "host/dataserver/path_entries.h"

#include <cstring>

#include "host/dataserver/data_server_impl.h"

namespace vexhost {
namespace {
constexpr const char* kServerName = "SRVR01";
}  // namespace

int32_t pathEntryValue() {
    // Taken from an address, so that it changes with the load address: a caller that keeps a value of
    // its own instead of asking is found out.
    static const int32_t value = [] {
        static const char anchor = 0;
        auto bits = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&anchor) >> 4);
        return static_cast<int32_t>(0x48000000u | (bits & 0x00FFFFFFu));
    }();
    return value;
}

int32_t createPathEntry(const char* server, int32_t value, HandleRef* outPath) try {
    std::lock_guard lock(hostMutex());
    if (outPath == nullptr) return kHostBadArgument;
    if (server == nullptr || std::strcmp(server, kServerName) != 0) return kHostUnknownServer;
    if (value != pathEntryValue()) return kHostBadArgument;
    DataServer::Impl* active = activeServer();
    if (active == nullptr) return kHostUnknownServer;
    active->calls.push_back(Op::kCreatePath);
    int32_t status = 0;
    if (active->faults.failNow(Op::kCreatePath, &status)) return status;
    bool mismatched = active->faults.mismatchNow(Op::kCreatePath);
    *outPath = active->createPath(mismatched);
    return kHostOk;
} catch (...) {
    return statusOfException();  // the caller is a plug-in: nothing may be thrown at it
}

}  // namespace vexhost
