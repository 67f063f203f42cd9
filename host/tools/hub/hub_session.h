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
//
// A hub that runs for long (vexexporter, vexquery --watch) asks changed() before each round: a group
// file replaced at its path (vexmkdb writes a new file and renames it over the old one), or whose
// schema changed in place, is opened anew by reopen(), checked as at the start, so that what is served
// is the file on disk, never the one the process happened to open.
#ifndef VEX_HOST_TOOLS_HUB_SESSION_H
#define VEX_HOST_TOOLS_HUB_SESSION_H

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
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

    // Whether the group's file is no longer the one opened: another file at its path (or none), or its
    // schema changed (a script: its size or time changed).  False without a group.
    bool changed() const;
    // Opens the group anew, as open did, keeping the tables' callbacks; on a failure (its status and
    // line) the session's group is the old one, which the caller must not serve, and changed() stays
    // true.  Whatever the caller prepared on connection() must be gone before.
    std::optional<HubFailure> reopen();

private:
    HubSession() = default;

    // What tells the group's file apart from the one at its path later.
    struct FileStamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        int64_t modified = 0;        // nanoseconds
        int64_t schemaVersion = -1;  // the file's schema cookie; -1 for a script
    };
    FileStamp stampNow() const;

    HubOptions options_;
    std::string pluginDir_;
    std::string path_;  // the group's file
    bool script_ = false;
    FileStamp stamp_;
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
