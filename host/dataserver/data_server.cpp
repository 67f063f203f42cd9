// The DataServer: opening its group database, making it the active server, and its faults and log.
#include "host/dataserver/data_server.h"

#include <mutex>

#include "host/dataserver/server_state.h"

namespace vexhost {

ServerState*& activeServer() {
    static ServerState* active = nullptr;
    return active;
}

DataServer::DataServer(std::unique_ptr<ServerState> state)
    : state_(std::move(state)), faults_(state_->rules, state_->answers, state_->mutex) {}

ServerLog& DataServer::log() {
    return state_->log;
}

const ServerLog& DataServer::log() const {
    return state_->log;
}

std::unique_ptr<DataServer> DataServer::fromDatabase(std::unique_ptr<GroupDatabase> db, const std::string& why,
                                                     std::string* error) {
    if (db == nullptr) {
        if (error != nullptr) *error = why;
        return nullptr;
    }
    auto state = std::make_unique<ServerState>();
    state->db = std::move(db);
    return std::unique_ptr<DataServer>(new DataServer(std::move(state)));
}

std::unique_ptr<DataServer> DataServer::openFile(const std::string& path, std::string* error) {
    std::string why;
    std::unique_ptr<GroupDatabase> db = GroupDatabase::openFile(path, &why);
    return fromDatabase(std::move(db), why, error);
}

std::unique_ptr<DataServer> DataServer::openScript(const std::string& schema, const std::string& rows,
                                                   std::string* error, std::chrono::milliseconds deadline,
                                                   bool checkValues) {
    std::string why;
    std::unique_ptr<GroupDatabase> db = GroupDatabase::openScript(schema, rows, &why, deadline, checkValues);
    return fromDatabase(std::move(db), why, error);
}

DataServer::~DataServer() {
    {
        std::lock_guard lock(hostMutex());
        if (activeServer() == state_.get()) activeServer() = nullptr;
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->releaseAll();
    }
    state_.reset();
}

void DataServer::activate() {
    std::lock_guard lock(hostMutex());
    activeServer() = state_.get();
}

void DataServer::setStatementDeadline(std::chrono::milliseconds deadline) {
    std::lock_guard lock(state_->mutex);
    state_->db->setDeadline(deadline);
}

void DataServer::setPassDeadline(std::chrono::steady_clock::time_point at) {
    std::lock_guard lock(state_->mutex);
    state_->passDeadline = at;
}

void DataServer::routeMembers(std::shared_ptr<MemberRoute> route) {
    std::lock_guard lock(state_->mutex);
    state_->guesses.clear();
    state_->route = std::move(route);
    if (state_->route == nullptr) {
        state_->db->setOnlineCheck(nullptr);
    } else {
        // The route lives as long as the check: the server's lock is held whenever either is used.
        state_->db->setOnlineCheck(
            [route = state_->route.get()](const std::string& node) { return route->online(node); });
    }
}

void DataServer::guessMemberStatements(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->guesses.enabled = on;
    if (!on) state_->guesses.clear();
}

void DataServer::setGuessWindow(std::size_t window) {
    std::lock_guard lock(state_->mutex);
    state_->guesses.window = window;
}

DataServer::GuessCounts DataServer::guessCounts() const {
    std::lock_guard lock(state_->mutex);
    return GuessCounts{state_->guesses.sent, state_->guesses.used, state_->guesses.cancelled,
                       static_cast<long long>(state_->guesses.streams.size())};
}

std::vector<RemoteNodeHealth> DataServer::remoteHealth() const {
    std::lock_guard lock(state_->mutex);
    return state_->route == nullptr ? std::vector<RemoteNodeHealth>{} : state_->route->remoteHealth();
}

std::vector<std::pair<std::string, std::string>> DataServer::memberEndpoints(std::string* error) {
    std::lock_guard lock(state_->mutex);
    return state_->db->memberEndpoints(error);
}

int DataServer::liveHandles() const {
    std::lock_guard lock(state_->mutex);
    return state_->liveHandles();
}

std::string DataServer::lastError() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastError;
}

}  // namespace vexhost
