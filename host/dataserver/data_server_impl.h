// The inside of a DataServer: its database, faults, logs and the SQL handles it has given out.
// Shared by the units of the host library; not for plug-ins or tests.  Every field is guarded by
// hostMutex().
#ifndef VEX_HOST_DATASERVER_DATA_SERVER_IMPL_H
#define VEX_HOST_DATASERVER_DATA_SERVER_IMPL_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/dataserver/data_server.h"
#include "host/dataserver/faults.h"
#include "host/dataserver/group_database.h"
#include "host/dataserver/handles.h"

namespace vexhost {

struct PathObject {
    HostHandle handle{};
    DataServer::Impl* server = nullptr;
};

struct PlanObject {
    HostHandle handle{};
    DataServer::Impl* server = nullptr;
    std::string text;  // the statement as received
    CompiledStatement statement;
};

struct RequestObject;

// One plan's cursor within a request, with the OutputSqlda it fills.
struct OutputObject {
    HostHandle handle{};
    RequestObject* request = nullptr;
    std::string text;  // the plan's statement as received
    CompiledStatement statement;
    std::unique_ptr<PreparedStatement> cursor;
    std::vector<std::uint64_t> sqldaStorage;  // OutputSqlda header and column entries, 8-aligned
    int sqldaEntries = 0;                      // column entries allocated behind the header
    std::vector<std::string> values;           // per column: the value of the last row fetched
    std::vector<std::string> stretched;        // per column: a value made longer by a length override
    int rowsFetched = 0;                       // rows since the request was opened
    bool ended = false;                        // the cursor passed its last row, or failed
    int32_t failure = 0;                       // the status of a failed fetch, which later ones give again

    OutputSqlda* sqlda() { return sqldaStorage.empty() ? nullptr : reinterpret_cast<OutputSqlda*>(sqldaStorage.data()); }
};

// The record that get input SQLDA hands out; open request must be given it back.
struct InputSqlda {
    char eyeCatcher[8] = {'V', 'E', 'X', 'H', 'I', 'N', 'S', 'Q'};
    int32_t parameterCount = 0;
};

struct RequestObject {
    HostHandle handle{};
    DataServer::Impl* server = nullptr;
    std::vector<std::unique_ptr<OutputObject>> outputs;
    InputSqlda input;
    bool open = false;
};

struct DataServer::Impl {
    std::unique_ptr<GroupDatabase> db;
    FaultRules faults;
    int outputKeyMismatchAt = 0;    // create request whose output handles get a wrong key word (0: none)
    int outputKeyCalls = 0;         // create request calls counted for it
    // Answer overrides, each for the statements that begin with its prefix.
    struct CountOverride {
        int count;
        std::string prefix;
    };
    struct LengthOverride {
        int length;
        std::string prefix;
    };
    std::vector<CountOverride> columnCounts;           // the last matching one counts
    std::map<int, std::vector<LengthOverride>> columnLengths;  // by column; the last matching one counts
    std::map<int, std::vector<std::string>> nullColumns;       // by column: prefixes
    std::optional<std::pair<int, int32_t>> fetchLimit;  // rows, then this status
    std::vector<std::string> statements;
    std::vector<Op> calls;
    std::string lastError;
    std::vector<std::unique_ptr<PathObject>> paths;
    std::vector<std::unique_ptr<PlanObject>> plans;
    std::vector<std::unique_ptr<RequestObject>> requests;

    int liveHandles() const;
    // Releases every handle still held (the server is going away).
    void releaseAll();
    // Creates a path handle for hostreq_ord1.
    HandleRef createPath(bool mismatchedKey);
};

// The server that hostreq_ord1 reaches as "SRVR01", or null.  Guarded by hostMutex().
DataServer::Impl*& activeServer();

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_DATA_SERVER_IMPL_H
