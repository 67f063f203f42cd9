// What tests and benchmarks read of the data server besides its rows: the handles a server still holds,
// why its last statement failed and how its guesses went; what a plug-in did through a host request;
// a loaded plug-in's entry record and symbols; and whole requests run in one call.  Not for the
// product's code, which has no use for them.  (Fault injection and the logs of the calls received are
// in data_server_faults.h, in the test build of the library only.)
#ifndef VEX_HOST_DATASERVER_DATA_SERVER_TESTING_H
#define VEX_HOST_DATASERVER_DATA_SERVER_TESTING_H

#include <cstdint>
#include <string>
#include <vector>

#include "frame/entry_records.h"
#include "host/dataserver/data_server.h"
#include "host/dataserver/host_request.h"
#include "host/dataserver/plugin_loader.h"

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

struct HostRequestState;

struct HostRequestTesting {
    static HostRequestState& state(HostRequest& request) { return *request.state_; }
    static const HostRequestState& state(const HostRequest& request) { return *request.state_; }
    static void* workArea(const HostRequest& request);
    static int32_t workAreaSize(const HostRequest& request);
    static int viewStorageCalls(const HostRequest& request);
    static std::vector<const void*> rowAddresses(const HostRequest& request);
};

// The address put with code 3, or null.
inline void* workAreaOf(const HostRequest& request) {
    return HostRequestTesting::workArea(request);
}
// The size last asked of view storage, or 0.
inline int32_t workAreaSizeOf(const HostRequest& request) {
    return HostRequestTesting::workAreaSize(request);
}
inline int viewStorageCallsOf(const HostRequest& request) {
    return HostRequestTesting::viewStorageCalls(request);
}
// Every address put with code 2 (since the last forgetRows).
inline std::vector<const void*> rowAddressesOf(const HostRequest& request) {
    return HostRequestTesting::rowAddresses(request);
}

struct PluginTesting {
    static int32_t registrationResult(const Plugin& plugin);
    static EntryRecord* entry(const Plugin& plugin);
    static void* symbol(const Plugin& plugin, const char* name);
};

// What the plug-in's cnt1entd returned.
inline int32_t registrationResultOf(const Plugin& plugin) {
    return PluginTesting::registrationResult(plugin);
}
inline EntryRecord* entryOf(const Plugin& plugin) {
    return PluginTesting::entry(plugin);
}
// dlsym on the plug-in's library.
inline void* symbolOf(const Plugin& plugin, const char* name) {
    return PluginTesting::symbol(plugin, name);
}

// The result of one whole request: start, process until 62 (or another status), terminate.
struct QueryResult {
    int32_t startStatus = 0;
    std::vector<int32_t> processStatuses;
    int32_t terminateStatus = 0;
    std::vector<std::string> rows;  // the bytes of every row put, copied at the time it was put
};
// Runs a request; stops processing at the first status other than 0, or after `maxCalls` calls.  Sets
// the request's row size to `rowSize`; the rows are those put by the process calls.
QueryResult runQuery(const Plugin& plugin, HostRequest& request, int rowSize, int maxCalls = 100000);

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_DATA_SERVER_TESTING_H
