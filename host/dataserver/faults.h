// Fault rules of the emulated host: which call of which operation fails, or meets a mismatched key.
//
// A rule counts the calls of its operation from 1, starting when the rule is added; it fires at its nth
// call and, when persistent, at every later one.  Failure rules and key rules are counted apart, so a
// call site asks both kinds once per call (failNow, then mismatchNow) and every rule keeps its own count.
// Not thread-safe by itself: its owner guards it with the host's mutex.
#ifndef VEX_HOST_DATASERVER_FAULTS_H
#define VEX_HOST_DATASERVER_FAULTS_H

#include <cstdint>
#include <vector>

#include "host/dataserver/data_server.h"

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

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_FAULTS_H
