// Fault rules: counting calls per rule and deciding which call a rule hits.
#include "host/dataserver/faults.h"

namespace vexhost {

void FaultRules::addFailure(Op op, int nth, int32_t status, bool persistent) {
    rules_.push_back(Rule{op, Kind::kFailure, nth, status, persistent, 0});
}

void FaultRules::addKeyMismatch(Op op, int nth) {
    rules_.push_back(Rule{op, Kind::kKeyMismatch, nth, 0, false, 0});
}

bool FaultRules::failNow(Op op, int32_t* status) { return advance(op, Kind::kFailure, status); }

bool FaultRules::mismatchNow(Op op) { return advance(op, Kind::kKeyMismatch, nullptr); }

// Every rule of the kind counts the call, also when an earlier rule already fired, so that two rules
// on one operation keep independent counts.  The first rule that fires gives the status.
bool FaultRules::advance(Op op, Kind kind, int32_t* status) {
    bool fired = false;
    for (Rule& rule : rules_) {
        if (rule.op != op || rule.kind != kind) continue;
        ++rule.seen;
        bool hits = rule.seen == rule.nth || (rule.persistent && rule.seen > rule.nth);
        if (hits && !fired) {
            fired = true;
            if (status != nullptr) *status = rule.status;
        }
    }
    return fired;
}

}  // namespace vexhost
