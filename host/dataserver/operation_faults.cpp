// The failure and key rules a test sets: recorded under the lock of the operations that read them.
#include "host/dataserver/operation_faults.h"

#include <mutex>

#include "host/dataserver/faults.h"
#include "host/dataserver/handles.h"

namespace vexhost {

void OperationFaults::failCall(Op op, int nth, int32_t status, bool persistent) {
    std::lock_guard lock(guard_);
    rules_.addFailure(op, nth, status, persistent);
}

void OperationFaults::mismatchKey(Op op, int nth) {
    std::lock_guard lock(guard_);
    rules_.addKeyMismatch(op, nth);
}

}  // namespace vexhost
