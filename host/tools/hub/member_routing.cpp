// The tools' route to remote members, when the build has gRPC.
#include "host/tools/hub/member_routing.h"

#if defined(VEX_HAVE_GRPC)
#include "host/link/route/member_route_grpc.h"
#endif

namespace vextools {

bool routeRemoteMembers(vexhost::DataServer& server, const MemberTls& tls, std::string* error) {
    std::string why;
    auto endpoints = server.memberEndpoints(&why);
    if (!why.empty()) {
        *error = "cannot read MEMBER_ENDPOINT: " + why;
        return false;
    }
    if (endpoints.empty()) return true;
#if defined(VEX_HAVE_GRPC)
    vexremote::RouteOptions options;
    options.tls = vexmember::TlsFiles{tls.cert, tls.key, tls.ca};
    auto route = vexremote::GrpcMemberRoute::create(endpoints, options, error);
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
