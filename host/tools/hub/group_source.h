// The group database the query tool runs on: a data server for the plug-ins' own statements and a
// SQLite connection of the tool's own for the user's SQL, both on the same data.
//
// A file is a database when it begins with SQLite's header, whatever its name; anything else is a
// script of INSERTs, loaded into memory after the group schema this build's plug-ins read (group_schema.h) (the tool's
// connection then gets a copy of the server's database).  Both connections only read: the tool's is guarded as
// read_only_guard.h says.  A database in WAL mode is refused, as opening it would write its -wal and -shm files beside
// it, and so is one that defines an object under the name of a table the tool provides (hidden_tables.h).
#ifndef VEX_HOST_TOOLS_GROUP_SOURCE_H
#define VEX_HOST_TOOLS_GROUP_SOURCE_H

#include <sqlite3.h>

#include <memory>
#include <string>

#include "host/dataserver/data_server.h"
#include "host/sqlservice/sqlite_owners.h"

namespace vextools {

struct GroupSource {
    std::shared_ptr<vexhost::DataServer> server;
    vexhost::OwnedConnection connection;
};

// Opens the group database at `path`; a script holds rows only, loaded after the build's schema and
// checked as vexmkdb checks them.  False and `*error` (one line, naming the file and why, "rows.sql,
// line 3: ...") when it cannot be opened.
bool openGroupSource(const std::string& path, GroupSource* source, std::string* error);

// Whether the file at `path` begins as a SQLite database does (else openGroupSource reads it as a script).
bool isDatabaseFile(const std::string& path);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_GROUP_SOURCE_H
