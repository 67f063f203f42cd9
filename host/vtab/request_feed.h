// One request on a group table's plug-in and the rows it has given so far, shared by the scans of one
// statement that hand the plug-in the same filters.
//
// SQLite scans the inner side of a join again for every outer row; a request is a fan-out to every
// member node, so each scan after the first is served from the rows the request has already given, in
// the order the host received them, and the request is asked for more only when a scan reaches its
// end.  The rows are kept while the statement runs and count against the statement's budget: when a
// request with a single reader goes past it, the feed lets go of its rows and streams (a later scan
// starts a request of its own); with several readers at once it fails with one message.
//
// The feed also tells how each member node fared: the rows fetched from it, the time its statements
// took and the failure of any of them.
#ifndef VEX_HOST_VTAB_REQUEST_FEED_H
#define VEX_HOST_VTAB_REQUEST_FEED_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/dataserver/host_request.h"
#include "host/dataserver/statement_watch.h"
#include "host/vtab/group_tables.h"

namespace vexvtab {

// How one member node fared in the requests on a table.
struct MemberHealth {
    std::string node;           // the THRUNODE its statements went to
    std::size_t rows = 0;       // rows fetched from it
    double milliseconds = 0.0;  // from the plan of its statement to the next member's, or the call's end
    int32_t status = 0;         // the status of its first failed statement; 0 when none failed
    std::string error;          // that statement's reason
};

// Adds `from` into `into`, member by member (a member new to `into` goes at its end).
void mergeHealth(std::vector<MemberHealth>& into, const std::vector<MemberHealth>& from);

// The bytes of rows that the feeds of one connection's statement keep.
struct RowBudget {
    std::size_t limit = 0;
    std::size_t used = 0;
};

class RequestFeed {
public:
    enum class Fetch { kRow, kEnd, kFailed };

    // `keep`: the rows are kept for another scan (within the budget); else the feed streams from its
    // first row.
    RequestFeed(const GroupTable& table, GroupTables& tables, const std::vector<vexhost::QueryFilter>& filters,
                std::shared_ptr<RowBudget> budget, bool keep = true);
    ~RequestFeed();
    RequestFeed(const RequestFeed&) = delete;
    RequestFeed& operator=(const RequestFeed&) = delete;

    // Row `index` (counted from 0), after the process calls it needs: kRow with `*row` valid until the
    // next fetch of this feed, kEnd past the last row, kFailed with error().  The request is started by
    // the first fetch and terminated at its end of rows or its failure.
    Fetch fetch(std::size_t index, const std::string** row);
    // Whether a new scan may read the feed from its first row.
    bool replayable() const { return keeping_ && first_ == 0; }
    void attach() { ++readers_; }
    void detach() { --readers_; }

    const GroupTable& table() const { return table_; }
    const std::string& error() const { return error_; }
    const std::vector<MemberHealth>& members() const { return members_; }
    // Terminates the request if it is under way, and reports it (GroupTables::onRequestEnd).
    void end();

private:
    enum class State { kNew, kLive, kEnded, kFailed };
    template <typename Call>
    int32_t callWatched(Call call);
    void start();
    void advance();
    void keep(std::string_view row);
    void fail(std::string message);
    void closeMember(std::chrono::steady_clock::time_point now);
    static constexpr std::size_t kNoMember = static_cast<std::size_t>(-1);
    std::size_t findMember(const std::string& node);
    std::size_t memberAt(const std::string& node);
    std::string failureMessage() const;

    const GroupTable& table_;
    GroupTables& tables_;
    std::shared_ptr<RowBudget> budget_;
    std::unique_ptr<vexhost::HostRequest> request_;
    State state_ = State::kNew;
    RequestSummary summary_;
    std::string error_;
    std::vector<vexhost::StatementFailure> failures_;
    std::deque<std::string> rows_;  // the rows kept, rows_[0] being row first_
    std::size_t first_ = 0;
    std::size_t keptBytes_ = 0;
    bool keeping_ = true;
    int readers_ = 0;
    std::vector<MemberHealth> members_;                         // in the order the members were asked
    std::unordered_map<std::string, std::size_t> memberIndex_;  // a node's place in members_
    std::size_t lastFound_ = 0;                                 // the member found last
    std::size_t current_ = 0;                                   // the member being asked, or members_.size()
    std::chrono::steady_clock::time_point since_{};
    int membersAsked_ = 0;
    int memberCount_ = 0;  // rows of the node list
    bool nodeListRead_ = false;
};

}  // namespace vexvtab

#endif  // VEX_HOST_VTAB_REQUEST_FEED_H
