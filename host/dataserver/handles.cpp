// The handle registry: live handles by address, and the keys they are given.
#include "host/dataserver/handles.h"

#include <atomic>
#include <unordered_map>

namespace vexhost {
namespace {

struct Registration {
    HandleKind kind;
    void* object;
    std::mutex* guard;
};

std::unordered_map<const HostHandle*, Registration>& registry() {
    static std::unordered_map<const HostHandle*, Registration> handles;
    return handles;
}

// Guards the registry and the key counter; held only inside the functions below.
std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

// Counts the changes of the registry; changed only with registryMutex held.
std::atomic<uint64_t> gChanges{0};

// What guardOf found last on this thread, with the count of changes it was found at.
struct LastFound {
    const HostHandle* handle = nullptr;
    HandleKind kind = HandleKind::kPath;
    GuardedEntry entry{};
};
thread_local LastFound tLastFound;

// Keys come from a counter spread over 16 bits by an odd multiplier, so that consecutive handles get
// unrelated keys and a key copied from one handle does not fit its neighbour.
uint16_t nextKey() {
    static uint32_t counter = 0;
    for (;;) {
        ++counter;
        auto key = static_cast<uint16_t>((counter * 40503u) ^ (counter >> 16));
        if (key != 0) return key;
    }
}

}  // namespace

std::mutex& hostMutex() {
    static std::mutex mutex;
    return mutex;
}

void registerHandle(HostHandle* handle, HandleKind kind, HostImpl* impl, void* object, std::mutex& guard) {
    std::lock_guard lock(registryMutex());
    registry()[handle] = Registration{kind, object, &guard};
    gChanges.fetch_add(1, std::memory_order_release);
    handle->key = nextKey();
    handle->impl = impl;
}

void unregisterHandle(HostHandle* handle) {
    std::lock_guard lock(registryMutex());
    registry().erase(handle);
    gChanges.fetch_add(1, std::memory_order_release);
    // A stale copy of the handle's address must not pass the key check by chance.
    handle->key = 0;
    handle->impl = nullptr;
}

void* lookupHandle(const HostHandle* handle, HandleKind kind) {
    if (handle == nullptr) return nullptr;
    std::lock_guard lock(registryMutex());
    auto found = registry().find(handle);
    if (found == registry().end() || found->second.kind != kind) return nullptr;
    return found->second.object;
}

GuardedEntry guardOf(const HostHandle* handle, HandleKind kind) {
    if (handle == nullptr) return {};
    // The entry this thread found last holds for as long as the registry has not changed since: the
    // fetches of one output, one after another, then neither take the registry's lock nor search it.
    LastFound& last = tLastFound;
    if (last.handle == handle && last.kind == kind && last.entry.changes == gChanges.load(std::memory_order_acquire))
        return last.entry;
    std::lock_guard lock(registryMutex());
    auto found = registry().find(handle);
    if (found == registry().end() || found->second.kind != kind) return {};
    const GuardedEntry entry{found->second.guard, found->second.object, gChanges.load(std::memory_order_relaxed)};
    last = LastFound{handle, kind, entry};
    return entry;
}

void* lookupGuarded(const HostHandle* handle, HandleKind kind, const GuardedEntry& entry) {
    // Unchanged since guardOf: the entry still holds.  A change to this handle is made under its lock,
    // which the caller now holds, so it is seen here; a change to any other handle only sends the
    // caller to the registry.
    if (gChanges.load(std::memory_order_acquire) == entry.changes) return entry.object;
    return lookupGuarded(handle, kind, entry.guard);
}

void* lookupGuarded(const HostHandle* handle, HandleKind kind, const std::mutex* guard) {
    if (handle == nullptr) return nullptr;
    std::lock_guard lock(registryMutex());
    auto found = registry().find(handle);
    if (found == registry().end() || found->second.kind != kind || found->second.guard != guard) return nullptr;
    return found->second.object;
}

uint32_t keyWordFor(const HostHandle& handle, HandleKind kind, bool mismatched) {
    uint32_t tag = 0x56000000u | (static_cast<uint32_t>(kind) + 1u) << 16;
    uint16_t low = mismatched ? static_cast<uint16_t>(handle.key ^ 0x8001u) : handle.key;
    return tag | low;
}

}  // namespace vexhost
