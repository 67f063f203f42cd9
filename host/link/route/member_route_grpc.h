// The hub's route to its member agents over gRPC (the transport behind vexhost::MemberRoute).
//
// One channel per node of the group database's MEMBER_ENDPOINT, made at once and connected when first
// used.  A member statement is sent with its AT clause taken off and its node beside it, with the
// statement deadline as the call's deadline, so that neither a member that stops answering nor a link
// that drops holds the fetch past it.  What the agent answers becomes a host status: NOT_FOUND (the agent
// serves another node) is an unknown node, every other failure a failed statement; the reason keeps the
// call's status and message.  Each node's last health answer and last error are kept for the node list
// and the member-health table (remoteHealth()).
#ifndef VEX_HOST_LINK_ROUTE_MEMBER_ROUTE_GRPC_H
#define VEX_HOST_LINK_ROUTE_MEMBER_ROUTE_GRPC_H

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/dataserver/member_route.h"
#include "host/link/wire/tls_files.h"

namespace vexremote {

struct RouteOptions {
    vexmember::TlsFiles tls;                       // empty: plaintext channels
    std::chrono::milliseconds healthTimeout{500};  // of one health check
    std::chrono::milliseconds healthTtl{1000};     // how long an answer stands for the checks after it
};

class GrpcMemberRoute final : public vexhost::MemberRoute {
public:
    // A route to every node of `endpoints` (node, host:port).  Null and `*error` for TLS files that do
    // not load.
    static std::shared_ptr<GrpcMemberRoute> create(const std::vector<std::pair<std::string, std::string>>& endpoints,
                                                   const RouteOptions& options, std::string* error);
    // The same, solely owned: the route module hands it over a C boundary.
    static std::unique_ptr<GrpcMemberRoute> make(const std::vector<std::pair<std::string, std::string>>& endpoints,
                                                 const RouteOptions& options, std::string* error);
    ~GrpcMemberRoute() override;

    bool routes(const std::string& node) const override;
    std::unique_ptr<vexhost::MemberStream> start(const std::string& node, const std::string& text,
                                                 std::chrono::milliseconds deadline) override;
    bool online(const std::string& node) override;

    std::vector<vexhost::RemoteNodeHealth> remoteHealth() const override;

    struct Member;  // one node's channel, stubs and what is known of it

private:
    GrpcMemberRoute() = default;
    void refreshHealth();
    std::map<std::string, std::shared_ptr<Member>> members_;  // shared with the streams of their calls
};

}  // namespace vexremote

#endif  // VEX_HOST_LINK_ROUTE_MEMBER_ROUTE_GRPC_H
