// The fault surface of a DataServer (DataServer::faults()): tests make its operations fail, hand out
// wrong keys, or bend the answers of its statements.
//
// Every `nth` counts the calls of its operation from 1, from the moment the rule is added, as every
// rule of the host does (operation_faults.h).  Thread-safe: each call takes the server's lock.
#ifndef VEX_HOST_DATASERVER_SERVER_FAULTS_H
#define VEX_HOST_DATASERVER_SERVER_FAULTS_H

#include <cstdint>
#include <string>

#include "host/dataserver/host_ops.h"
#include "host/dataserver/operation_faults.h"

namespace vexhost {

struct ServerState;

class ServerFaults : public OperationFaults {
public:
    explicit ServerFaults(ServerState& server);

    // failCall and mismatchKey (OperationFaults) act on the SQL operations and create path.

    // The output handles that the nth create request fills are handed out with a key word that differs
    // from their key; the request handle keeps a good one.
    void mismatchOutputKey(int nth);
    // The next three apply to the output of every statement that begins with `statementPrefix` (every
    // statement when it is empty), so a test can change the member statements' answers and leave the
    // node-status statement alone.
    // The output SQLDA reports `count` columns and holds that many entries; entries beyond the
    // statement's own columns are empty (length 0, null data).
    void overrideColumnCount(int count, const std::string& statementPrefix = "");
    // Column `column` of every fetched row is delivered with `length`: a longer length points at a host
    // buffer of that size (the value, then '#' bytes), a shorter or negative one at the value itself.
    void overrideColumnLength(int column, int length, const std::string& statementPrefix = "");
    // Column `column` of every fetched row is delivered with a null data pointer.
    void nullColumnData(int column, const std::string& statementPrefix = "");
    // The fetch after `rows` rows of every request returns `status`.
    void failFetchAfter(int rows, int32_t status);
    // Drops every rule and override, failCall's and mismatchKey's too.
    void clear();

private:
    ServerState& server_;
};

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_SERVER_FAULTS_H
