// A copy of a server's group database, for a host that wants the same tables on a connection of its
// own: a database built from a script lives only in the server's memory.
#ifndef VEX_HOST_DATASERVER_DATABASE_IMAGE_H
#define VEX_HOST_DATASERVER_DATABASE_IMAGE_H

#include <string>

#include "host/dataserver/data_server.h"

namespace vexhost {

// The bytes of the server's database as a database file holds them (for sqlite3_deserialize); empty
// when SQLite cannot serialize it.
std::string databaseImage(DataServer& server);

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_DATABASE_IMAGE_H
