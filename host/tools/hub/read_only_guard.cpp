// The read-only authorizer and the hardening of the query tool's connection (read_only_guard.h).
#include "host/tools/hub/read_only_guard.h"

#include <algorithm>
#include <cstring>

#include "host/sqlservice/connection_guard.h"

namespace vextools {
namespace {

int readOnlyAuthorizer(void* /*context*/, int action, const char* first, const char* second, const char* database,
                       const char* /*trigger*/) {
    return readOnlyVerdict(action, first, second, database);
}

bool names(const char* given, const char* name) {
    return given != nullptr && std::strcmp(given, name) == 0;
}

// The pragmas that only describe the database and the connection, as a user of a query tool asks for
// them (PRAGMA table_info(VEXGBPPL), or pragma_table_info('VEXGBPPL') in a SELECT): none of them can
// set anything, whatever its argument.
bool describesOnly(const char* pragma) {
    static const char* const kDescribing[] = {
        "collation_list", "compile_options", "database_list", "foreign_key_list", "function_list",
        "index_info",     "index_list",      "index_xinfo",   "module_list",      "pragma_list",
        "table_info",     "table_list",      "table_xinfo",
    };
    return pragma != nullptr &&
           std::ranges::any_of(kDescribing, [pragma](const char* name) { return sqlite3_stricmp(pragma, name) == 0; });
}

}  // namespace

int readOnlyVerdict(int action, const char* first, const char* second, const char* database) {
    switch (action) {
        case SQLITE_SELECT:
        case SQLITE_RECURSIVE:
        case SQLITE_READ:
            return SQLITE_OK;
        case SQLITE_FUNCTION:
            return vexhost::isForbiddenFunction(second) ? SQLITE_DENY : SQLITE_OK;
        case SQLITE_PRAGMA:
            return describesOnly(first) ? SQLITE_OK : SQLITE_DENY;
        case SQLITE_UPDATE:
            // A virtual table declares its columns (a group table or json_each, when a statement first
            // names it) through a CREATE TABLE that SQLite compiles, with its UPDATE of main's schema
            // table, and never runs.  A statement's own UPDATE of that table is refused by SQLite before
            // the authorizer is asked, and every other schema change is refused here before SQLite comes
            // to that UPDATE.
            return names(first, "sqlite_master") && names(database, "main") ? SQLITE_OK : SQLITE_DENY;
        default:
            return SQLITE_DENY;
    }
}

bool guardToolConnection(sqlite3* db, std::string* error) {
    if (!vexhost::hardenConnection(db, error)) return false;
    if (sqlite3_set_authorizer(db, readOnlyAuthorizer, nullptr) != SQLITE_OK) {
        *error = std::string("cannot install the read-only authorizer: ") + sqlite3_errmsg(db);
        return false;
    }
    return true;
}

}  // namespace vextools
