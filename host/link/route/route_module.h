// The hub's route to its member agents as a module of its own, loaded only by a hub whose group
// database names member agents (MEMBER_ENDPOINT): a hub whose members all lie in the group database
// maps none of the transport's libraries, and starts as fast as SQLite alone.
//
//   void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);   // vexroute.so, beside the platform libraries
//   auto open = reinterpret_cast<VexRouteOpen>(dlsym(module, kVexRouteOpenName));
//   VexRouteRequest request{kVexRouteAbiVersion, endpoints, count, cert, key, ca};
//   vexhost::MemberRoute* route = open(&request, error, sizeof error);
//
// vexroute_open is the module's only export.  The route it returns is an object of the module: the
// caller owns it and deletes it through MemberRoute's virtual destructor, whose code lies in the module,
// so the module stays loaded for the rest of the process.  The request's strings are read during the
// call only.
#ifndef VEX_HOST_LINK_ROUTE_ROUTE_MODULE_H
#define VEX_HOST_LINK_ROUTE_ROUTE_MODULE_H

#include <cstddef>
#include <cstdint>

namespace vexhost {
class MemberRoute;
}

extern "C" {

// Bumped whenever a field of the request changes: a module of another build refuses the hub's request
// instead of reading it wrong.
inline constexpr uint32_t kVexRouteAbiVersion = 1;
inline constexpr char kVexRouteOpenName[] = "vexroute_open";

struct VexRouteEndpoint {
    const char* node;     // the member node, as MEMBER_ENDPOINT names it
    const char* address;  // its agent's host:port
};

struct VexRouteRequest {
    uint32_t abiVersion;                // kVexRouteAbiVersion of the hub that asks
    const VexRouteEndpoint* endpoints;  // endpointCount of them
    size_t endpointCount;
    const char* tlsCert;  // the hub's certificate, key and authority files; all empty: plaintext channels
    const char* tlsKey;
    const char* tlsCa;
};

// A route to every endpoint of `request`, or null with the reason in `error` (`errorSize` bytes, always
// terminated) when it cannot be made (TLS files that do not load, a request of another version).
using VexRouteOpen = vexhost::MemberRoute* (*)(const VexRouteRequest* request, char* error, size_t errorSize);

vexhost::MemberRoute* vexroute_open(const VexRouteRequest* request, char* error, size_t errorSize);

}  // extern "C"

#endif  // VEX_HOST_LINK_ROUTE_ROUTE_MODULE_H
