// What both hubs (vexquery and vexexporter) stand on: one group opened for its tables, as a hub
// opens it at its start.
//
//   auto opened = vextools::HubSession::open(options);
//   if (opened.session == nullptr) return fail(opened.failure.status, opened.failure.message);
//   sqlite3* db = opened.session->connection();  // the group tables registered, the user's SQL on it
//
// open does, in this order, each step failing with its own status and line: the trace settings; the
// plug-in directory (--plugins, or found beside the tool); the tool's own checks of its command line
// (HubOptions::check), so that a bad trace setting is told before them; the group database (--db, or
// the demonstration group found in the tool's data); the route to the members that MEMBER_ENDPOINT
// names; the plug-ins loaded over the group's data server; and the group tables registered on the
// tool's connection.  Without a group (HubOptions::group false, for --version) it loads the plug-ins
// alone.
#ifndef VEX_HOST_TOOLS_HUB_SESSION_H
#define VEX_HOST_TOOLS_HUB_SESSION_H

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/tools/hub/group_source.h"
#include "host/tools/hub/member_routing.h"
#include "host/vtab/group_tables.h"

namespace vextools {

// The exit statuses both hubs give the failures of their opening.
inline constexpr int kHubFailed = 1;
inline constexpr int kHubBadCommandLine = 2;
inline constexpr int kHubNoDatabase = 3;

// A failure of the opening: the status to exit with and its one line, without the tool's name.
struct HubFailure {
    int status = 0;
    std::string message;
};

struct HubOptions {
    const char* tool = "vexquery";  // begins the quiet trace's lines
    std::string trace;              // --trace; empty: ERROR only, to --trace-file if one is given
    std::string traceFile;          // --trace-file
    std::string plugins;            // --plugins; empty: the plug-in directory beside the tool
    std::string db;                 // --db; empty with demo: the demonstration group beside the tool
    bool demo = false;              // --demo
    MemberTls memberTls;            // towards the agents of MEMBER_ENDPOINT
    bool group = true;              // false: the plug-ins alone, over no database (--version)
    // The tool's checks of the rest of its command line: nothing, or the failure to end the opening with.
    std::function<std::optional<HubFailure>()> check;
};

// A hub asked for no database: "no group database ..." (kHubBadCommandLine), the same in both hubs;
// nothing when it names one.  A hub checks it with its other options, before it opens anything.
std::optional<HubFailure> groupChoiceRefusal(const HubOptions& options);

class HubSession {
public:
    struct Opened;
    static Opened open(const HubOptions& options);

    HubSession(const HubSession&) = delete;
    HubSession& operator=(const HubSession&) = delete;
    ~HubSession() = default;

    // The tool's connection, with the group tables; null without a group.
    sqlite3* connection() const { return source_.connection.get(); }
    // The data server under the plug-ins; null without a group.
    vexhost::DataServer* server() const { return source_.server.get(); }
    vexvtab::GroupTables& tables() const { return *tables_; }
    const std::shared_ptr<vexvtab::GroupTables>& sharedTables() const { return tables_; }

private:
    HubSession() = default;

    // The tables outlive the connection, whose module holds them too.
    std::shared_ptr<vexvtab::GroupTables> tables_;
    GroupSource source_;
};

struct HubSession::Opened {
    std::unique_ptr<HubSession> session;  // null when the opening failed
    HubFailure failure;
};

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_HUB_SESSION_H
