// The registration library: the EntryRecords that table plug-ins hand over from cnt1entd, kept by their
// 8-character table plug-in names for the host to look up.
//
// A name is compared as 8 bytes: the characters up to the first NUL (at most 8 are read), blank-padded
// to 8.  So the unterminated name field of a record, a terminated "VEXGBPPL" and a terminated short name
// that a record carries blank-padded all find what they should.  The number a registration returns is
// the position of its name in the registry, from 1; a record that replaces another under the same name
// takes over its position.
#include "host/plugreg/plugreg.h"

#include <dlfcn.h>

#include <algorithm>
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
    static auto* const instance = new Registry;
    return *instance;
}

}  // namespace

// The second argument is what the plug-in passes along with its record (always 0); this registry has
// no use for it.
extern "C" int32_t plugreg_ord54(EntryRecord* entry, int32_t /*flags*/) {
    if (entry == nullptr) return -1;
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
    if (name == nullptr) return nullptr;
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

// Records are matched to the object by the base address that dladdr gives for each, as the trace
// library matches its units.
extern "C" int plugreg_forget_module(const void* module) {
    if (module == nullptr) return 0;
    Dl_info target{};
    if (dladdr(module, &target) == 0) return 0;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto inModule = [&](const Registration& registration) {
        Dl_info info{};
        return dladdr(registration.entry, &info) != 0 && info.dli_fbase == target.dli_fbase;
    };
    auto kept = std::remove_if(r.registrations.begin(), r.registrations.end(), inModule);
    auto forgotten = static_cast<int>(r.registrations.end() - kept);
    r.registrations.erase(kept, r.registrations.end());
    return forgotten;
}
