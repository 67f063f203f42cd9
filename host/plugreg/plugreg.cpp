// The registration library: the EntryRecords that table plug-ins hand over from cnt1entd, kept by their
// 8-character table plug-in names for the host to look up.
//
// A name is compared as 8 bytes: the characters up to the first NUL (at most 8 are read), blank-padded
// to 8.  So the unterminated name field of a record, a terminated "VEXGBPPL" and a terminated short name
// that a record carries blank-padded all find what they should.  The number a registration returns is
// the position of its name in the registry, from 1; a record that replaces another under the same name
// takes over its position.
#include "host/plugreg/plugreg.h"

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr size_t kNameLength = sizeof(EntryRecord::name);
using NameKey = std::array<char, kNameLength>;

NameKey keyOf(const char* name) {
    NameKey key;
    key.fill(' ');
    std::memcpy(key.data(), name, strnlen(name, kNameLength));
    return key;
}

struct Registration {
    NameKey name;
    EntryRecord* entry;
};

struct Registry {
    std::mutex mutex;
    std::vector<Registration> registrations;  // in the order the names were first registered
};

// Never destroyed: a plug-in or host may still look up or register while the process exits.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

}  // namespace

// The second argument is what the plug-in passes along with its record (always 0); this registry has
// no use for it.
extern "C" int32_t plugreg_ord54(EntryRecord* entry, int32_t /*flags*/) {
    if (!entry) return -1;
    NameKey name = keyOf(entry->name);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (size_t i = 0; i < r.registrations.size(); ++i) {
        if (r.registrations[i].name == name) {
            r.registrations[i].entry = entry;
            return static_cast<int32_t>(i + 1);
        }
    }
    r.registrations.push_back({name, entry});
    return static_cast<int32_t>(r.registrations.size());
}

extern "C" EntryRecord* plugreg_ord55(const char* name) {
    if (!name) return nullptr;
    NameKey key = keyOf(name);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const Registration& registration : r.registrations)
        if (registration.name == key) return registration.entry;
    return nullptr;
}

extern "C" int32_t plugreg_count(void) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return static_cast<int32_t>(r.registrations.size());
}

extern "C" void plugreg_clear(void) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.registrations.clear();
}
