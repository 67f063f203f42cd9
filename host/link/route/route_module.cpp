// The module vexroute.so: the gRPC route behind the C entry point of route_module.h.
#include "host/link/route/route_module.h"

#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "host/link/route/member_route_grpc.h"

namespace {

void tell(char* error, size_t errorSize, const std::string& why) {
    if (error == nullptr || errorSize == 0) return;
    (void)std::snprintf(error, errorSize, "%s", why.c_str());
}

// A null string of the request reads as an empty one: every field is the caller's, so none is trusted.
std::string text(const char* value) {
    return value != nullptr ? std::string(value) : std::string();
}

vexhost::MemberRoute* openRoute(const VexRouteRequest& request, char* error, size_t errorSize) {
    if (request.abiVersion != kVexRouteAbiVersion) {
        tell(error, errorSize,
             "the route module speaks version " + std::to_string(kVexRouteAbiVersion) + ", the hub version " +
                 std::to_string(request.abiVersion) + " (a module of another build)");
        return nullptr;
    }
    if (request.endpointCount > 0 && request.endpoints == nullptr) {
        tell(error, errorSize, "no endpoints given");
        return nullptr;
    }
    std::vector<std::pair<std::string, std::string>> endpoints;
    endpoints.reserve(request.endpointCount);
    for (size_t i = 0; i < request.endpointCount; ++i) {
        endpoints.emplace_back(text(request.endpoints[i].node), text(request.endpoints[i].address));
    }
    vexremote::RouteOptions options;
    options.tls = vexmember::TlsFiles{text(request.tlsCert), text(request.tlsKey), text(request.tlsCa)};
    std::string why;
    std::unique_ptr<vexremote::GrpcMemberRoute> route = vexremote::GrpcMemberRoute::make(endpoints, options, &why);
    if (route == nullptr) {
        tell(error, errorSize, why);
        return nullptr;
    }
    return route.release();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) vexhost::MemberRoute* vexroute_open(const VexRouteRequest* request,
                                                                                      char* error, size_t errorSize) {
    if (request == nullptr) {
        tell(error, errorSize, "no request");
        return nullptr;
    }
    // Nothing thrown crosses the C boundary: a failure is a null route and its reason.
    try {
        return openRoute(*request, error, errorSize);
    } catch (const std::exception& failure) {
        tell(error, errorSize, std::string("the route could not be made: ") + failure.what());
    } catch (...) {
        tell(error, errorSize, "the route could not be made");
    }
    return nullptr;
}
