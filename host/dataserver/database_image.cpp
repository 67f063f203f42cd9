// Copying the group database under the server's lock.
#include "host/dataserver/database_image.h"

#include <sqlite3.h>

#include "host/dataserver/server_state.h"

namespace vexhost {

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
