// The group database: the SQLite connection that holds the hub's and the member nodes' tables, and the
// catalog of logical tables read from it.
//
// A logical table SCHEMA.TABLE is the SQLite table SCHEMA_TABLE (split at the first '_').  A table
// whose first column is AT_NODE is a member table: each row belongs to the node named there, and the
// column is not visible to statements.  MEMBER_NODE lists the nodes that answer AT clauses.
//
// Once loaded, the connection runs nothing but reads: an authorizer admits only SELECT, reading and
// functions, and statements that would write are refused before they run.  Not thread-safe by itself:
// callers hold the host mutex.
//
// A cursor's step runs within a budget of SQLite virtual-machine instructions (step()), so that a
// statement without an end (a recursive WITH that never stops) cannot hold the host mutex forever:
// when the budget runs out the step ends with SQLITE_INTERRUPT.
#ifndef VEX_HOST_DATASERVER_GROUP_DATABASE_H
#define VEX_HOST_DATASERVER_GROUP_DATABASE_H

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/dataserver/sql_dialect.h"

namespace vexhost {

// How a result column reaches a plug-in.
struct ResultColumn {
    enum class Kind {
        kChar,     // CHAR(n): n bytes, blank-padded, a longer value cut at n
        kInteger,  // INTEGER: 4 bytes, little-endian
        kFree,     // no declared type: integers as 4 bytes, anything else as its own bytes
    };
    Kind kind = Kind::kFree;
    int width = 0;  // kChar: n; kInteger: 4; kFree: 0 (decided per value)
};

// A statement of the data server's SQL after translation and checking.
struct CompiledStatement {
    std::string sql;                    // the SQLite statement
    bool hasNode = false;               // read at one node (AT)
    std::string node;                   // that node, bound to the statement's parameter
    std::vector<ResultColumn> columns;  // how each result column is delivered
};

// Owners of SQLite's objects: a statement is finalized and a connection closed on every path, also when
// an exception passes (storage running out while a statement is open), so that neither is left behind.
struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using OwnedStatement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;
struct ConnectionCloser {
    // sqlite3_close_v2: a statement still open keeps the connection until it is finalized.
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using OwnedConnection = std::unique_ptr<sqlite3, ConnectionCloser>;

// One cursor's own prepared statement, with the node bound to it at every rewind.
struct PreparedStatement {
    OwnedStatement stmt;
    std::string node;
    bool hasNode = false;
};

class GroupDatabase {
public:
    // The instructions one step may run.  The first step of a group query reads, sorts or joins the
    // rows of a table or two, a few dozen instructions per row; counting a million rows that a
    // recursive WITH makes takes some seventeen million.  Twenty million leave room for groups far
    // larger than real ones and still end a runaway statement within a fraction of a second.
    static constexpr int64_t kDefaultStepBudget = 20'000'000;

    static std::unique_ptr<GroupDatabase> openFile(const std::string& path, std::string* error);
    static std::unique_ptr<GroupDatabase> openScript(const std::string& script, std::string* error);
    GroupDatabase(const GroupDatabase&) = delete;
    GroupDatabase& operator=(const GroupDatabase&) = delete;

    const Catalog& catalog() const { return catalog_; }
    // Copies the whole database into the main database of `destination` (database_image.cpp).
    bool copyInto(sqlite3* destination, std::string* error) const;
    bool memberNodeExists(const std::string& node);

    // Translates and checks a statement of the data server's SQL.  0 and `*out` filled, or a host
    // status (kHostSqlError, kHostUnknownNode) and `*error`.
    int32_t compile(const std::string& text, CompiledStatement* out, std::string* error);
    // Prepares a compiled statement for one cursor; null and `*error` filled when SQLite refuses it.
    std::unique_ptr<PreparedStatement> prepare(const CompiledStatement& statement, std::string* error);
    // Rewinds a cursor's statement and binds its node again.
    static bool rewind(PreparedStatement& statement);
    // One sqlite3_step of a cursor within the step budget: SQLite's result, SQLITE_INTERRUPT when the
    // budget ran out (the statement must then be rewound before it runs again).
    int step(PreparedStatement& statement);
    // Changes the budget of every later step (instructions; counted in periods of a thousand).
    void setStepBudget(int64_t instructions) { stepBudget_ = instructions; }
    int64_t stepBudget() const { return stepBudget_; }

private:
    explicit GroupDatabase(OwnedConnection db) : db_(std::move(db)) {}
    bool finishOpening(std::string* error);
    bool loadCatalog(std::string* error);
    OwnedStatement prepareRaw(const std::string& sql, std::string* error);
    static int onProgress(void* self);

    OwnedConnection db_;
    Catalog catalog_;
    int64_t stepBudget_ = kDefaultStepBudget;
    int64_t stepWork_ = 0;   // instructions of the step under way
    bool stepping_ = false;  // only step() is budgeted; the host's own lookups are not
};

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_GROUP_DATABASE_H
