// The log of a DataServer, read and changed under the server's lock.
#include "host/dataserver/server_log.h"

namespace vexhost {

void ServerLog::keep() {
    std::lock_guard lock(guard_);
    keep_ = true;
}

std::vector<std::string> ServerLog::statements() const {
    std::lock_guard lock(guard_);
    return statements_;
}

std::vector<Op> ServerLog::calls() const {
    std::lock_guard lock(guard_);
    return calls_;
}

void ServerLog::clear() {
    std::lock_guard lock(guard_);
    statements_.clear();
    calls_.clear();
}

}  // namespace vexhost
