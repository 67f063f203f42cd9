// The boundary of every host operation that a plug-in calls, written once.
//
// A plug-in reaches the host through operation tables (frame/host_interface.h) with HostHandle pointers
// it may have kept too long, copied or made up.  Every operation therefore goes through the same steps,
// in this order:
//   1. the lock of the handle's object is taken (handles.h): its server's, so that operations on other
//      servers, and host requests, go on while a statement runs long; the host mutex for a host request;
//   2. the handle is looked up in the registry: one that is not a live handle of the operation's kind
//      answers kHostBadArgument and touches nothing, not even the log;
//   3. the call is logged, and whatever the operation records of every call it receives (the text of a
//      statement, the size asked for) is recorded;
//   4. the key word is compared with the handle's key: a mismatch answers 2;
//   5. the failure rules of the operation may answer a status of their own;
//   6. the key rules of the operation fire as its KeyRule says;
//   7. the operation's own body runs.
// No exception leaves the boundary: the plug-in is built without them and could only terminate.  One
// that runs out of storage answers kHostNoStorage, any other kHostBadArgument.  The lock is released
// before the status is returned, and plug-in code is never called with it held.  A server must not be
// destroyed while operations on its handles are under way.
#ifndef VEX_HOST_DATASERVER_OPERATION_BOUNDARY_H
#define VEX_HOST_DATASERVER_OPERATION_BOUNDARY_H

#include <cstdint>
#include <mutex>
#include <new>
#include <type_traits>

#include "frame/host_interface.h"
#include "host/dataserver/fault_points.h"
#include "host/dataserver/handles.h"
#include "host/dataserver/host_ops.h"

namespace vexhost {

// How an operation meets a key rule (FaultRules::mismatchNow) of its own Op.
enum class KeyRule {
    kAnswer,   // it fills no handle: the call answers 2
    kHandOut,  // it fills a handle: that handle is handed out with a wrong key word (the body is told)
    kNone,     // it has no key rules of its own (view storage: get parameter list consumes them)
};

// What the boundary must know of an operation besides its arguments.
struct OperationSite {
    HandleKind kind;  // the kind of handle it is called on
    Op op;            // its name in the log and the fault rules
    KeyRule keyRule;
};

// The status of an operation that an exception ended; called only from a catch clause.
inline int32_t statusOfException() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return kHostNoStorage;
    } catch (...) {
        return kHostBadArgument;
    }
}

// Step 1 with `guard`, and the exception barrier, around `work`.
template <typename Work>
int32_t underLock(std::mutex& guard, Work&& work) noexcept {
    try {
        std::lock_guard lock(guard);
        return work();
    } catch (...) {
        return statusOfException();
    }
}

// Steps 3 to 7 on a target found under its lock.  `keyMatched` is step 4's comparison, made by the
// caller (an entry without a handle has no key to compare).  The body takes the target, and also
// whether a key rule fired when it is kHandOut and accepts a bool.
template <typename T, typename Arrive, typename Body>
int32_t admitCall(T& target, Op op, KeyRule keyRule, bool keyMatched, Arrive& arrive, Body& body) {
    OperationBook book = bookOf(target);
    if (book.calls != nullptr) book.calls->push_back(op);
    arrive(target);
    if (!keyMatched) return kStatusKeyMismatch;
    int32_t status = 0;
    if (failNow(book.rules, op, &status)) return status;
    bool mismatched = keyRule != KeyRule::kNone && mismatchNow(book.rules, op);
    if (mismatched && keyRule == KeyRule::kAnswer) return kStatusKeyMismatch;
    if constexpr (std::is_invocable_v<Body&, T&, bool>) {
        return body(target, mismatched);
    } else {
        return body(target);
    }
}

// The whole boundary for an operation on a handle whose object is a T.  `arrive` records what must be
// recorded of every call that reaches the target (step 3).
template <typename T, typename Arrive, typename Body>
int32_t runOperation(const OperationSite& site, uint32_t key, HostHandle* handle, Arrive&& arrive,
                     Body&& body) noexcept {
    try {
        const GuardedEntry entry = guardOf(handle, site.kind);
        if (entry.guard == nullptr) return kHostBadArgument;
        std::lock_guard lock(*entry.guard);
        // Looked up again under the lock, unless the registry has not changed since: the handle may have
        // been dropped, or its address given to an object under another lock, while the lock was waited
        // for.
        auto* target = static_cast<T*>(lookupGuarded(handle, site.kind, entry));
        if (target == nullptr) return kHostBadArgument;
        return admitCall(*target, site.op, site.keyRule, keyMatches(key, *handle), arrive, body);
    } catch (...) {
        return statusOfException();
    }
}

template <typename T, typename Body>
int32_t runOperation(const OperationSite& site, uint32_t key, HostHandle* handle, Body&& body) noexcept {
    return runOperation<T>(
        site, key, handle, [](T& /*target*/) {}, body);
}

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_OPERATION_BOUNDARY_H
