// The emulated data server host: what the plug-ins reach, over the SQL service (host/sqlservice) on an
// embedded SQLite group database.
//
// One DataServer is the server "SRVR01" while it is active (activate()): the path entries
// hostbase_ord6 / hostreq_ord1 create SQL paths on it.  Every handle it gives out has its own key and
// is released by drop.
//
// Statements are the data server's SQL, executed for real on the group database:
//   - `AT('node')` after the table name runs the statement on that node's data; a node that does not
//     exist is an error status from create access plan.  Hub tables (W9SRV.INODESTS) are reached
//     without AT, member tables (VEX.LGB_POOL, VEX.LGBP_CONN) only with it.
//   - in LIKE patterns `*` matches any rest; a trailing `;` ends the statement (nothing may follow it);
//   - CHAR columns compare as fixed-width values: trailing blanks do not count;
//   - only read-only statements are accepted; one that does not parse is an error status.
// Rows reach the plug-ins through an OutputSqlda: CHAR(n) columns blank-padded to n bytes, INTEGER
// columns as 4-byte little-endian integers; `data` is valid until the next fetch.  A fetch that fails
// (SQLite's error, or a statement stopped at its deadline, see DataServerOptions::statementDeadline)
// answers 8 and ends the output: later fetches answer 8 again and never start the statement anew.
//
// No operation lets an exception out to the plug-in: one that runs out of storage answers 24, one
// that meets any other exception answers 4 (operation_boundary.h).
//
// What only tests and benchmarks read (the handles still held, the last error, the guess counts) is in
// data_server_testing.h; fault injection and the log of what the server received are in
// data_server_faults.h, in the test build of this library alone (fault_points.h).
#ifndef VEX_HOST_DATASERVER_DATA_SERVER_H
#define VEX_HOST_DATASERVER_DATA_SERVER_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/common/status.h"
#include "host/sqlservice/statement_clock.h"

struct sqlite3;

namespace vexhost {

class GroupDatabase;
class MemberRoute;
struct RemoteNodeHealth;
struct ServerState;

// How a DataServer is opened: where its group database comes from and how it serves statements.  Every
// field has the default that the tools run with.  (A field added here is one the server keeps too:
// withoutScripts, data_server.cpp.)
struct DataServerOptions {
    // The group database: a file, opened read-only, when `file` is not empty; else built in memory from
    // `schema` (data/group_schema.sql), which the host trusts, then the user's `rows`, which may only
    // INSERT into the schema's tables (GroupDatabase::openScript).
    std::string file{};
    std::string schema{};
    std::string rows{};
    // The deadline of each piece of a statement's work: its create access plan, its create request, each
    // fetch, and each statement of `rows`.  A fetch stopped at it answers 8 with "statement stopped: it
    // ran more than N ms in one fetch".  Long enough for any real group, short enough that a statement
    // without an end gives the server back.
    std::chrono::milliseconds statementDeadline = StatementClock::kDefaultDeadline;
    // Each value of `rows` checked against its field as it is inserted (row_checks.h): the tools load a
    // user's rows with it; rows that a test or benchmark writes need not pay for it.
    bool checkValues = false;
    // The first remote member statement of a pass sends the ones expected for the other remote members
    // at once (member_guess.h): a pass then waits for its slowest member, not for the sum of them.  Off
    // only to compare (vex_remote measures both ways).
    bool guessMemberStatements = true;
    // At most this many guesses open at once, the next sent as one is used; 0: all at once.  A group
    // of a few members gains nothing from a window; one of hundreds may want to bound its open calls.
    std::size_t guessWindow = 0;
    // Statements of a shape compiled before reuse its translation and prepared statement: a pass sends
    // the same shape once per member.  Off only to compare with the cache.
    bool shapeCache = true;
    // The bytes of rows that the requests of one statement on one connection of the group tables may
    // keep for the scans that read them again (host/vtab/request_feed.h).  Enough for the joins of a
    // group of thousands of structures; a statement that needs more fails with one message.
    std::size_t keptRowBytes = std::size_t{32} * 1024 * 1024;
};

class DataServer {
public:
    // Opens the group database that `options` names.  Null and `*status` filled when it cannot: kFile
    // for a file (the message names it), kSchema for the schema, kRows for the rows (the message names
    // the line: "line 3: ..."), kOther for anything else.
    static std::unique_ptr<DataServer> open(const DataServerOptions& options, Status* status);
    ~DataServer();

    DataServer(const DataServer&) = delete;
    DataServer& operator=(const DataServer&) = delete;

    // Makes this server the one that hostreq_ord1 reaches as "SRVR01" (the last one activated; the
    // destructor deactivates it).
    void activate();

    // What the server was opened with, its scripts left out.
    const DataServerOptions& options() const { return options_; }
    // The statement deadline of every later piece of work, instead of the one it was opened with.  For a
    // host whose statements have a deadline of their own that must not bound the loading of its rows
    // (the exporter's scrape timeout, which may be 10 ms, where a group's script takes longer to load).
    void setStatementDeadline(std::chrono::milliseconds deadline);
    // The end of the pass that begins now (a scrape's fan-out): a member statement (AT) planned or
    // opened after `at` is refused without asking its member, with lastError() "not asked: the pass
    // passed its deadline before this member's turn", so that a pass over many members ends at its
    // deadline plus the piece of one member under way.  time_point::max(), the default: no end.
    void setPassDeadline(std::chrono::steady_clock::time_point at);

    // Sends the AT statements of the nodes that `route` serves to their agents (member_route.h); null
    // reads every node from the group database again.
    void routeMembers(std::shared_ptr<MemberRoute> route);
    // The remote nodes of the route, with their addresses, last health answers and last errors; empty
    // without a route.
    std::vector<RemoteNodeHealth> remoteHealth() const;
    // The remote nodes that the group database's node list has online but whose agent's last health
    // answer was not SERVING: the plug-ins saw them offline, and asked nobody there.
    std::vector<RemoteNodeHealth> unreachableMembers() const;
    // The group database's MEMBER_ENDPOINT rows: node, address.
    std::vector<std::pair<std::string, std::string>> memberEndpoints(std::string* error);

private:
    friend bool copyDatabase(DataServer& server, sqlite3* destination, std::string* error);  // database_image.h
    friend struct DataServerTesting;                                                         // data_server_testing.h

    DataServer(std::unique_ptr<ServerState> state, const DataServerOptions& options);

    std::unique_ptr<ServerState> state_;
    DataServerOptions options_;  // without the scripts, which are the database's now
};

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_DATA_SERVER_H
