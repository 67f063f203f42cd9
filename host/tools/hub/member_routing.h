// The tools' hub side of remote members (vexquery, vexexporter): the group database's MEMBER_ENDPOINT
// rows made the server's route to their agents (a build without gRPC refuses a database that names any).
// The route is the module vexroute.so (host/link/route/route_module.h), loaded at the first group that
// names member agents: a hub whose members are all local loads nothing of the transport.
#ifndef VEX_HOST_TOOLS_MEMBER_ROUTING_H
#define VEX_HOST_TOOLS_MEMBER_ROUTING_H

#include <chrono>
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

// What a hub does last, once every session (and with them every route) is gone: when a run loaded the
// route module, waits at most `timeout` for the transport's library to stop (route_module.h), so that
// none of its threads still closes a connection when the process exits.  True when it stopped or was
// never loaded; false, traced, when the time ran out.
bool finishMemberRoutes(std::chrono::milliseconds timeout);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_MEMBER_ROUTING_H
