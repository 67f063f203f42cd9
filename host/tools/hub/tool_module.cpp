// Loading the tools' modules (tool_module.h).
#include "host/tools/hub/tool_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "host/tools/hub/tool_place.h"

namespace vextools {
namespace {

std::mutex gModulesMutex;
// The modules loaded so far, by file name.
std::map<std::string, void*>& loadedModules() {
    static std::map<std::string, void*> modules;
    return modules;
}

// dlerror's text, without the file's name that it begins with when the line names the file already.
std::string loaderReason(const std::string& path) {
    const char* why = dlerror();
    std::string reason = why != nullptr ? why : "unknown error";
    if (reason.starts_with(path + ": ")) reason.erase(0, path.size() + 2);
    return reason;
}

}  // namespace

std::string toolModulePath(const char* file) {
    return (std::filesystem::path(ownDirectory()) / VEX_TOOL_MODULE_DIR / file).lexically_normal().string();
}

void* toolModuleEntry(const char* file, const char* symbol, const char* what, std::string* error) {
    std::lock_guard lock(gModulesMutex);
    void*& module = loadedModules()[file];
    const std::string path = toolModulePath(file);
    if (module == nullptr) {
        // Never unloaded (RTLD_NODELETE): what the module makes is deleted by its own code, whenever the
        // last of it goes.
        module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (module == nullptr) {
            *error = std::string("cannot load the ") + what + " module " + path + ": " + loaderReason(path);
            return nullptr;
        }
    }
    void* entry = dlsym(module, symbol);
    if (entry == nullptr) *error = std::string("cannot load the ") + what + " module " + path + ": it has no " + symbol;
    return entry;
}

void* loadedToolModuleEntry(const char* file, const char* symbol) {
    std::lock_guard lock(gModulesMutex);
    auto found = loadedModules().find(file);
    if (found == loadedModules().end() || found->second == nullptr) return nullptr;
    return dlsym(found->second, symbol);
}

}  // namespace vextools
