// The tools' route to remote members: the route module, loaded when the group names member agents.
#include "host/tools/hub/member_routing.h"

#if defined(VEX_HAVE_GRPC)
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/dataserver/member_route.h"
#include "host/link/route/route_module.h"
#include "host/tools/hub/tool_module.h"
#include "host/tools/hub/tool_trace.h"
#endif

namespace vextools {

#if defined(VEX_HAVE_GRPC)
namespace {

// Makes the route in two steps, finding the module's entry and then calling it with the endpoints
// and TLS settings. A failure of either is traced here and also left in `*error`, so callers need
// not trace it again.
std::shared_ptr<vexhost::MemberRoute> openRoute(const std::vector<std::pair<std::string, std::string>>& endpoints,
                                                const MemberTls& tls, std::string* error) {
    void* entry = toolModuleEntry("vexroute.so", kVexRouteOpenName, "member route", error);
    if (entry == nullptr) {
        traceHubError(*error);
        return nullptr;
    }
    VexRouteOpen open = nullptr;
    std::memcpy(&open, &entry, sizeof open);  // object pointer to function pointer
    std::vector<VexRouteEndpoint> wanted;
    wanted.reserve(endpoints.size());
    // The references bind to the strings inside `endpoints`, so the pointers stay valid for the
    // call to open; a copy made per iteration would leave them dangling.
    for (const auto& [node, address] : endpoints) wanted.push_back({node.c_str(), address.c_str()});
    const VexRouteRequest request{kVexRouteAbiVersion, wanted.data(),   wanted.size(),
                                  tls.cert.c_str(),    tls.key.c_str(), tls.ca.c_str()};
    // Zeroed, so that it reads as an empty string if open writes no reason.
    char why[1024] = {};
    std::shared_ptr<vexhost::MemberRoute> route(open(&request, why, sizeof why));
    if (route == nullptr) {
        *error = why;
        traceHubError("the route to the member agents: " + *error);
    }
    return route;
}

}  // namespace

#endif

bool routeRemoteMembers(vexhost::DataServer& server, const MemberTls& tls, std::string* error) {
    std::string why;
    auto endpoints = server.memberEndpoints(&why);
    // Tested before the endpoints, since an empty list alone could not tell a failed read from a
    // group without agents.
    if (!why.empty()) {
        *error = "cannot read MEMBER_ENDPOINT: " + why;
        return false;
    }
    if (endpoints.empty()) return true;
#if defined(VEX_HAVE_GRPC)
    auto route = openRoute(endpoints, tls, error);
    if (route == nullptr) return false;
    // Reached only with a complete route; after a failure the server is given none.
    server.routeMembers(route);
    return true;
#else
    (void)tls;
    *error = "the group database names member agents (MEMBER_ENDPOINT), and this build has no gRPC to reach them";
    return false;
#endif
}

bool finishMemberRoutes(std::chrono::milliseconds timeout) {
#if defined(VEX_HAVE_GRPC)
    void* entry = loadedToolModuleEntry("vexroute.so", kVexRouteFinishName);
    if (entry == nullptr) return true;
    VexRouteFinish finish = nullptr;
    std::memcpy(&finish, &entry, sizeof finish);  // object pointer to function pointer
    // Clamped before the narrowing cast: a negative timeout becomes 0, and 5000000000 ms becomes
    // 4294967295 instead of wrapping to 705032704.
    const auto bounded = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, UINT32_MAX);
    // Nonzero means the transport stopped in time.
    if (finish(static_cast<uint32_t>(bounded)) != 0) return true;
    traceHubError("the member route's transport did not stop within " + std::to_string(timeout.count()) + " ms");
    return false;
#else
    (void)timeout;
    return true;
#endif
}

}  // namespace vextools
