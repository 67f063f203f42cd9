// A request on a plug-in and the rows its scans share (request_feed.h).
#include "host/vtab/request_feed.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "frame/host_interface.h"
#include "host/vtab/group_vtab.h"

namespace vexvtab {
namespace {

// What a kept row costs beside its bytes: the string and its place in the deque.
constexpr std::size_t kRowOverhead = sizeof(std::string) + 16;

// The division drops the remainder: 1536 KiB reads "1 MiB", and 1000 bytes read "0 KiB".
std::string sizeText(std::size_t bytes) {
    constexpr std::size_t kMiB = std::size_t{1024} * 1024;
    if (bytes >= kMiB) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes / 1024) + " KiB";
}

}  // namespace

void mergeHealth(std::vector<MemberHealth>& into, const std::vector<MemberHealth>& from) {
    for (const MemberHealth& member : from) {
        auto same = std::ranges::find(into, member.node, &MemberHealth::node);
        if (same == into.end()) {
            into.push_back(member);
            continue;
        }
        same->rows += member.rows;
        same->milliseconds += member.milliseconds;
        // The first failure stays: merging status 8 and then status 12 into a member with status 0
        // leaves 8 and its reason, while rows and time go on adding up.
        if (same->status == 0 && member.status != 0) {
            same->status = member.status;
            same->error = member.error;
        }
    }
}

RequestFeed::RequestFeed(const GroupTable& table, GroupTables& tables, const std::vector<vexhost::QueryFilter>& filters,
                         std::shared_ptr<RowBudget> budget, bool keep)
    : table_(table), tables_(tables), budget_(std::move(budget)), keeping_(keep) {
    summary_.table = table.layout->table;
    for (const vexhost::QueryFilter& handed : filters) summary_.filters.push_back(handed.column + "=" + handed.value);
    // No row size: the host request copies nothing at the put, the feed reads each row in place once.
    request_ = std::make_unique<vexhost::HostRequest>(table.layout->table, filters);
}

// The plug-in or the onRequestEnd callback may throw, and an exception leaving a destructor would
// end the process.
RequestFeed::~RequestFeed() {
    try {
        end();
    } catch (...) {
        // The request goes with the feed; nothing is left to report to.
    }
    // Both counts are unsigned; the minimum keeps the subtraction from wrapping round.
    budget_->used -= std::min(budget_->used, keptBytes_);
}

// Charges the time since since_ to the member being asked, then moves since_ on so that no span is
// counted twice. An index equal to members_.size() stands for no member.
void RequestFeed::closeMember(std::chrono::steady_clock::time_point now) {
    if (current_ >= members_.size()) return;
    members_[current_].milliseconds += std::chrono::duration<double, std::milli>(now - since_).count();
    since_ = now;
}

// The member of `node` among those asked, or kNoMember.  Each row fetched is reported with its node, and
// the rows of one member come one after the other: the member found last is tried first, then the index.
std::size_t RequestFeed::findMember(const std::string& node) {
    if (lastFound_ < members_.size() && members_[lastFound_].node == node) return lastFound_;
    auto found = memberIndex_.find(node);
    if (found == memberIndex_.end()) return kNoMember;
    lastFound_ = found->second;
    return lastFound_;
}

// The member of `node`, added at the end when it is new.
std::size_t RequestFeed::memberAt(const std::string& node) {
    std::size_t member = findMember(node);
    if (member != kNoMember) return member;
    MemberHealth added;
    added.node = node;
    members_.push_back(std::move(added));
    member = members_.size() - 1;
    try {
        memberIndex_.emplace(node, member);
    } catch (...) {
        members_.pop_back();  // the index and the list name the same members
        throw;
    }
    lastFound_ = member;
    return member;
}

// Calls one handler with a watch on the host's SQL service: each member asked, each row it gives and
// each statement that failed are recorded against the member.
template <typename Call>
int32_t RequestFeed::callWatched(Call call) {
    vexhost::StatementWatch watch;
    watch.onFetched = [&](const std::string& node) {
        if (node.empty()) {
            ++memberCount_;  // a row of the node list
            return;
        }
        const std::size_t member = findMember(node);
        if (member != kNoMember) ++members_[member].rows;
    };
    watch.onPlanned = [&](const std::string& node) {
        if (node.empty()) {
            nodeListRead_ = true;
            return;
        }
        auto now = std::chrono::steady_clock::now();
        closeMember(now);
        current_ = memberAt(node);
        since_ = now;
        ++membersAsked_;
        if (tables_.onMemberAsked) tables_.onMemberAsked(summary_.table, node, membersAsked_, memberCount_);
    };
    // The call's end is told however it ends, a thrown exception included.
    struct CallTold {
        GroupTables& tables;
        explicit CallTold(GroupTables& told) : tables(told) {
            if (tables.onPluginCall) tables.onPluginCall(true);
        }
        ~CallTold() {
            if (tables.onPluginCall) tables.onPluginCall(false);
        }
        CallTold(const CallTold&) = delete;
        CallTold& operator=(const CallTold&) = delete;
    };
    int32_t status = 0;
    {
        CallTold told(tables_);
        status = call();
    }
    // Only a call that asked a member times it: the process calls that hand out rows read no clock.
    if (current_ < members_.size()) closeMember(std::chrono::steady_clock::now());
    current_ = members_.size();
    for (const vexhost::StatementFailure& failure : watch.failures()) {
        failures_.push_back(failure);
        if (failure.node.empty()) continue;
        // A statement that fails as it is planned was never reported as planned.
        MemberHealth& member = members_[memberAt(failure.node)];
        if (member.status == 0) {
            member.status = failure.status;
            member.error = failure.reason;
        }
    }
    return status;
}

// "VEXGBPPL: member A failed: why (status 8); member B failed: why (status 8)"
std::string RequestFeed::failureMessage() const {
    std::string text = summary_.table + ": ";
    for (std::size_t i = 0; i < failures_.size(); ++i) {
        const vexhost::StatementFailure& failure = failures_[i];
        if (i > 0) text += "; ";
        text += failure.node.empty() ? std::string("the hub statement") : "member " + failure.node;
        text += " failed: " + failure.reason + " (status " + std::to_string(failure.status) + ")";
    }
    return text;
}

// The message and state are set before end, which copies error_ into the summary and would turn a
// state still kLive into kEnded.
void RequestFeed::fail(std::string message) {
    error_ = std::move(message);
    state_ = State::kFailed;
    end();
}

void RequestFeed::start() {
    state_ = State::kLive;
    const vexhost::Plugin& plugin = *table_.plugin;
    summary_.startStatus = callWatched([&] { return plugin.start(*request_); });
    (void)request_->takeRows();  // a row put by start is none of the request's rows
    if (!failures_.empty()) return fail(failureMessage());
    if (summary_.startStatus != kStatusDone) {
        return fail(summary_.table + ": start request answered " + std::to_string(summary_.startStatus) + ": " +
                    handlerStatusText(summary_.startStatus));
    }
}

// The row is held as long as some scan may read it again, within the budget.  A feed that keeps
// nothing holds only its current row, whose storage each new row reuses: a row of a streamed result
// costs no allocation.
void RequestFeed::keep(std::string_view row) {
    if (!keeping_ && rows_.size() == 1) {
        rows_.front().assign(row);
        ++first_;
        return;
    }
    std::size_t cost = row.size() + kRowOverhead;
    rows_.emplace_back(row);
    if (!keeping_) {
        while (rows_.size() > 1) {
            rows_.pop_front();
            ++first_;
        }
        return;
    }
    keptBytes_ += cost;
    budget_->used += cost;
    if (budget_->used <= budget_->limit) return;
    if (readers_ > 1) {
        return fail(summary_.table + ": the rows that this statement reads again need more than " +
                    sizeText(budget_->limit));
    }
    keeping_ = false;
    budget_->used -= std::min(budget_->used, keptBytes_);
    keptBytes_ = 0;
    while (rows_.size() > 1) {
        rows_.pop_front();
        ++first_;
    }
}

void RequestFeed::advance() {
    const vexhost::Plugin& plugin = *table_.plugin;
    int32_t status = callWatched([&] { return plugin.process(*request_); });
    ++summary_.processCalls;
    summary_.lastProcess = status;
    if (!failures_.empty()) return fail(failureMessage());
    if (status == kStatusNoData) {
        state_ = State::kEnded;
        return end();
    }
    if (status != kStatusDone) {
        return fail(summary_.table + ": process request answered " + std::to_string(status) + ": " +
                    handlerStatusText(status));
    }
    // The row stays in place until terminate: it is copied once, into the row the feed keeps.
    const vexhost::HostRequest::PutRows put = request_->takeRows();
    if (put.count == 1 && put.last != nullptr) {
        keep(std::string_view(static_cast<const char*>(put.last), static_cast<std::size_t>(table_.layout->rowSize)));
        return;
    }
    fail(summary_.table + ": process request answered 0 with " + std::to_string(put.count) + " rows put" +
         (put.count == 1 ? " (a null row)" : ""));
}

// With rows 0 and 1 held, index 2 makes process calls until row 2 arrives or the request ends.
// Held rows are served even after a failure, which shows only at an index past them.
RequestFeed::Fetch RequestFeed::fetch(std::size_t index, const std::string** row) {
    if (state_ == State::kNew) start();
    while (state_ == State::kLive && index >= first_ + rows_.size()) advance();
    if (index >= first_ && index < first_ + rows_.size()) {
        *row = &rows_[index - first_];
        return Fetch::kRow;
    }
    if (state_ == State::kFailed) return Fetch::kFailed;
    if (index < first_) {
        error_ = summary_.table + ": a scan went back to a row that its request no longer holds";
        return Fetch::kFailed;
    }
    return Fetch::kEnd;
}

void RequestFeed::end() {
    if (request_ == nullptr || state_ == State::kNew) return;
    const vexhost::Plugin& plugin = *table_.plugin;
    std::size_t failed = failures_.size();
    summary_.terminateStatus = callWatched([&] { return plugin.terminate(*request_); });
    failures_.resize(failed);  // what terminate's statements do is not the request's result
    summary_.rowsPut = request_->rowCount();
    request_.reset();
    // A terminate that fails after the end of the rows fails the scan; after an early end, or a
    // failure, the scan has nothing more to say.
    if (state_ == State::kEnded && summary_.terminateStatus != kStatusDone) {
        state_ = State::kFailed;
        error_ = summary_.table + ": terminate request answered " + std::to_string(summary_.terminateStatus) + ": " +
                 handlerStatusText(summary_.terminateStatus);
    }
    if (state_ == State::kLive) state_ = State::kEnded;
    summary_.failure = error_;
    summary_.noMembers = nodeListRead_ && memberCount_ == 0 && error_.empty();
    if (tables_.onRequestEnd) tables_.onRequestEnd(summary_);
}

}  // namespace vexvtab
