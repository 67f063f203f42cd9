// The inside of a DataServer: its database, its fault points (fault_points.h) and the SQL handles it has given out,
// with the objects behind those handles.  Shared by the units of the host library; not for plug-ins or tests. Every
// field is guarded by the server's own lock, `mutex`.
#ifndef VEX_HOST_DATASERVER_SERVER_STATE_H
#define VEX_HOST_DATASERVER_SERVER_STATE_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame/host_interface.h"
#include "host/dataserver/fault_points.h"
#include "host/dataserver/handles.h"
#include "host/dataserver/host_ops.h"
#include "host/dataserver/member_guess.h"
#include "host/dataserver/member_route.h"
#include "host/sqlservice/group_database.h"

namespace vexhost {

struct ServerState;

struct PathObject {
    HostHandle handle{};
    ServerState* server = nullptr;
};

struct PlanObject {
    HostHandle handle{};
    ServerState* server = nullptr;
    std::string text;  // the statement as received
    CompiledStatement statement;
};

struct RequestObject;

inline constexpr std::size_t kNoField = static_cast<std::size_t>(-1);

// One plan's cursor within a request, with the OutputSqlda it fills.
struct OutputObject {
    HostHandle handle{};
    RequestObject* request = nullptr;
    std::string text;  // the plan's statement as received
    CompiledStatement statement;
    std::unique_ptr<PreparedStatement> cursor;  // null for a routed statement
    bool routed = false;                        // sent to its node's agent (member_route.h)
    std::unique_ptr<MemberStream> remote;       // a routed statement's rows, from its open to its close
    std::vector<ColumnValue> remoteRow;         // the last row it gave
    std::vector<std::uint64_t> sqldaStorage;    // OutputSqlda header and column entries, 8-aligned
    int sqldaEntries = 0;                       // column entries allocated behind the header
    std::vector<std::string> values;            // per column: the value of the last row fetched
    // A local statement's columns of fixed width (hasFixedWidth) take their values in `fields`, side by
    // side, at the offset `fieldAt` gives (kNoField for a column whose value is in `values`): a row is
    // written there straight from the cursor, and the entries point at it.
    std::vector<char> fields;
    std::vector<std::size_t> fieldAt;
    bool allInFields = false;            // every column's value is in `fields`
    std::vector<std::string> stretched;  // per column: a value made longer by a length override
    int rowsFetched = 0;                 // rows since the request was opened
    bool ended = false;                  // the cursor passed its last row, or failed
    int32_t failure = 0;                 // the status of a failed fetch, which later ones give again

    OutputSqlda* sqlda() {
        return sqldaStorage.empty() ? nullptr : reinterpret_cast<OutputSqlda*>(sqldaStorage.data());
    }
};

// The record that get input SQLDA hands out; open request must be given it back.
struct InputSqlda {
    char eyeCatcher[8] = {'V', 'E', 'X', 'H', 'I', 'N', 'S', 'Q'};
    int32_t parameterCount = 0;
};

struct RequestObject {
    HostHandle handle{};
    ServerState* server = nullptr;
    std::vector<std::unique_ptr<OutputObject>> outputs;
    InputSqlda input;
    bool open = false;
};

struct ServerState {
    std::mutex mutex;  // the server's lock: its connection, its handles and everything below
    std::unique_ptr<GroupDatabase> db;
    std::shared_ptr<MemberRoute> route;  // the nodes reached over the network, or null
    MemberGuesses guesses;               // after the route: its streams go before the route does
    OperationRules rules;                // failures and key mismatches of the SQL operations (fault_points.h)
    StatementAnswers answers;            // bent answers of the statements
    OperationLog log{mutex};             // what the SQL operations received, once asked for
#ifdef VEX_HOST_FAULTS
    ServerFaults surface{rules, answers, mutex};  // what tests set the rules and answers through
#endif
    std::string lastError;
    // The end of the pass under way (DataServer::setPassDeadline): a member statement planned or
    // opened after it is refused, its member not asked.
    std::chrono::steady_clock::time_point passDeadline = std::chrono::steady_clock::time_point::max();
    std::vector<std::unique_ptr<PathObject>> paths;
    std::vector<std::unique_ptr<PlanObject>> plans;
    std::vector<std::unique_ptr<RequestObject>> requests;

    int liveHandles() const;
    // Releases every handle still held (the server is going away).
    void releaseAll();
    // Creates a path handle for hostreq_ord1.
    HandleRef createPath(bool mismatchedKey);
};

// The server of each handle object, where its operation is logged and its fault rules are kept.
inline ServerState& serverOf(const PathObject& path) {
    return *path.server;
}
inline ServerState& serverOf(const PlanObject& plan) {
    return *plan.server;
}
inline ServerState& serverOf(const RequestObject& request) {
    return *request.server;
}
inline ServerState& serverOf(const OutputObject& output) {
    return *output.request->server;
}
inline ServerState& serverOf(ServerState& server) {
    return server;
}

template <typename T>
requires requires(T& object) {
    serverOf(object);
}
OperationBook bookOf(T& object) {
    ServerState& server = serverOf(object);
    return OperationBook{callLog(server.log), server.rules};
}

// The server that hostreq_ord1 reaches as "SRVR01", or null.  Guarded by hostMutex().
ServerState*& activeServer();

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_SERVER_STATE_H
