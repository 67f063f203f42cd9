// The inspection surface of a DataServer: copies of its logs, taken under the server's lock.
#include "host/dataserver/server_log.h"

#include <mutex>

#include "host/dataserver/server_state.h"

namespace vexhost {

void ServerLog::keep() {
    std::lock_guard lock(hostMutex());
    server_.keepLog = true;
}

std::vector<std::string> ServerLog::statements() const {
    std::lock_guard lock(server_.mutex);
    return server_.statements;
}

std::vector<Op> ServerLog::calls() const {
    std::lock_guard lock(server_.mutex);
    return server_.calls;
}

void ServerLog::clear() {
    std::lock_guard lock(server_.mutex);
    server_.statements.clear();
    server_.calls.clear();
}

}  // namespace vexhost
