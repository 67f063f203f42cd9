// Fault rules and answer faults: counting calls per rule, finding the override for a statement, and
// the surfaces that record both under the lock of the operations that read them.
#include "host/dataserver/faults.h"

#include <algorithm>
#include <mutex>

namespace vexhost {
namespace {

// The value of the last override in `rules` whose prefix `text` begins with.
template <typename Rules>
std::optional<int> lastMatching(const Rules& rules, std::string_view text) {
    std::optional<int> value;
    // The loop runs to the end instead of stopping at a match, so a later rule replaces an earlier
    // value. With "" giving 3 and then "SELECT" giving 5, a text that begins with SELECT gets 5;
    // added the other way round, it gets 3.
    for (const auto& rule : rules) {
        if (text.starts_with(rule.prefix)) value = rule.value;
    }
    return value;
}

}  // namespace

void FaultRules::addFailure(Op op, int nth, int32_t status, bool persistent) {
    rules_.push_back(Rule{op, Kind::kFailure, nth, status, persistent, 0});
}

void FaultRules::addKeyMismatch(Op op, int nth) {
    // The status 0 is only a filler: mismatchNow passes a null status pointer, so advance does not
    // read it for this kind.
    rules_.push_back(Rule{op, Kind::kKeyMismatch, nth, 0, false, 0});
}

bool FaultRules::failNow(Op op, int32_t* status) {
    return advance(op, Kind::kFailure, status);
}

bool FaultRules::mismatchNow(Op op) {
    return advance(op, Kind::kKeyMismatch, nullptr);
}

// Every rule of the kind counts the call, also when an earlier rule already fired, so that two rules
// on one operation keep independent counts.  The first rule that fires gives the status.
bool FaultRules::advance(Op op, Kind kind, int32_t* status) {
    bool fired = false;
    for (Rule& rule : rules_) {
        if (rule.op != op || rule.kind != kind) continue;
        // Counting comes before the comparison, so nth 1 hits on the very next call. With nth 2,
        // three calls leave seen at 1, 2 and 3: a plain rule hits on the second only, a persistent
        // one on the second and third.
        ++rule.seen;
        bool hits = rule.seen == rule.nth || (rule.persistent && rule.seen > rule.nth);
        // A rule that hits after another has fired on the same call loses its status, and a plain
        // one is then spent.
        if (hits && !fired) {
            fired = true;
            if (status != nullptr) *status = rule.status;
        }
    }
    return fired;
}

void AnswerFaults::mismatchOutputKey(int nth) {
    // One number is held, so a new call replaces the earlier one and counting starts again from
    // the next create request.
    outputKeyMismatchAt_ = nth;
    outputKeyCalls_ = 0;
}

void AnswerFaults::overrideColumnCount(int count, std::string prefix) {
    columnCounts_.push_back(Override{count, std::move(prefix)});
}

void AnswerFaults::overrideColumnLength(int column, int length, std::string prefix) {
    columnLengths_[column].push_back(Override{length, std::move(prefix)});
}

void AnswerFaults::nullColumnData(int column, std::string prefix) {
    nullColumns_[column].push_back(std::move(prefix));
}

void AnswerFaults::failFetchAfter(int rows, int32_t status) {
    // Unlike the column overrides, which pile up, a later limit replaces the earlier one.
    fetchLimit_ = std::make_pair(rows, status);
}

// Assigning a fresh object resets the create request count and the fetch limit together with the
// overrides, so a field added later is covered too.
void AnswerFaults::clear() {
    *this = AnswerFaults();
}

bool AnswerFaults::outputKeyMismatchNow() {
    // The count is at least 1 once incremented, so the initial target 0 matches no call.
    return ++outputKeyCalls_ == outputKeyMismatchAt_;
}

std::optional<int> AnswerFaults::columnCount(std::string_view text) const {
    return lastMatching(columnCounts_, text);
}

std::optional<int> AnswerFaults::columnLength(std::string_view text, int column) const {
    // find leaves the map as it is; an empty entry added by a lookup would make bendsColumns
    // report true.
    auto rules = columnLengths_.find(column);
    if (rules == columnLengths_.end()) return std::nullopt;
    return lastMatching(rules->second, text);
}

bool AnswerFaults::nullData(std::string_view text, int column) const {
    auto prefixes = nullColumns_.find(column);
    if (prefixes == nullColumns_.end()) return false;
    return std::any_of(prefixes->second.begin(), prefixes->second.end(),
                       [&](const std::string& prefix) { return text.starts_with(prefix); });
}

std::optional<int32_t> AnswerFaults::fetchStop(int rowsFetched) const {
    // With a limit of 3 rows, 2 rows fetched give no status and 3 give it; a limit of 0 stops the
    // first fetch.
    if (fetchLimit_ && rowsFetched >= fetchLimit_->first) return fetchLimit_->second;
    return std::nullopt;
}

void OperationFaults::failCall(Op op, int nth, int32_t status, bool persistent) {
    std::lock_guard lock(guard_);
    rules_.addFailure(op, nth, status, persistent);
}

void OperationFaults::mismatchKey(Op op, int nth) {
    std::lock_guard lock(guard_);
    rules_.addKeyMismatch(op, nth);
}

void ServerFaults::mismatchOutputKey(int nth) {
    std::lock_guard lock(guard_);
    answers_.mismatchOutputKey(nth);
}

void ServerFaults::overrideColumnCount(int count, const std::string& statementPrefix) {
    std::lock_guard lock(guard_);
    answers_.overrideColumnCount(count, statementPrefix);
}

void ServerFaults::overrideColumnLength(int column, int length, const std::string& statementPrefix) {
    std::lock_guard lock(guard_);
    answers_.overrideColumnLength(column, length, statementPrefix);
}

void ServerFaults::nullColumnData(int column, const std::string& statementPrefix) {
    std::lock_guard lock(guard_);
    answers_.nullColumnData(column, statementPrefix);
}

void ServerFaults::failFetchAfter(int rows, int32_t status) {
    std::lock_guard lock(guard_);
    answers_.failFetchAfter(rows, status);
}

void ServerFaults::clear() {
    // One lock spans both clears, so an operation reading under it cannot meet the old answers
    // with the rules already gone.
    std::lock_guard lock(guard_);
    rules_.clear();
    answers_.clear();
}

void RequestFaults::withoutParmList(bool missing) {
    std::lock_guard lock(guard_);
    answers_.withoutParmList = missing;
}

void RequestFaults::withNullWorkArea(bool nullWorkArea) {
    std::lock_guard lock(guard_);
    answers_.nullWorkArea = nullWorkArea;
}

void RequestFaults::presentFilter(std::size_t filter, const FilterPresentation& presentation) {
    std::lock_guard lock(guard_);
    answers_.filters[filter] = presentation;
    // The presentation is stored first so that the callback can find it. The callback runs with
    // guard_ held and must not lock it again, since std::mutex is not recursive. An empty
    // std::function would throw when called, hence the test.
    if (answers_.rebuildFilters) answers_.rebuildFilters();
}

}  // namespace vexhost
