// The tools' hub side of remote members (vexquery, vexexporter): the group database's MEMBER_ENDPOINT
// rows made the server's route to their agents (a build without gRPC refuses a database that names any).
// The route is the module vexroute.so (host/link/route/route_module.h), loaded at the first group that
// names member agents: a hub whose members are all local loads nothing of the transport.
#ifndef VEX_HOST_TOOLS_MEMBER_ROUTING_H
#define VEX_HOST_TOOLS_MEMBER_ROUTING_H

#include <string>

#include "host/dataserver/data_server.h"

namespace vextools {

struct MemberTls {
    std::string cert;
    std::string key;
    std::string ca;
};

// Routes the server's AT statements for the nodes of MEMBER_ENDPOINT to their agents; true and nothing
// done for a database without endpoints.  False and `*error` when the route cannot be made.
bool routeRemoteMembers(vexhost::DataServer& server, const MemberTls& tls, std::string* error);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_MEMBER_ROUTING_H
