// What a DataServer's SQL operations received, kept for the tests that inspect it (DataServer::log()).
//
// The log lives in the server's state and is guarded by the server's lock: the operations, which run
// under that lock, record through callLog() and recordStatement(); every other call takes the lock
// itself and returns a copy.
#ifndef VEX_HOST_DATASERVER_SERVER_LOG_H
#define VEX_HOST_DATASERVER_SERVER_LOG_H

#include <mutex>
#include <string>
#include <vector>

#include "host/dataserver/host_ops.h"

namespace vexhost {

class ServerLog {
public:
    // `guard` is the server's lock.
    explicit ServerLog(std::mutex& guard) : guard_(guard) {}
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

    // For the operations, under the server's lock: where each call is logged (null while nothing is
    // kept), and the text of a statement received.
    std::vector<Op>* callLog() { return keep_ ? &calls_ : nullptr; }
    void recordStatement(const char* text) {
        if (keep_) statements_.emplace_back(text);
    }

private:
    std::mutex& guard_;
    bool keep_ = false;
    std::vector<std::string> statements_;
    std::vector<Op> calls_;
};

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_SERVER_LOG_H
