// Loading a table plug-in, and running whole requests on it as the data server does.
#ifndef VEX_HOST_DATASERVER_PLUGIN_LOADER_H
#define VEX_HOST_DATASERVER_PLUGIN_LOADER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/entry_records.h"
#include "host/dataserver/host_request.h"

namespace vexhost {

// A table plug-in loaded with dlopen and registered through its cnt1entd.
class Plugin {
public:
    // Loads `path`, calls cnt1entd and looks the EntryRecord up by `name` (e.g. "VEXGBPPL") through
    // the registration library.  Null and `error` filled when any step fails.
    static std::unique_ptr<Plugin> load(const std::string& path, const std::string& name, std::string* error);
    // Releases the library.  The last Plugin of a library unloads it, after the trace library has
    // forgotten its units (rastrc_forget_units) and the registry its records (plugreg_forget_module);
    // while another Plugin holds the same library, both stay.
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    int32_t registrationResult() const;  // what cnt1entd returned
    EntryRecord* entry() const;
    void* symbol(const char* name) const;  // dlsym on the library

    int32_t start(const HostRequest& request) const;
    int32_t process(const HostRequest& request) const;
    int32_t terminate(const HostRequest& request) const;
    void version(const char** version, const char** date, const char** time) const;

private:
    Plugin() = default;
    void* library_ = nullptr;
    EntryRecord* entry_ = nullptr;
    int32_t registration_ = 0;
};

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

#endif  // VEX_HOST_DATASERVER_PLUGIN_LOADER_H
