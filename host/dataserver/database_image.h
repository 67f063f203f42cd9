// A copy of a server's group database, for a host that wants the same tables on a connection of its
// own: a database built from a script lives only in the server's memory.
#ifndef VEX_HOST_DATASERVER_DATABASE_IMAGE_H
#define VEX_HOST_DATASERVER_DATABASE_IMAGE_H

#include <sqlite3.h>

#include <string>

#include "host/dataserver/data_server.h"

namespace vexhost {

// Copies the server's database, page by page, into the main database of `destination` (a connection
// of the caller's, which it replaces).  False and `*error` when SQLite cannot.
bool copyDatabase(DataServer& server, sqlite3* destination, std::string* error);

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_DATABASE_IMAGE_H
