// The path entries: the instance value and path creation on the active server.
#include "host/dataserver/path_entries.h"

#include <cstring>

#include "host/dataserver/operation_boundary.h"
#include "host/dataserver/server_state.h"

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

int32_t createPathEntry(const char* server, int32_t value, HandleRef* outPath) {
    if (outPath == nullptr) return kHostBadArgument;
    if (server == nullptr || std::strcmp(server, kServerName) != 0) return kHostUnknownServer;
    if (value != pathEntryValue()) return kHostBadArgument;
    ServerState* active = nullptr;
    {
        std::lock_guard lock(hostMutex());
        active = activeServer();
    }
    if (active == nullptr) return kHostUnknownServer;
    return underLock(active->mutex, [&]() -> int32_t {
        // No handle yet, so no key to compare: the boundary starts at the log.
        auto received = [](ServerState& /*target*/) {};
        auto create = [&](ServerState& target, bool mismatched) -> int32_t {
            *outPath = target.createPath(mismatched);
            return kHostOk;
        };
        return admitCall(*active, Op::kCreatePath, KeyRule::kHandOut, true, received, create);
    });
}

}  // namespace vexhost
