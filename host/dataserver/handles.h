// The handle registry of the emulated host: keys, operation tables and the check of every HostHandle*
// that a plug-in hands back.
//
// Each object the host gives out (SQL path, plan, request, output cursor, host request, view storage)
// embeds one HostHandle.  The registry maps the address of that HostHandle to the object and its kind;
// an operation looks the handle up before it touches it, so a handle that was never given out, has been
// dropped, or belongs to another kind is answered with an error status instead of being dereferenced.
//
// Operations of different queries may arrive on different threads at once, and each runs start to end
// under the lock that guards its object (operation_boundary.h): the objects of a server (paths, plans,
// requests, outputs, with the server's database, logs and faults) under the server's own lock, so that a
// statement that runs long on one server holds no other; host requests under the host mutex.  Each
// handle is registered with its lock.  The registry guards itself, and is never held while a lock is
// waited for.  Plug-in code is never called with any of them held.
#ifndef VEX_HOST_DATASERVER_HANDLES_H
#define VEX_HOST_DATASERVER_HANDLES_H

#include <cstdint>
#include <mutex>

#include "frame/host_interface.h"

namespace vexhost {

enum class HandleKind : uint8_t { kPath, kPlan, kRequest, kOutput, kHostRequest, kViewStorage };

std::mutex& hostMutex();

// The following need the lock of the handle's object held, except guardOf.

// Gives `handle` a fresh key (never 0) and `impl`, and records it as a live handle of `kind` that
// stands for `object`, guarded by `guard`.
void registerHandle(HostHandle* handle, HandleKind kind, HostImpl* impl, void* object, std::mutex& guard);
void unregisterHandle(HostHandle* handle);
// The object of a live handle of `kind`, or null for an unknown handle or one of another kind.
void* lookupHandle(const HostHandle* handle, HandleKind kind);
// What guardOf finds of a live handle: its lock, its object, and the count of the registry's changes at
// the time.
struct GuardedEntry {
    std::mutex* guard = nullptr;
    void* object = nullptr;
    uint64_t changes = 0;
};
// The entry of a live handle of `kind`, or one with a null guard; the only lookup made without that
// lock held.
GuardedEntry guardOf(const HostHandle* handle, HandleKind kind);
// The object of a live handle of `kind` registered with `guard`, or null: lookupHandle and the check
// that guardOf still gives `guard`, in one look at the registry.
void* lookupGuarded(const HostHandle* handle, HandleKind kind, const std::mutex* guard);
// The same for an entry of guardOf, once its lock is held: the entry's object when the registry has not
// changed since, without a look at it.
void* lookupGuarded(const HostHandle* handle, HandleKind kind, const GuardedEntry& entry);

template <typename T>
T* lookupAs(const HostHandle* handle, HandleKind kind) {
    return static_cast<T*>(lookupHandle(handle, kind));
}

// The key word the host hands out with `handle`: its key in the low 16 bits and a tag of the handle's
// kind above them (callers compare only the low 16 bits).  With `mismatched`, the low 16 bits differ
// from the key.
uint32_t keyWordFor(const HostHandle& handle, HandleKind kind, bool mismatched = false);
inline bool keyMatches(uint32_t keyWord, const HostHandle& handle) {
    return static_cast<uint16_t>(keyWord & 0xFFFFu) == handle.key;
}

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_HANDLES_H
