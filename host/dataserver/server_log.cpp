// The inspection surface of a DataServer: copies of its logs, taken under the host mutex.
#include "host/dataserver/server_log.h"

#include <mutex>

#include "host/dataserver/server_state.h"

namespace vexhost {

void ServerLog::keep() {
    std::lock_guard lock(hostMutex());
    server_.keepLog = true;
}

std::vector<std::string> ServerLog::statements() const {
    std::lock_guard lock(hostMutex());
    return server_.statements;
}

std::vector<Op> ServerLog::calls() const {
    std::lock_guard lock(hostMutex());
    return server_.calls;
}

void ServerLog::clear() {
    std::lock_guard lock(hostMutex());
    server_.statements.clear();
    server_.calls.clear();
}

}  // namespace vexhost
