// The emulated data server host: what the plug-ins reach, over the SQL service (host/sqlservice) on an
// embedded SQLite group database.
//
// One DataServer is the server "SRVR01" while it is active (activate()): the path entries
// hostbase_ord6 / hostreq_ord1 create SQL paths on it.  Every handle it gives out has its own key and
// is released by drop; liveHandles() reports what is still held.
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
// (SQLite's error, or a statement stopped at its deadline, see setStatementDeadline)
// answers 8 and ends the output: later fetches answer 8 again and never start the statement anew.
//
// No operation lets an exception out to the plug-in: one that runs out of storage answers 24, one
// that meets any other exception answers 4 (operation_boundary.h).
//
// Tests reach the server's fault injection through faults() and what it received through log().
#ifndef VEX_HOST_DATASERVER_DATA_SERVER_H
#define VEX_HOST_DATASERVER_DATA_SERVER_H

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/dataserver/faults.h"
#include "host/dataserver/host_ops.h"
#include "host/dataserver/server_log.h"
#include "host/sqlservice/statement_clock.h"

struct sqlite3;

namespace vexhost {

class GroupDatabase;
class MemberRoute;
struct RemoteNodeHealth;
struct ServerState;

class DataServer {
public:
    // Opens a group database file read-only.  Null and `error` filled when it cannot.
    static std::unique_ptr<DataServer> openFile(const std::string& path, std::string* error);
    // Builds an in-memory group database from two scripts: `schema` (data/group_schema.sql), which the
    // host trusts, then the user's `rows`, which may only INSERT into the schema's tables and have the
    // statements' deadline and limits (GroupDatabase::openScript), and with `checkValues` each value checked
    // against its field (row_checks.h).  Null and `error` filled when either
    // fails; a failure of the rows names the line ("rows, line 3: ...").  `deadline` is that of each
    // statement of the rows, and the server's statement deadline afterwards (setStatementDeadline).
    static std::unique_ptr<DataServer> openScript(const std::string& schema, const std::string& rows,
                                                  std::string* error,
                                                  std::chrono::milliseconds deadline = StatementClock::kDefaultDeadline,
                                                  bool checkValues = false);
    ~DataServer();

    DataServer(const DataServer&) = delete;
    DataServer& operator=(const DataServer&) = delete;

    // Makes this server the one that hostreq_ord1 reaches as "SRVR01" (the last one activated; the
    // destructor deactivates it).
    void activate();

    ServerFaults& faults() { return faults_; }
    ServerLog& log();
    const ServerLog& log() const;

    // The deadline of each piece of a statement's work on this server: its create access plan, its
    // create request, each fetch (StatementClock::kDefaultDeadline at first).  A fetch stopped at it
    // answers 8 with lastError() "statement stopped: it ran more than N ms in one fetch".
    void setStatementDeadline(std::chrono::milliseconds deadline);
    // The end of the pass that begins now (a scrape's fan-out): a member statement (AT) planned or
    // opened after `at` is refused without asking its member, with lastError() "not asked: the pass
    // passed its deadline before this member's turn", so that a pass over many members ends at its
    // deadline plus the piece of one member under way.  time_point::max(), the default: no end.
    void setPassDeadline(std::chrono::steady_clock::time_point at);

    // Sends the AT statements of the nodes that `route` serves to their agents (member_route.h); null
    // reads every node from the group database again.
    void routeMembers(std::shared_ptr<MemberRoute> route);
    // Whether the first remote member statement of a pass sends the ones expected for the other remote
    // members at once (member_guess.h); on at first (vex_remote measures both ways).
    void guessMemberStatements(bool on);
    // At most `window` guesses open at once, the next sent as one is used (0, the default: all at once).
    void setGuessWindow(std::size_t window);
    struct GuessCounts {
        long long sent = 0;
        long long used = 0;
        long long cancelled = 0;
        long long open = 0;  // sent, and neither used nor cancelled yet
    };
    GuessCounts guessCounts() const;
    // The remote nodes of the route, with their addresses, last health answers and last errors; empty
    // without a route.
    std::vector<RemoteNodeHealth> remoteHealth() const;
    // The group database's MEMBER_ENDPOINT rows: node, address.
    std::vector<std::pair<std::string, std::string>> memberEndpoints(std::string* error);

    // Path, plan, request and output handles not yet dropped.
    int liveHandles() const;
    // Why the last statement was refused or failed (translation, unknown node, SQLite's message).
    std::string lastError() const;

private:
    friend bool copyDatabase(DataServer& server, sqlite3* destination, std::string* error);  // database_image.h

    explicit DataServer(std::unique_ptr<ServerState> state);
    static std::unique_ptr<DataServer> fromDatabase(std::unique_ptr<GroupDatabase> db, const std::string& why,
                                                    std::string* error);

    std::unique_ptr<ServerState> state_;
    ServerFaults faults_;
};

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_DATA_SERVER_H
