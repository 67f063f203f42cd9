// Loading the group tables' plug-ins and finding where they are.
#include "host/vtab/group_tables.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace vexvtab {

// Loads the plug-in of both group tables from one directory, and works out where that directory
// and the data files lie relative to a binary. Loading is all or nothing: the first plug-in that
// fails ends it with null. The server is taken over and activated only once both are in, and may
// be null for callers that need no database.
std::shared_ptr<GroupTables> GroupTables::load(std::shared_ptr<vexhost::DataServer> server,
                                               const std::string& pluginDir, std::string* error) {
    auto tables = std::make_shared<GroupTables>();
    for (const vexhost::TableLayout* layout : {&vexhost::poolTableLayout(), &vexhost::connectionTableLayout()}) {
        auto plugin = vexhost::Plugin::load(pluginDir + "/" + layout->library, layout->table, error);
        if (plugin == nullptr) return nullptr;
        tables->tables_.push_back(GroupTable{layout, std::move(plugin)});
    }
    tables->server_ = std::move(server);
    if (tables->server_ != nullptr) tables->server_->activate();
    return tables;
}

std::string directoryOf(const void* address) {
    Dl_info info{};
    // dladdr returns 0 when no loaded object holds the address; the answer is then empty.
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    std::string path = info.dli_fname;
    // The main program's name is as it was started; /proc names the file itself.
    std::error_code failed;
    // A name without a slash was found through PATH, and canonical() would look for it in the
    // working directory instead.
    if (path.find('/') == std::string::npos) {
        std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
        if (failed || self.empty()) return {};
        path = self.string();
    }
    // Links are followed so that relative look-ups start from the real file's place; if that
    // fails, the path stays as it was.
    std::filesystem::path resolved = std::filesystem::canonical(path, failed);
    if (!failed) path = resolved.string();
    std::size_t slash = path.rfind('/');
    // "/opt/bin/vexquery" gives "/opt/bin", and "/vexquery" gives "/" rather than an empty text.
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// The first candidate where the pool table's library is readable wins, and an empty result means
// none was. The other library is not probed here.
std::string findPluginDirectory(const std::string& ownDirectory) {
    // Installed: PREFIX/bin/vexquery and PREFIX/lib/libvexsqlite.so, the plug-ins in PREFIX/lib/vex/plugins.
    // Build tree: build/host/tools/vexquery and build/host/lib/libvexsqlite.so, the plug-ins in build/plugins.
    for (const char* relative : {"/../lib/vex/plugins", "/vex/plugins", "/../../plugins", "/../plugins"}) {
        std::string candidate = ownDirectory + relative;
        std::string probe = candidate + "/" + vexhost::poolTableLayout().library;
        if (access(probe.c_str(), R_OK) == 0) return candidate;
    }
    return {};
}

}  // namespace vexvtab
