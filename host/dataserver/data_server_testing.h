// What tests and benchmarks read of a DataServer besides its rows: the handles it still holds, why its
// last statement failed, and how its guesses went.  Not for the product's code, which has no use for
// them.  (Fault injection and the log of what the server received are in data_server_faults.h, in the
// test build of the library only.)
#ifndef VEX_HOST_DATASERVER_DATA_SERVER_TESTING_H
#define VEX_HOST_DATASERVER_DATA_SERVER_TESTING_H

#include <string>

#include "host/dataserver/data_server.h"

namespace vexhost {

// The guesses of a server (member_guess.h) since it was opened.
struct GuessCounts {
    long long sent = 0;
    long long used = 0;
    long long cancelled = 0;
    long long open = 0;  // sent, and neither used nor cancelled yet
};

struct ServerState;

struct DataServerTesting {
    // The inside of the server, for the test build's surfaces (data_server_faults.h).
    static ServerState& state(DataServer& server) { return *server.state_; }
    static const ServerState& state(const DataServer& server) { return *server.state_; }
    static int liveHandles(const DataServer& server);
    static std::string lastError(const DataServer& server);
    static GuessCounts guessCounts(const DataServer& server);
};

// Path, plan, request and output handles not yet dropped.
inline int liveHandles(const DataServer& server) {
    return DataServerTesting::liveHandles(server);
}
// Why the last statement was refused or failed (translation, unknown node, SQLite's message).
inline std::string lastError(const DataServer& server) {
    return DataServerTesting::lastError(server);
}
inline GuessCounts guessCounts(const DataServer& server) {
    return DataServerTesting::guessCounts(server);
}

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_DATA_SERVER_TESTING_H
