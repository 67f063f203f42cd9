// Opening a hub's group (hub_session.h).
#include "host/tools/hub/hub_session.h"

#include "host/common/terminal_text.h"
#include "host/tools/hub/tool_place.h"
#include "host/tools/hub/tool_trace.h"
#include "host/vtab/group_vtab.h"

namespace vextools {
namespace {

using Opened = HubSession::Opened;

Opened failed(int status, std::string message) {
    return Opened{nullptr, HubFailure{status, std::move(message)}};
}

// The plug-in directory: the one given, or the one found from where the tool lies.
std::optional<HubFailure> findPlugins(const HubOptions& options, std::string* dir) {
    if (!options.plugins.empty()) {
        *dir = options.plugins;
        return std::nullopt;
    }
    const std::string self = ownDirectory();
    *dir = vexvtab::findPluginDirectory(self);
    if (!dir->empty()) return std::nullopt;
    return HubFailure{kHubFailed, "cannot find the plug-in libraries beside " + self + "; give --plugins DIR"};
}

// The group database, its route to remote members, and the plug-ins loaded over its data server.
std::optional<HubFailure> openGroup(const HubOptions& options, const std::string& pluginDir, GroupSource* source,
                                    std::shared_ptr<vexvtab::GroupTables>* tables) {
    std::string error;
    const std::string db = options.db.empty() ? findDataFile(ownDirectory(), "demo_group.db") : options.db;
    if (db.empty()) return HubFailure{kHubNoDatabase, "cannot find the demonstration group database; give --db FILE"};
    if (!openGroupSource(db, source, &error)) {
        return HubFailure{kHubNoDatabase, "cannot open the group database: " + vexhost::terminalSafe(error)};
    }
    // The route is the server's, used under its lock by whichever thread runs a member statement.
    if (!routeRemoteMembers(*source->server, options.memberTls, &error)) {
        return HubFailure{kHubNoDatabase, vexhost::terminalSafe(error)};
    }
    *tables = vexvtab::GroupTables::load(source->server, pluginDir, &error);
    if (*tables == nullptr) return HubFailure{kHubFailed, vexhost::terminalSafe(error)};
    if (vexvtab::registerGroupTables(source->connection.get(), *tables, &error) != 0) {
        return HubFailure{kHubFailed, vexhost::terminalSafe(error)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<HubFailure> groupChoiceRefusal(const HubOptions& options) {
    if (!options.db.empty() || options.demo) return std::nullopt;
    // A hub pointed at no group must not answer with the demonstration group's rows as if they were
    // its own: that group is opened only when asked for by name.
    return HubFailure{kHubBadCommandLine, "no group database: give --db FILE, or --demo for the demonstration group"};
}

HubSession::Opened HubSession::open(const HubOptions& options) {
    std::string error;
    if (!setUpTrace(options.trace, !options.trace.empty(), options.traceFile, &error, options.tool)) {
        return failed(kHubBadCommandLine, error);
    }
    std::string pluginDir;
    if (std::optional<HubFailure> refused = findPlugins(options, &pluginDir)) return {nullptr, *refused};
    if (options.check) {
        if (std::optional<HubFailure> refused = options.check()) return {nullptr, *refused};
    }
    std::unique_ptr<HubSession> session(new HubSession());
    if (!options.group) {
        // The plug-ins answer alone, over no data server.
        session->tables_ = vexvtab::GroupTables::load(std::shared_ptr<vexhost::DataServer>(), pluginDir, &error);
        if (session->tables_ == nullptr) return failed(kHubFailed, vexhost::terminalSafe(error));
        return {std::move(session), {}};
    }
    if (std::optional<HubFailure> refused = groupChoiceRefusal(options)) return {nullptr, *refused};
    if (std::optional<HubFailure> refused = openGroup(options, pluginDir, &session->source_, &session->tables_))
        return {nullptr, *refused};
    return {std::move(session), {}};
}

}  // namespace vextools
