// Opening a hub's group (hub_session.h).
#include "host/tools/hub/hub_session.h"

#include <sys/stat.h>

#include <fstream>

#include "host/common/terminal_text.h"
#include "host/tools/hub/tool_place.h"
#include "host/tools/hub/tool_trace.h"
#include "host/vtab/group_vtab.h"

namespace vextools {
namespace {

using Opened = HubSession::Opened;

// Where a SQLite database file's header holds its schema cookie (big-endian, 4 bytes).
constexpr std::streamoff kSchemaCookieOffset = 40;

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
// The group's file: --db, or the demonstration group found in the tool's data; empty when neither is.
std::string groupPath(const HubOptions& options) {
    return options.db.empty() ? findDataFile(ownDirectory(), "demo_group.db") : options.db;
}

std::optional<HubFailure> openGroup(const HubOptions& options, const std::string& pluginDir, GroupSource* source,
                                    std::shared_ptr<vexvtab::GroupTables>* tables) {
    std::string error;
    const std::string db = groupPath(options);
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
    session->options_ = options;
    session->options_.check = nullptr;  // checked once, at the start
    session->pluginDir_ = pluginDir;
    session->path_ = groupPath(options);
    session->script_ = !isDatabaseFile(session->path_);
    session->stamp_ = session->stampNow();
    return {std::move(session), {}};
}

HubSession::FileStamp HubSession::stampNow() const {
    FileStamp stamp;
    struct stat status {};
    if (stat(path_.c_str(), &status) != 0) return stamp;  // no file: an inode of 0, which no file has
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    if (script_) {
        stamp.size = status.st_size;
        stamp.modified = static_cast<int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
        return stamp;
    }
    // A file written in place keeps its inode; a changed schema (a table that would hide a plug-in
    // table among them) shows in its schema cookie, four bytes of its header, read as the file holds
    // them now (the tool's own connection is not allowed to ask for it).
    std::ifstream in(path_, std::ios::binary);
    unsigned char cookie[4] = {};
    in.seekg(kSchemaCookieOffset);
    if (in.read(reinterpret_cast<char*>(cookie), sizeof cookie)) {
        stamp.schemaVersion = static_cast<int64_t>((uint32_t{cookie[0]} << 24) | (uint32_t{cookie[1]} << 16) |
                                                   (uint32_t{cookie[2]} << 8) | uint32_t{cookie[3]});
    }
    return stamp;
}

bool HubSession::changed() const {
    if (!options_.group || source_.connection == nullptr) return false;
    const FileStamp now = stampNow();
    return now.inode == 0 || now.device != stamp_.device || now.inode != stamp_.inode || now.size != stamp_.size ||
           now.modified != stamp_.modified || now.schemaVersion != stamp_.schemaVersion;
}

std::optional<HubFailure> HubSession::reopen() {
    GroupSource source;
    std::shared_ptr<vexvtab::GroupTables> tables;
    if (std::optional<HubFailure> refused = openGroup(options_, pluginDir_, &source, &tables)) return refused;
    tables->onRequestEnd = tables_->onRequestEnd;
    tables->onMemberAsked = tables_->onMemberAsked;
    tables->onPluginCall = tables_->onPluginCall;
    // The old connection goes first: its module holds the old tables.
    source_ = std::move(source);
    tables_ = std::move(tables);
    script_ = !isDatabaseFile(path_);
    stamp_ = stampNow();
    return std::nullopt;
}

}  // namespace vextools
