// The hub's route to its member agents as a module of its own, loaded only by a hub whose group
// database names member agents (MEMBER_ENDPOINT): a hub whose members all lie in the group database
// maps none of the transport's libraries, and starts as fast as SQLite alone.
//
//   void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);   // vexroute.so, beside the platform libraries
//   auto open = reinterpret_cast<VexRouteOpen>(dlsym(module, kVexRouteOpenName));
//   VexRouteRequest request{kVexRouteAbiVersion, endpoints, count, cert, key, ca};
//   vexhost::MemberRoute* route = open(&request, error, sizeof error);
//
//   ...                                                   // every route deleted
//   auto finish = reinterpret_cast<VexRouteFinish>(dlsym(module, kVexRouteFinishName));
//   finish(5000);                                          // before the process exits
//
// vexroute_open and vexroute_finish are the module's only exports.  The route vexroute_open returns is
// an object of the module: the caller owns it and deletes it through MemberRoute's virtual destructor,
// whose code lies in the module, so the module stays loaded for the rest of the process.  The request's
// strings are read during the call only.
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
inline constexpr char kVexRouteFinishName[] = "vexroute_finish";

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

// Waits, at most `timeoutMs` milliseconds, until the transport's library has stopped and no thread it
// started still runs, once the caller has deleted every route: 1 when so (or it never started), 0 when
// the time ran out.  The library's last object may go on one of its own threads, and the library then
// stops on a thread of its own, with connections (a TLS handshake's state among them) still closing on
// its workers: a process that exits before that ends with them held by threads amid their work.  A hub
// calls it before it exits.
using VexRouteFinish = int (*)(uint32_t timeoutMs);

int vexroute_finish(uint32_t timeoutMs);

}  // extern "C"

#endif  // VEX_HOST_LINK_ROUTE_ROUTE_MODULE_H
