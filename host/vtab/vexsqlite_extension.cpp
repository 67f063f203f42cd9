// libvexsqlite: the group tables as a SQLite loadable extension, for the sqlite3 shell.
//
// Usage:
//     sqlite3 group.db
//     sqlite> .load build/default/host/libvexsqlite
//     sqlite> SELECT STRUCTN, RD_HIT_PCT FROM VEXGBPPL WHERE IDNAME = 'DSNA';
//
// The plug-ins' own statements go to a data server opened read-only on the connection's main database
// file, with a connection of its own.  The plug-ins are found from the extension's own location (the
// installed lib/vex/plugins, or the build tree's plugins/).  One group database per process: the data
// server is the process's active one, shared by every connection on the same file.  Unless
// RASTRC_CLASSES says otherwise, the plug-ins trace ERROR only, as "vexsqlite: trace: ..." lines, with
// no unit banners.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "host/common/terminal_text.h"
#include "host/vtab/group_vtab.h"
#include "host/vtab/hidden_tables.h"
#include "host/vtab/quiet_trace.h"
#include "host/vtab/sqlite_api.h"

SQLITE_EXTENSION_INIT1

namespace {

// The group tables in use, by the database file they serve.  Never destroyed: connections may close
// while the process exits.
struct InUse {
    std::mutex mutex;
    std::string path;
    std::weak_ptr<vexvtab::GroupTables> tables;
};
InUse& inUse() {
    static auto* registry = new InUse();
    return *registry;
}

std::shared_ptr<vexvtab::GroupTables> tablesFor(const std::string& path, std::string* error) {
    InUse& registry = inUse();
    std::lock_guard lock(registry.mutex);
    if (auto tables = registry.tables.lock()) {
        if (registry.path == path) return tables;
        *error =
            "the group tables already serve " + registry.path + " in this process (one group database per process)";
        return nullptr;
    }
    std::string pluginDir =
        vexvtab::findPluginDirectory(vexvtab::directoryOf(reinterpret_cast<const void*>(&tablesFor)));
    if (pluginDir.empty()) {
        *error = "cannot find the plug-in libraries beside " +
                 vexvtab::directoryOf(reinterpret_cast<const void*>(&tablesFor));
        return nullptr;
    }
    vexhost::DataServerOptions options;
    options.file = path;
    vexhost::Status status;
    std::shared_ptr<vexhost::DataServer> server = vexhost::DataServer::open(options, &status);
    if (server == nullptr) {
        *error = status.message();
        return nullptr;
    }
    if (!vexvtab::traceSettingsInEnvironment()) vexvtab::traceErrorsQuietly("vexsqlite", stderr);
    auto tables = vexvtab::GroupTables::load(std::move(server), pluginDir, error);
    if (tables == nullptr) return nullptr;
    registry.path = path;
    registry.tables = tables;
    return tables;
}

// The shell's .tables lists what the schemas hold, and an eponymous table is in none of them: a
// temporary view of each, over the table itself (main.), makes it listed, and SQLite flattens the view
// so that a query through it reaches the table as before.
bool listTables(sqlite3* db, std::string* error) {
    char* message = nullptr;
    int rc = sqlite3_exec(db,
                          "CREATE TEMP VIEW IF NOT EXISTS VEXGBPPL AS SELECT * FROM main.VEXGBPPL;"
                          "CREATE TEMP VIEW IF NOT EXISTS VEXGBPCL AS SELECT * FROM main.VEXGBPCL;"
                          "CREATE TEMP VIEW IF NOT EXISTS VEXMEMBERS AS SELECT * FROM main.VEXMEMBERS;",
                          nullptr, nullptr, &message);
    if (rc != SQLITE_OK) *error = std::string("cannot list the group tables: ") + (message != nullptr ? message : "");
    sqlite3_free(message);
    return rc == SQLITE_OK;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int sqlite3_vexsqlite_init(sqlite3* db, char** message,
                                                                             const sqlite3_api_routines* api) {
    SQLITE_EXTENSION_INIT2(api);
    std::string error;
    try {
        const char* file = sqlite3_db_filename(db, "main");
        if (file == nullptr || *file == '\0') {
            error = "the group tables need a group database file: start the shell as sqlite3 FILE";
        } else {
            std::error_code failed;
            std::filesystem::path resolved = std::filesystem::canonical(file, failed);
            std::string path = failed ? std::string(file) : resolved.string();
            // registerGroupTables plans the shell's connection around SQLite's faults over RTRIM
            // columns, which every CHAR column of the group tables is.
            if (!vexvtab::refuseHiddenTables(db, &error)) {
                error = path + ": " + error;
            } else if (auto tables = tablesFor(path, &error)) {
                if (vexvtab::registerGroupTables(db, tables, &error) == SQLITE_OK && listTables(db, &error)) {
                    return SQLITE_OK_LOAD_PERMANENTLY;
                }
                if (error.empty()) error = std::string("cannot set up the connection: ") + sqlite3_errmsg(db);
            }
        }
    } catch (...) {
        error = "out of storage";
    }
    *message = sqlite3_mprintf("vexsqlite: %s", vexhost::terminalSafe(error).c_str());
    return SQLITE_ERROR;
}
