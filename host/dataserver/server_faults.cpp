// The fault surface of a DataServer: each call records a rule in the server's state under the server's lock.
#include "host/dataserver/server_faults.h"

#include <mutex>

#include "host/dataserver/server_state.h"

namespace vexhost {

// Records each fault a test asks for as a rule in the server's state, where the SQL operations
// look it up while they run. Rules about failing calls and wrong keys live in `rules`, which the
// base class receives here together with the mutex; rules that bend a statement's answers live in
// `answers`. The methods lock the server's non-recursive mutex themselves, so a thread already
// holding it must not call them.
ServerFaults::ServerFaults(ServerState& server) : OperationFaults(server.rules, server.mutex), server_(server) {}

void ServerFaults::mismatchOutputKey(int nth) {
    std::lock_guard lock(server_.mutex);
    server_.answers.mismatchOutputKey(nth);
}

void ServerFaults::overrideColumnCount(int count, const std::string& statementPrefix) {
    std::lock_guard lock(server_.mutex);
    server_.answers.overrideColumnCount(count, statementPrefix);
}

void ServerFaults::overrideColumnLength(int column, int length, const std::string& statementPrefix) {
    std::lock_guard lock(server_.mutex);
    server_.answers.overrideColumnLength(column, length, statementPrefix);
}

void ServerFaults::nullColumnData(int column, const std::string& statementPrefix) {
    std::lock_guard lock(server_.mutex);
    server_.answers.nullColumnData(column, statementPrefix);
}

void ServerFaults::failFetchAfter(int rows, int32_t status) {
    std::lock_guard lock(server_.mutex);
    server_.answers.failFetchAfter(rows, status);
}

// Both stores are emptied under one lock, so no operation can run with its call rules gone and its
// answer overrides still in force.
void ServerFaults::clear() {
    std::lock_guard lock(server_.mutex);
    server_.rules.clear();
    server_.answers.clear();
}

}  // namespace vexhost
