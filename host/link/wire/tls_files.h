// Mutual TLS between the hub and its member agents: the PEM files each side is given.
#ifndef VEX_HOST_LINK_WIRE_TLS_FILES_H
#define VEX_HOST_LINK_WIRE_TLS_FILES_H

#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>

#include <memory>
#include <string>

namespace vexmember {

struct TlsFiles {
    std::string cert;  // this side's certificate
    std::string key;   // its private key
    std::string ca;    // the authority the other side's certificate must be signed by
    bool empty() const { return cert.empty() && key.empty() && ca.empty(); }
};

// An agent's credentials: its certificate, and a client certificate signed by `ca` required of every
// hub.  Null and `*error` when a file is missing or unreadable, not all three are given, or the
// certificate or authority file holds no certificate or one that has expired or is not valid yet.
std::shared_ptr<grpc::ServerCredentials> serverCredentials(const TlsFiles& files, std::string* error);
// A hub's credentials towards its agents: the agent's certificate checked against `ca`, the hub's own
// presented.
std::shared_ptr<grpc::ChannelCredentials> channelCredentials(const TlsFiles& files, std::string* error);

}  // namespace vexmember

#endif  // VEX_HOST_LINK_WIRE_TLS_FILES_H
