// The test build's surfaces on a server and a host request (data_server_faults.h).
#include "host/dataserver/data_server_faults.h"

#include "host/dataserver/data_server_testing.h"
#include "host/dataserver/server_state.h"

namespace vexhost {

ServerFaults& faultsOf(DataServer& server) {
    return DataServerTesting::state(server).surface;
}

ServerLog& logOf(DataServer& server) {
    return DataServerTesting::state(server).log;
}

const ServerLog& logOf(const DataServer& server) {
    return DataServerTesting::state(server).log;
}

}  // namespace vexhost
