// Which certificates an agent on a TLS listener takes as a hub's.
//
// A certificate signed by the agent's authority is not enough: an agent's own server certificate,
// signed by the same authority, would pass for a hub's.  A hub's certificate must also allow client
// authentication (its extended key usage names clientAuth), or carry the name that --tls-client-name
// gives (as its common name or one of its subject alternative names).
#ifndef VEX_HOST_LINK_AGENT_CLIENT_CHECK_H
#define VEX_HOST_LINK_AGENT_CLIENT_CHECK_H

#include <grpcpp/server_context.h>

#include <string>

namespace vexmember {

struct ClientRule {
    bool tls = false;        // the listener is a TLS one: its callers show certificates
    std::string clientName;  // when given, the name a hub's certificate must carry instead of clientAuth
};

// True when the call's peer may be a hub under `rule` (always, on a plaintext listener); false and
// `*why` otherwise.
bool hubCertificateAllowed(const grpc::ServerContext& context, const ClientRule& rule, std::string* why);

}  // namespace vexmember

#endif  // VEX_HOST_LINK_AGENT_CLIENT_CHECK_H
