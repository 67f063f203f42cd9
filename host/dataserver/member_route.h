// Members reached over the network: the SQL service's side of it, without the transport.
//
// A server given a MemberRoute (DataServer::routeMembers) sends each AT statement for a node that the
// route serves to that node instead of reading the group database's rows for it; every other statement
// runs on the group database as before.  The statement is still compiled on the group database first, so
// it is refused there as it would be for a local node, and its columns are the ones the rows must have:
// a row of another width, or a value longer or of another kind than its column, ends the output as a
// failed fetch.
#ifndef VEX_HOST_DATASERVER_MEMBER_ROUTE_H
#define VEX_HOST_DATASERVER_MEMBER_ROUTE_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/sqlservice/column_delivery.h"

namespace vexhost {

// The rows of one member statement, as they arrive.  Ends its call when it goes.
class MemberStream {
public:
    virtual ~MemberStream() = default;
    // The next row into `row` (its texts the stream's, standing until its next call): kHostOk, kHostNoMoreRows after
    // the last, or a failure status (kHostSqlError, kHostUnknownNode) with `*error`, after which the stream gives
    // nothing more.
    virtual int32_t next(std::vector<ColumnValue>* row, std::string* error) = 0;
};

// What the hub knows of one remote node's agent.
struct RemoteNodeHealth {
    std::string node;
    std::string address;
    std::string health;     // the last health answer (SERVING, NOT_SERVING, UNKNOWN, or the failed check's
                            // status); empty before any
    std::string lastError;  // the last failed call or check, empty when none failed
};

class MemberRoute {
public:
    virtual ~MemberRoute() = default;
    // True for a node whose statements go to its agent.
    virtual bool routes(const std::string& node) const = 0;
    // Starts the statement `text` (as the plug-in sent it, AT clause and all) at `node`, to end within
    // `deadline`.  Never fails by itself: a failure is the stream's first answer.
    virtual std::unique_ptr<MemberStream> start(const std::string& node, const std::string& text,
                                                std::chrono::milliseconds deadline) = 0;
    // False for a routed node whose agent does not answer its health check now; true for every other.
    virtual bool online(const std::string& node) = 0;
    // Every routed node, as it stands.
    virtual std::vector<RemoteNodeHealth> remoteHealth() const { return {}; }
};

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_MEMBER_ROUTE_H
