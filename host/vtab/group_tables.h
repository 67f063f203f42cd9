// The group tables a process serves: each table plug-in, loaded once, and the data server whose SQL
// service runs the plug-ins' own statements on the group database.
//
// One GroupTables is shared by every SQLite connection that has the group tables (group_vtab.h); its
// server is the active one, so it is the only one per process.  The callbacks are set before the first
// scan and are called on the thread that scans, from several threads at once when several connections
// scan at once.
#ifndef VEX_HOST_VTAB_GROUP_TABLES_H
#define VEX_HOST_VTAB_GROUP_TABLES_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/dataserver/data_server.h"
#include "host/dataserver/host_request.h"
#include "host/dataserver/plugin_loader.h"
#include "host/vtab/table_layouts.h"

namespace vexvtab {

struct GroupTable {
    const vexhost::TableLayout* layout;
    std::unique_ptr<vexhost::Plugin> plugin;
};

// How one request on a table went, reported when it ends (at its end of rows, its failure or the
// close of its cursor).
struct RequestSummary {
    std::string table;
    std::vector<std::string> filters;  // the index filters handed to the plug-in, as COLUMN=VALUE
    int32_t startStatus = 0;
    int processCalls = 0;     // process calls made
    int32_t lastProcess = 0;  // the status of the last one (62 at the end of the rows)
    int32_t terminateStatus = 0;
    std::size_t rowsPut = 0;  // rows the plug-in put
    std::string failure;      // why the request failed, as the scan's error; empty when it did not
    bool noMembers = false;   // the node list was read and held no member node to ask
};

class GroupTables {
public:
    // Loads every group table's plug-in from `pluginDir` and activates `server` (which may be null for
    // a caller that only asks the plug-ins' versions).  Null and `*error` when a plug-in cannot be
    // loaded.
    static std::shared_ptr<GroupTables> load(std::shared_ptr<vexhost::DataServer> server, const std::string& pluginDir,
                                             std::string* error);

    const std::vector<GroupTable>& tables() const { return tables_; }
    vexhost::DataServer& server() const { return *server_; }

    // Each request as it ends.
    std::function<void(const RequestSummary&)> onRequestEnd;
    // Each member statement a request sends: the member's node, how many members the request has asked
    // so far (counting this one) and how many the node list holds.
    std::function<void(const std::string& table, const std::string& node, int asked, int members)> onMemberAsked;
    // Each call of a request to its plug-in, as it begins (true) and as it returns (false).  Between two
    // calls the statement's rows go on to the caller, which may write them out.
    std::function<void(bool begins)> onPluginCall;

private:
    std::shared_ptr<vexhost::DataServer> server_;
    std::vector<GroupTable> tables_;
};

// The plug-in directory found from the directory of the running program or library: the installed
// layout (bin/ or lib/ beside lib/vex/plugins) or the build tree's (a plugins/ directory one or two
// levels up).  Empty when none of them holds the plug-ins.
std::string findPluginDirectory(const std::string& ownDirectory);
// The directory of the loaded object (program or library) that holds `address`.
std::string directoryOf(const void* address);

}  // namespace vexvtab

#endif  // VEX_HOST_VTAB_GROUP_TABLES_H
