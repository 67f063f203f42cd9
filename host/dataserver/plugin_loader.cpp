// Loading a table plug-in and running whole requests on it.
//
// A plug-in is a shared library with one export, cnt1entd, which registers the plug-in's EntryRecord
// with the registration library.  The host looks the record up by the table plug-in name and reaches
// the request handlers through TableDescriptor and HandlerVector.  Handlers run without the host
// mutex: they call back into the host's operations, which take it themselves.
#include "host/dataserver/plugin_loader.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <map>
#include <mutex>

#include "frame/host_interface.h"
#include "host/dataserver/data_server_testing.h"
#include "host/dataserver/host_ops.h"
#include "host/plugreg/plugreg.h"
#include "host/rastrc/rastrc.h"

namespace vexhost {
namespace {

using EntryPoint = int32_t (*)();

const HandlerSlot* handlerSlot(const EntryRecord* entry, int slot) {
    if (entry == nullptr || entry->descriptor == nullptr || entry->descriptor->handlers == nullptr) return nullptr;
    return &entry->descriptor->handlers->slots[slot];
}

int32_t callRequestHandler(const EntryRecord* entry, int slot, const HostRequest& request) {
    const HandlerSlot* handler = handlerSlot(entry, slot);
    if (handler == nullptr || handler->request == nullptr) return kHostBadArgument;
    HandleRef ref = request.ref();
    return handler->request(ref.keyWord, ref.handle);
}

// How many Plugins hold each library handle.  dlopen hands out one handle per library and counts its
// own references, so the library is unmapped only when the last holder closes it; only then may the
// trace and registration libraries forget what lies in it.
std::mutex gHoldersMutex;
std::map<void*, int>& holders() {
    static std::map<void*, int> counts;
    return counts;
}

void hold(void* library) {
    std::lock_guard lock(gHoldersMutex);
    ++holders()[library];
}

// True when the caller was the library's last holder.
bool release(void* library) {
    std::lock_guard lock(gHoldersMutex);
    auto it = holders().find(library);
    if (it == holders().end() || --it->second > 0) return false;
    holders().erase(it);
    return true;
}

// The base address of the loaded object that contains `address`, or null.
const void* objectBase(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0) return nullptr;
    return info.dli_fbase;
}

}  // namespace

std::unique_ptr<Plugin> Plugin::load(const std::string& path, const std::string& name, std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<Plugin> {
        if (error != nullptr) *error = why;
        return nullptr;
    };
    std::unique_ptr<Plugin> plugin(new Plugin());
    plugin->library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (plugin->library_ == nullptr) {
        const char* why = dlerror();
        return fail("cannot load " + path + ": " + (why != nullptr ? why : "unknown error"));
    }
    hold(plugin->library_);
    void* entryPoint = dlsym(plugin->library_, "cnt1entd");
    if (entryPoint == nullptr) return fail(path + " has no cnt1entd");
    EntryPoint cnt1entd = nullptr;
    std::memcpy(&cnt1entd, &entryPoint, sizeof cnt1entd);  // object pointer to function pointer
    plugin->registration_ = cnt1entd();

    EntryRecord* entry = plugreg_ord55(name.c_str());
    if (entry == nullptr) return fail(path + ": no EntryRecord registered as " + name);
    // A record under that name from another library (loaded earlier) is not this plug-in's.
    if (objectBase(entry) != objectBase(entryPoint)) return fail(path + ": the EntryRecord " + name + " is not in it");
    if (entry->descriptor == nullptr || entry->descriptor->handlers == nullptr) {
        return fail(path + ": the EntryRecord " + name + " leads to no HandlerVector");
    }
    plugin->entry_ = entry;
    return plugin;
}

// Before the library goes, the trace library forgets its units and the registry its records: the
// former would write into the units' sync words at the next change of the settings, the latter hand out
// an EntryRecord that is no longer mapped.  Both are found by an address inside the library, the
// dynamic section that its link map names, so even a library whose cnt1entd was never found is covered.
// While another Plugin still holds the library, nothing is forgotten.
Plugin::~Plugin() {
    if (library_ == nullptr) return;
    link_map* map = nullptr;
    if (release(library_) && dlinfo(library_, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_ld != nullptr) {
        rastrc_forget_units(map->l_ld);
        plugreg_forget_module(map->l_ld);
    }
    dlclose(library_);
}

int32_t PluginTesting::registrationResult(const Plugin& plugin) {
    return plugin.registration_;
}
EntryRecord* PluginTesting::entry(const Plugin& plugin) {
    return plugin.entry_;
}
void* PluginTesting::symbol(const Plugin& plugin, const char* name) {
    return dlsym(plugin.library_, name);
}

int32_t Plugin::start(const HostRequest& request) const {
    return callRequestHandler(entry_, vex::kStartSlot, request);
}
int32_t Plugin::process(const HostRequest& request) const {
    return callRequestHandler(entry_, vex::kProcessSlot, request);
}
int32_t Plugin::terminate(const HostRequest& request) const {
    return callRequestHandler(entry_, vex::kTerminateSlot, request);
}

void Plugin::version(const char** version, const char** date, const char** time) const {
    const HandlerSlot* handler = handlerSlot(entry_, vex::kVersionSlot);
    if (handler == nullptr || handler->version == nullptr) return;
    handler->version(version, date, time);
}

// A request as the host drives it: start; process until a status other than 0 (62 at the end of the
// rows) when the start succeeded; terminate in every case, as the host ends every request it began.
// The rows are the copies the request made as each row was put.
QueryResult runQuery(const Plugin& plugin, HostRequest& request, int rowSize, int maxCalls) {
    QueryResult result;
    request.setRowSize(rowSize);
    result.startStatus = plugin.start(request);
    if (result.startStatus == kStatusDone) {
        const std::size_t first = request.rowCount();  // rows put by start are none of the request's rows
        for (int call = 0; call < maxCalls; ++call) {
            int32_t status = plugin.process(request);
            result.processStatuses.push_back(status);
            if (status != kStatusDone) break;
        }
        result.rows = request.rowCopies(first);
    }
    result.terminateStatus = plugin.terminate(request);
    return result;
}

}  // namespace vexhost
