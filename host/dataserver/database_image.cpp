// Copying the group database.  The backup interface copies pages, past the read-only authorizer of the
// server's connection, which would refuse the reading of SQLite's own tables that serializing needs.
#include "host/dataserver/database_image.h"

#include <sqlite3.h>

#include "host/dataserver/server_state.h"

namespace vexhost {

bool GroupDatabase::copyInto(sqlite3* destination, std::string* error) const {
    sqlite3_backup* backup = sqlite3_backup_init(destination, "main", db_.get(), "main");
    if (backup == nullptr) {
        *error = sqlite3_errmsg(destination);
        return false;
    }
    int rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        *error = sqlite3_errstr(rc);
        return false;
    }
    return true;
}

bool copyDatabase(DataServer& server, sqlite3* destination, std::string* error) {
    // The destination's own mutex first, then the server's lock: the order of a query on the destination
    // that scans a plug-in table (the connection's statement, then the server's operations), so that the
    // two can never wait on each other.  SQLite's connection mutex is recursive.
    sqlite3_mutex* connection = sqlite3_db_mutex(destination);
    sqlite3_mutex_enter(connection);
    bool copied = false;
    {
        std::lock_guard lock(server.state_->mutex);
        copied = server.state_->db->copyInto(destination, error);
    }
    sqlite3_mutex_leave(connection);
    return copied;
}

}  // namespace vexhost
