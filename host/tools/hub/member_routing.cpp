// The tools' route to remote members: the route module, loaded when the group names member agents.
#include "host/tools/hub/member_routing.h"

#if defined(VEX_HAVE_GRPC)
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "host/dataserver/member_route.h"
#include "host/link/route/route_module.h"
#include "host/tools/hub/tool_place.h"
#include "host/tools/hub/tool_trace.h"
#endif

namespace vextools {

#if defined(VEX_HAVE_GRPC)
namespace {

// The module's entry point, once loaded; a failed load is tried again at the next opening (a hub that
// reopens its group may find the module put back).
std::mutex gModuleMutex;
VexRouteOpen gRouteOpen = nullptr;

// dlerror's text, without the file's name that it begins with when the line names the file already.
std::string loaderReason(const std::string& path) {
    const char* why = dlerror();
    std::string reason = why != nullptr ? why : "unknown error";
    if (reason.starts_with(path + ": ")) reason.erase(0, path.size() + 2);
    return reason;
}

VexRouteOpen loadRouteModule(std::string* error) {
    std::lock_guard lock(gModuleMutex);
    if (gRouteOpen != nullptr) return gRouteOpen;
    const std::string path = routeModulePath();
    // Never unloaded: the routes it makes are deleted by its own code, whenever the last of them goes.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (module == nullptr) {
        *error = "cannot load the member route module " + path + ": " + loaderReason(path);
        return nullptr;
    }
    void* entry = dlsym(module, kVexRouteOpenName);
    if (entry == nullptr) {
        *error = "cannot load the member route module " + path + ": it has no " + kVexRouteOpenName;
        (void)dlclose(module);
        return nullptr;
    }
    std::memcpy(&gRouteOpen, &entry, sizeof gRouteOpen);  // object pointer to function pointer
    return gRouteOpen;
}

std::shared_ptr<vexhost::MemberRoute> openRoute(const std::vector<std::pair<std::string, std::string>>& endpoints,
                                                const MemberTls& tls, std::string* error) {
    VexRouteOpen open = loadRouteModule(error);
    if (open == nullptr) {
        traceHubError(*error);
        return nullptr;
    }
    std::vector<VexRouteEndpoint> wanted;
    wanted.reserve(endpoints.size());
    for (const auto& [node, address] : endpoints) wanted.push_back({node.c_str(), address.c_str()});
    const VexRouteRequest request{kVexRouteAbiVersion, wanted.data(),   wanted.size(),
                                  tls.cert.c_str(),    tls.key.c_str(), tls.ca.c_str()};
    char why[1024] = {};
    std::shared_ptr<vexhost::MemberRoute> route(open(&request, why, sizeof why));
    if (route == nullptr) {
        *error = why;
        traceHubError("the route to the member agents: " + *error);
    }
    return route;
}

}  // namespace

std::string routeModulePath() {
    return (std::filesystem::path(ownDirectory()) / VEX_ROUTE_MODULE).lexically_normal().string();
}
#endif

bool routeRemoteMembers(vexhost::DataServer& server, const MemberTls& tls, std::string* error) {
    std::string why;
    auto endpoints = server.memberEndpoints(&why);
    if (!why.empty()) {
        *error = "cannot read MEMBER_ENDPOINT: " + why;
        return false;
    }
    if (endpoints.empty()) return true;
#if defined(VEX_HAVE_GRPC)
    auto route = openRoute(endpoints, tls, error);
    if (route == nullptr) return false;
    server.routeMembers(route);
    return true;
#else
    (void)tls;
    *error = "the group database names member agents (MEMBER_ENDPOINT), and this build has no gRPC to reach them";
    return false;
#endif
}

}  // namespace vextools
