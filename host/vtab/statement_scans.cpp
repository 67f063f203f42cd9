// A connection's scans, statement by statement (statement_scans.h).
#include "host/vtab/statement_scans.h"

#include <utility>

namespace vexvtab {
namespace {

// Decides which request a scan reads. feedFor looks a feed up by the key made here, the table and
// its filters in the order given, so the same filters in another order make another request. A
// feed that has let rows go is replaced, and its member figures move to retired_, where health
// adds them to those of the current feeds. All this lasts until cursorClosed counts the last
// cursor out.
std::string keyOf(const GroupTable& table, const std::vector<vexhost::QueryFilter>& filters) {
    std::string key = table.layout->table;
    for (const vexhost::QueryFilter& filter : filters) {
        key += '\0';
        key += filter.column;
        key += '=';
        key += filter.value;
    }
    return key;
}

}  // namespace

StatementScans::StatementScans(std::shared_ptr<GroupTables> tables)
    : tables_(std::move(tables)), budget_(std::make_shared<RowBudget>()) {}

StatementScans::~StatementScans() = default;

void StatementScans::cursorClosed() {
    if (--cursors_ > 0) return;
    cursors_ = 0;
    keepRows_ = true;
    feeds_.clear();
    retired_.clear();
}

std::shared_ptr<RequestFeed> StatementScans::feedFor(const GroupTable& table,
                                                     const std::vector<vexhost::QueryFilter>& filters) {
    std::string key = keyOf(table, filters);
    auto found = feeds_.find(key);
    if (found != feeds_.end()) {
        if (found->second->replayable()) return found->second;
        mergeHealth(retired_[table.layout->table], found->second->members());
    }
    budget_->limit = tables_->server().options().keptRowBytes;
    auto feed = std::make_shared<RequestFeed>(table, *tables_, filters, budget_, keepRows_);
    feeds_[key] = feed;
    return feed;
}

bool StatementScans::scanned(const GroupTable& table) const {
    if (retired_.contains(table.layout->table)) return true;
    for (const auto& [key, feed] : feeds_) {
        if (&feed->table() == &table) return true;
    }
    return false;
}

std::vector<MemberHealth> StatementScans::health(const GroupTable& table) const {
    std::vector<MemberHealth> members;
    if (auto retired = retired_.find(table.layout->table); retired != retired_.end()) members = retired->second;
    for (const auto& [key, feed] : feeds_) {
        // Figures add up per node: 10 retired rows and 4 current ones show as 14.
        if (&feed->table() == &table) mergeHealth(members, feed->members());
    }
    return members;
}

}  // namespace vexvtab
