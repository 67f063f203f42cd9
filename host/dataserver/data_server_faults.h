// Fault injection and the log of what a server received, for tests: the surfaces of faults.h on a
// DataServer and on a HostRequest, and the server's ServerLog.
//
// Only the test build of the data server (the target vexdshost_faults, which defines VEX_HOST_FAULTS)
// has them: a test that includes this header links that build (vex_add_test's HOST_FAULTS).
#ifndef VEX_HOST_DATASERVER_DATA_SERVER_FAULTS_H
#define VEX_HOST_DATASERVER_DATA_SERVER_FAULTS_H

#ifndef VEX_HOST_FAULTS
#error "data_server_faults.h is for the test build of the data server (link vexdshost_faults)"
#endif

#include "host/dataserver/data_server.h"
#include "host/dataserver/faults.h"
#include "host/dataserver/host_request.h"
#include "host/dataserver/server_log.h"

namespace vexhost {

// The fault surface of the server's SQL operations (ServerFaults).
ServerFaults& faultsOf(DataServer& server);
// The fault surface of the request's service operations (RequestFaults).
RequestFaults& faultsOf(HostRequest& request);
// Every service operation of the request, in order (since its last forgetRows).
std::vector<Op> callsOf(const HostRequest& request);
// What the server's SQL operations received, once keep() is called.
ServerLog& logOf(DataServer& server);
const ServerLog& logOf(const DataServer& server);

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_DATA_SERVER_FAULTS_H
