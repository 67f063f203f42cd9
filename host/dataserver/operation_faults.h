// The failure and key rules that a test sets on the operations of one owner: a DataServer's SQL
// operations (ServerFaults) or a HostRequest's service operations (RequestFaults).
//
// `nth` counts the calls of `op` from 1, from the moment the rule is added: 1 is the next call.  The
// same count holds for every rule of the host.  Thread-safe: each call takes the lock of the operations.
#ifndef VEX_HOST_DATASERVER_OPERATION_FAULTS_H
#define VEX_HOST_DATASERVER_OPERATION_FAULTS_H

#include <cstdint>
#include <mutex>

#include "host/dataserver/host_ops.h"

namespace vexhost {

class FaultRules;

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

private:
    FaultRules& rules_;
    std::mutex& guard_;
};

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_OPERATION_FAULTS_H
