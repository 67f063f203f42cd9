// Fault injection in the emulated host, all of it, in the test build of the library only (fault_points.h): the state
// its operations consult (which call of which operation fails or meets a mismatched key, FaultRules; how a server's
// answers are bent, AnswerFaults; how a host request's are, RequestAnswers), and the surfaces through which tests set
// it (ServerFaults, RequestFaults).
//
// A rule counts the calls of its operation from 1, starting when the rule is added: 1 is the next call.
// It fires at its nth call and, when persistent, at every later one.  Failure rules and key rules are
// counted apart, so a call site asks both kinds once per call (failNow, then mismatchNow) and every rule
// keeps its own count.  The state is not thread-safe by itself: it is read and written under the lock of
// the operations it belongs to (a server's lock for a server's, the lock of host requests for a
// request's), which each call of a surface takes.
#ifndef VEX_HOST_DATASERVER_FAULTS_H
#define VEX_HOST_DATASERVER_FAULTS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/dataserver/filter_presentation.h"
#include "host/dataserver/host_ops.h"

namespace vexhost {

// The name of `op`, as tests print it ("create access plan").
const char* opName(Op op);

class FaultRules {
public:
    void addFailure(Op op, int nth, int32_t status, bool persistent);
    void addKeyMismatch(Op op, int nth);
    void clear() { rules_.clear(); }

    // Counts one call of `op` for the failure rules; true and `*status` set when one of them fires.
    bool failNow(Op op, int32_t* status);
    // Counts one call of `op` for the key rules; true when one of them fires.
    bool mismatchNow(Op op);

private:
    enum class Kind { kFailure, kKeyMismatch };
    struct Rule {
        Op op;
        Kind kind;
        int nth;
        int32_t status;
        bool persistent;
        int seen;  // calls of `op` counted since the rule was added
    };
    bool advance(Op op, Kind kind, int32_t* status);

    std::vector<Rule> rules_;
};

// How a server's answers differ from what its statements give: output handles with a wrong key word,
// another column count or length, null column data, a fetch that fails after some rows.  Each column
// override applies to the statements that begin with its prefix (every statement for an empty one).
class AnswerFaults {
public:
    void mismatchOutputKey(int nth);
    void overrideColumnCount(int count, std::string prefix);
    void overrideColumnLength(int column, int length, std::string prefix);
    void nullColumnData(int column, std::string prefix);
    void failFetchAfter(int rows, int32_t status);
    void clear();

    // Counts one create request; true when its output handles are to get a wrong key word.
    bool outputKeyMismatchNow();
    // The override for the statement `text` (the last one added whose prefix it begins with), if any.
    std::optional<int> columnCount(std::string_view text) const;
    std::optional<int> columnLength(std::string_view text, int column) const;
    bool nullData(std::string_view text, int column) const;
    // Whether any rule changes the columns of fetched rows (columnLength, nullData): without one, a
    // fetch need not ask for each column.
    bool bendsColumns() const { return !columnLengths_.empty() || !nullColumns_.empty(); }
    // The status of a fetch after `rowsFetched` rows, when the fetch limit stops it.
    std::optional<int32_t> fetchStop(int rowsFetched) const;

private:
    struct Override {
        int value;
        std::string prefix;
    };
    int outputKeyMismatchAt_ = 0;         // create request whose output handles get a wrong key word (0: none)
    int outputKeyCalls_ = 0;              // create request calls counted for it
    std::vector<Override> columnCounts_;  // the last matching one counts
    std::map<int, std::vector<Override>> columnLengths_;   // by column; the last matching one counts
    std::map<int, std::vector<std::string>> nullColumns_;  // by column: prefixes
    std::optional<std::pair<int, int32_t>> fetchLimit_;    // rows, then this status
};

// How a host request's answers are bent.
struct RequestAnswers {
    bool withoutParmList = false;                       // get parameter list leaves the pointer as the caller set it
    bool nullWorkArea = false;                          // the parameter list presents a null pWorkA whatever was put
    std::map<std::size_t, FilterPresentation> filters;  // by filter: presented otherwise than it stands
    std::function<void()> rebuildFilters;               // the request presents its filters anew

    // How filter `filter` is presented, or null when as it stands.
    const FilterPresentation* presentation(std::size_t filter) const {
        auto found = filters.find(filter);
        return found == filters.end() ? nullptr : &found->second;
    }
};

// The failure and key rules that a test sets on the operations of one owner: a DataServer's SQL
// operations (ServerFaults) or a HostRequest's service operations (RequestFaults).
class OperationFaults {
public:
    OperationFaults(const OperationFaults&) = delete;
    OperationFaults& operator=(const OperationFaults&) = delete;

    // The nth call of `op` (and, persistent, every later one) returns `status` without acting.
    void failCall(Op op, int nth, int32_t status, bool persistent = false);
    // The nth call of `op` meets a mismatched key.  An operation that fills a handle (path, plan,
    // request, output) hands it out with a key word that differs from its key; one that fills none is
    // presented with a wrong key and answers 2 itself.  For Op::kGetViewStorage, the nth get parameter
    // list hands out a view-storage HandleRef with a wrong key word.
    void mismatchKey(Op op, int nth);

protected:
    // `guard` is the lock under which the operations read `rules`.
    OperationFaults(FaultRules& rules, std::mutex& guard) : rules_(rules), guard_(guard) {}
    ~OperationFaults() = default;

    FaultRules& rules_;
    std::mutex& guard_;
};

// The fault surface of a DataServer (DataServer::faults()): tests make its operations fail, hand out
// wrong keys, or bend the answers of its statements.  failCall and mismatchKey act on the SQL operations
// and create path.
class ServerFaults : public OperationFaults {
public:
    ServerFaults(FaultRules& rules, AnswerFaults& answers, std::mutex& guard)
        : OperationFaults(rules, guard), answers_(answers) {}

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
    AnswerFaults& answers_;
};

// The fault surface of a HostRequest (HostRequest::faults()): failCall and mismatchKey act on the
// request's own operations (parameter list, filters, puts, view storage).
class RequestFaults : public OperationFaults {
public:
    RequestFaults(FaultRules& rules, RequestAnswers& answers, std::mutex& guard)
        : OperationFaults(rules, guard), answers_(answers) {}

    // Get with code 23 leaves the pointer null.
    void withoutParmList(bool missing = true);
    // The parameter list presents a null pWorkA whatever was put.
    void withNullWorkArea(bool nullWorkArea = true);
    // Filter `filter` (counted from 0) is presented as `presentation` says, from its next get with code 28.
    void presentFilter(std::size_t filter, const FilterPresentation& presentation);

private:
    RequestAnswers& answers_;
};

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_FAULTS_H
