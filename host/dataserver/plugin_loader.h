// Loading a table plug-in and calling its handlers as the data server does.  (Whole requests run in one
// call, for tests and benchmarks, are in data_server_testing.h.)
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

    int32_t start(const HostRequest& request) const;
    int32_t process(const HostRequest& request) const;
    int32_t terminate(const HostRequest& request) const;
    void version(const char** version, const char** date, const char** time) const;

private:
    friend struct PluginTesting;  // data_server_testing.h

    Plugin() = default;
    void* library_ = nullptr;
    EntryRecord* entry_ = nullptr;
    int32_t registration_ = 0;
};

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_PLUGIN_LOADER_H
