// The inspection surface of a DataServer (DataServer::log()): what its SQL operations received.
// Thread-safe: each call takes the server's lock and returns a copy.
#ifndef VEX_HOST_DATASERVER_SERVER_LOG_H
#define VEX_HOST_DATASERVER_SERVER_LOG_H

#include <string>
#include <vector>

#include "host/dataserver/host_ops.h"

namespace vexhost {

struct ServerState;

class ServerLog {
public:
    explicit ServerLog(ServerState& server) : server_(server) {}
    ServerLog(const ServerLog&) = delete;
    ServerLog& operator=(const ServerLog&) = delete;

    // From now on keeps both logs below; until then a server keeps neither, so that a query nobody
    // inspects costs no storage per call.
    void keep();
    // Every SQL text that create access plan received, in order, as received, since keep().
    std::vector<std::string> statements() const;
    // Every SQL operation called (path to drop), in order, since keep().
    std::vector<Op> calls() const;
    // Forgets both (and goes on keeping them if it did).
    void clear();

private:
    ServerState& server_;
};

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_SERVER_LOG_H
