// Fault state of the emulated host, as its operations consult it: which call of which operation fails
// or meets a mismatched key (FaultRules), and how the server's answers are bent (AnswerFaults).
//
// A rule counts the calls of its operation from 1, starting when the rule is added; it fires at its nth
// call and, when persistent, at every later one.  Failure rules and key rules are counted apart, so a
// call site asks both kinds once per call (failNow, then mismatchNow) and every rule keeps its own count.
// Not thread-safe by itself: its owner guards it with the host's mutex.
#ifndef VEX_HOST_DATASERVER_FAULTS_H
#define VEX_HOST_DATASERVER_FAULTS_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/dataserver/host_ops.h"

namespace vexhost {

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

// Where an operation is logged and which failure and key rules it meets: those of the server it belongs
// to, or of its host request.
struct OperationBook {
    std::vector<Op>* calls;  // where each call is logged; null while its owner keeps no log
    FaultRules& rules;
};

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_FAULTS_H
