// The owners of SQLite's objects, for the whole host and its tools: a statement is finalized and a
// connection closed on every path, also when an exception passes (storage running out while a
// statement is open), so that neither is left behind.
#ifndef VEX_HOST_SQLSERVICE_SQLITE_OWNERS_H
#define VEX_HOST_SQLSERVICE_SQLITE_OWNERS_H

#include <sqlite3.h>

#include <memory>

namespace vexhost {

struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using OwnedStatement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

struct ConnectionCloser {
    // sqlite3_close_v2: a statement still open keeps the connection until it is finalized.
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using OwnedConnection = std::unique_ptr<sqlite3, ConnectionCloser>;

}  // namespace vexhost

#endif  // VEX_HOST_SQLSERVICE_SQLITE_OWNERS_H
