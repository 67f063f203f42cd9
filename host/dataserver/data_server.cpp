// The DataServer: opening its group database, making it the active server, and what tests read of it.
#include "host/dataserver/data_server.h"

#include <algorithm>
#include <mutex>

#include "host/common/plugin_facts.h"
#include "host/dataserver/data_server_testing.h"
#include "host/dataserver/node_list.h"
#include "host/dataserver/server_state.h"

namespace vexhost {

// Opens a group database, from a file or from scripts, and wraps it in a ServerState that the
// DataServer then owns and works on. Two locks divide the work: hostMutex() guards the one
// process-wide pointer to the active server, and the state's own mutex guards its database, route,
// guesses and pass deadline. A server must be activated after it is opened before activeServer()
// gives it. The testing accessors at the end read the same state under the same lock.
ServerState*& activeServer() {
    static ServerState* active = nullptr;
    return active;
}

namespace {

// What a server keeps of its options: all but the scripts, which are its database's now and may be
// large (a benchmark's group of hundreds of megabytes).
DataServerOptions withoutScripts(const DataServerOptions& options) {
    // Copied field by field so that large scripts are never duplicated; a field missing here would
    // read as its default from options().
    DataServerOptions kept;
    kept.file = options.file;
    kept.statementDeadline = options.statementDeadline;
    kept.checkValues = options.checkValues;
    kept.guessMemberStatements = options.guessMemberStatements;
    kept.guessWindow = options.guessWindow;
    kept.shapeCache = options.shapeCache;
    kept.keptRowBytes = options.keptRowBytes;
    return kept;
}

}  // namespace

DataServer::DataServer(std::unique_ptr<ServerState> state, const DataServerOptions& options)
    : state_(std::move(state)), options_(withoutScripts(options)) {
    // The parameter has been moved from by now, so the body must go through the member.
    state_->guesses.enabled = options.guessMemberStatements;
    state_->guesses.window = options.guessWindow;
}

std::unique_ptr<DataServer> DataServer::open(const DataServerOptions& options, Status* status) {
    GroupDatabaseOptions database;
    database.deadline = options.statementDeadline;
    database.checkValues = options.checkValues;
    database.shapeCache = options.shapeCache;
    database.providedNames = pluginTableNames();
    std::unique_ptr<GroupDatabase> db;
    // A file name wins: when it is set, `schema` and `rows` are not read. Only the script path
    // fills `*status` itself; the file path gives its reason as text, which is wrapped as kFile.
    if (!options.file.empty()) {
        std::string why;
        db = GroupDatabase::openFile(options.file, &why, database);
        if (db == nullptr) *status = Status(StatusCode::kFile, why);
    } else {
        db = GroupDatabase::openScript(options.schema, options.rows, status, database);
    }
    if (db == nullptr) return nullptr;
    installNodeHealth(*db);
    auto state = std::make_unique<ServerState>();
    state->db = std::move(db);
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<DataServer>(new DataServer(std::move(state), options));
}

DataServer::~DataServer() {
    {
        std::lock_guard lock(hostMutex());
        // Compared first, because a server activated later may hold the slot and must keep it.
        if (activeServer() == state_.get()) activeServer() = nullptr;
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->releaseAll();
    }
    // Only after the block above has ended: the mutex lives inside the state, and its lock_guard
    // must unlock it before it is destroyed.
    state_.reset();
}

void DataServer::activate() {
    std::lock_guard lock(hostMutex());
    activeServer() = state_.get();
}

void DataServer::setStatementDeadline(std::chrono::milliseconds deadline) {
    std::lock_guard lock(state_->mutex);
    // Changes the database's deadline only; options().statementDeadline keeps the value given to
    // open().
    state_->db->setDeadline(deadline);
}

void DataServer::setPassDeadline(std::chrono::steady_clock::time_point at) {
    std::lock_guard lock(state_->mutex);
    state_->passDeadline = at;
}

void DataServer::routeMembers(std::shared_ptr<MemberRoute> route) {
    std::lock_guard lock(state_->mutex);
    state_->guesses.clear();
    // This may free the old route while the database's check still points to it, so the check is
    // replaced below under the same lock.
    state_->route = std::move(route);
    if (state_->route == nullptr) {
        state_->db->setOnlineCheck(nullptr);
    } else {
        // The route lives as long as the check: the server's lock is held whenever either is used.
        state_->db->setOnlineCheck(
            [route = state_->route.get()](const std::string& node) { return route->online(node); });
    }
}

std::vector<RemoteNodeHealth> DataServer::remoteHealth() const {
    std::lock_guard lock(state_->mutex);
    return state_->route == nullptr ? std::vector<RemoteNodeHealth>{} : state_->route->remoteHealth();
}

std::vector<RemoteNodeHealth> DataServer::unreachableMembers() const {
    std::lock_guard lock(state_->mutex);
    std::vector<RemoteNodeHealth> out;
    if (state_->route == nullptr) return out;
    std::string error;
    const auto listed = onlineMemberNodes(*state_->db, &error);
    for (RemoteNodeHealth& node : state_->route->remoteHealth()) {
        const bool online = std::ranges::any_of(listed, [&](const auto& entry) { return entry.first == node.node; });
        // A listed node answering "NOT_SERVING" is reported; one with "SERVING", or with no health
        // text, is not.
        if (online && !node.health.empty() && node.health != "SERVING") out.push_back(std::move(node));
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> DataServer::memberEndpoints(std::string* error) {
    std::lock_guard lock(state_->mutex);
    return state_->db->memberEndpoints(error);
}

int DataServerTesting::liveHandles(const DataServer& server) {
    std::lock_guard lock(server.state_->mutex);
    return server.state_->liveHandles();
}

std::string DataServerTesting::lastError(const DataServer& server) {
    std::lock_guard lock(server.state_->mutex);
    return server.state_->lastError;
}

GuessCounts DataServerTesting::guessCounts(const DataServer& server) {
    std::lock_guard lock(server.state_->mutex);
    const MemberGuesses& guesses = server.state_->guesses;
    // Open guesses are counted from the streams held, not computed from the other three; the cast
    // is needed because braces reject narrowing from an unsigned size.
    return GuessCounts{guesses.sent, guesses.used, guesses.cancelled, static_cast<long long>(guesses.streams.size())};
}

}  // namespace vexhost
