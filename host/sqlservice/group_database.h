// The group database: the SQLite connection that holds the hub's and the member nodes' tables, and the
// catalog of logical tables read from it.
//
// A logical table SCHEMA.TABLE is the SQLite table SCHEMA_TABLE (split at the first '_').  A table
// whose first column is AT_NODE is a member table: each row belongs to the node named there, and the
// column is not visible to statements.  MEMBER_NODE lists the nodes that answer AT clauses.
//
// A group database is opened read-only from a file, or built in memory from two scripts: the schema,
// which the host trusts, then the user's rows, which run under the rules of runRowScript (only INSERT
// into the schema's tables).  Either way the connection is hardened first (connection_guard.h), and the
// same checks of its schema follow; a file's schema must also be the build's, with nothing in it that
// the connection would run (checkGroupFile, group_schema.h).  Once loaded, the connection runs nothing
// but reads: an authorizer admits only SELECT, reading and functions, and statements that would write
// are refused before they run.  Not thread-safe by itself: callers hold the lock of the connection.
//
// Every piece of work a statement does (its compile, its prepare, each step of its cursor) has a
// deadline (StatementClock): a statement without an end, or one whose single step would run for
// minutes, ends with its reason instead of holding the connection.
#ifndef VEX_HOST_SQLSERVICE_GROUP_DATABASE_H
#define VEX_HOST_SQLSERVICE_GROUP_DATABASE_H

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/common/status.h"
#include "host/sqlservice/column_delivery.h"
#include "host/sqlservice/shape_cache.h"
#include "host/sqlservice/sql_dialect.h"
#include "host/sqlservice/sqlite_owners.h"
#include "host/sqlservice/statement_clock.h"
#include "host/sqlservice/statement_shape.h"

namespace vexhost {

// A statement shape (statement_shape.h) translated and prepared once on the connection.  Its prepared
// statement is lent to one cursor at a time; a second cursor of the shape open at once prepares its own.
struct CompiledShape {
    std::string key;                    // StatementShape::key
    std::string sql;                    // the SQLite statement: the node as ?1, compared literals from ?2
    bool hasNode = false;               // read at one node (AT)
    int boundLiterals = 0;              // parameters from ?2 on
    std::vector<ResultColumn> columns;  // how each result column is delivered
    OwnedStatement stmt;                // prepared once
    bool lent = false;                  // a cursor holds stmt
    uint64_t lastUse = 0;               // for the cache's choice of what to drop (ShapeCache)
};

// A statement of the data server's SQL after translation and checking.
struct CompiledStatement {
    std::string sql;                       // the SQLite statement
    bool hasNode = false;                  // read at one node (AT)
    std::string node;                      // that node, bound to ?1
    std::vector<std::string> values;       // the compared literals, bound from ?2 on
    std::vector<ResultColumn> columns;     // how each result column is delivered
    std::shared_ptr<CompiledShape> shape;  // the shape it was compiled as, null when it is not cached
};

// A cursor's statement: its own, finalized with it, or the prepared statement of its shape, lent for
// as long as the cursor lives and handed back reset, its bindings cleared.
class CursorStatement {
public:
    CursorStatement() = default;
    explicit CursorStatement(OwnedStatement own) : own_(std::move(own)) {}
    explicit CursorStatement(std::shared_ptr<CompiledShape> shape);
    ~CursorStatement();
    CursorStatement(CursorStatement&& other) noexcept = default;
    CursorStatement& operator=(CursorStatement&& other) noexcept;
    CursorStatement(const CursorStatement&) = delete;
    CursorStatement& operator=(const CursorStatement&) = delete;

    sqlite3_stmt* get() const { return lent_ != nullptr ? lent_->stmt.get() : own_.get(); }
    bool operator==(std::nullptr_t) const { return get() == nullptr; }

private:
    void giveBack() noexcept;
    OwnedStatement own_;
    std::shared_ptr<CompiledShape> lent_;
};

// One cursor's prepared statement, with the node and the compared literals bound to it at every
// rewind.  The bound values are this record's own strings: it stays where it was made while it lives.
struct PreparedStatement {
    CursorStatement stmt;
    std::string node;
    bool hasNode = false;
    std::vector<std::string> values;
};

// How a group database is opened.
struct GroupDatabaseOptions {
    // The deadline of each piece of a statement's work (compile, prepare, each step), the statements of
    // the rows script's too, and of every later one until setDeadline.  Long enough for any statement of
    // a real group; short enough that a statement without an end gives the connection back.
    std::chrono::milliseconds deadline = StatementClock::kDefaultDeadline;
    // Each value of the rows script checked against its field as it is inserted (row_checks.h): on for
    // a user's rows, which the tools load; off for rows a test or benchmark writes itself, which need
    // not pay for it.
    bool checkValues = false;
    // Statements of a shape compiled before reuse its translation and prepared statement: a pass sends
    // the same shape once per member.  Off only to compare with the cache (its tests, its benchmark).
    bool shapeCache = true;
    // The names of the tables that the layers above provide beside the file's own (the plug-in tables):
    // a file that defines an object under one of them is refused, as it would hide that table.
    std::vector<std::string> providedNames = {};
};

class GroupDatabase {
public:
    // Opens a file read-only, refused unless its schema passes checkGroupFile (group_schema.h).
    static std::unique_ptr<GroupDatabase> openFile(const std::string& path, std::string* error,
                                                   const GroupDatabaseOptions& options = {});
    // Runs `schema` as it stands, then `rows` as runRowScript does.  Null and `*status` when either
    // fails: kSchema with SQLite's message ("schema: ..."), or kRows with the loader's ("line 3: ...").
    static std::unique_ptr<GroupDatabase> openScript(const std::string& schema, const std::string& rows, Status* status,
                                                     const GroupDatabaseOptions& options = {});
    GroupDatabase(const GroupDatabase&) = delete;
    GroupDatabase& operator=(const GroupDatabase&) = delete;

    const Catalog& catalog() const { return catalog_; }
    // Copies the whole database into the main database of `destination` (database_image.cpp).
    bool copyInto(sqlite3* destination, std::string* error) const;
    bool memberNodeExists(const std::string& node);
    // The rows of MEMBER_ENDPOINT (NODE without trailing blanks, ADDRESS), empty when the database has no
    // such table: the nodes whose agents answer for them over the network.
    std::vector<std::pair<std::string, std::string>> memberEndpoints(std::string* error);
    // The rows of `sql`, a statement of the host's own run on the tables as they are stored (neither
    // translated nor timed), each column as its text (NULL as empty).  Empty and `*error` when SQLite
    // refuses it.
    std::vector<std::vector<std::string>> hostRows(const std::string& sql, std::string* error);
    // What the SQL function kNodeOnlineFunction(node) answers, for a database whose MEMBER_ENDPOINT names
    // agents (Catalog::nodeHealth): 1 unless `check` is false for the node (without trailing blanks);
    // without a check, 1.  Called with the connection's lock held, while a statement steps.
    void setOnlineCheck(std::function<bool(const std::string& node)> check) { onlineCheck_ = std::move(check); }
    static constexpr const char* kNodeOnlineFunction = "vex_node_online";
    // How hub tables are read (Catalog::tableReader), for every statement compiled after it.
    void setTableReader(std::function<std::string(const Catalog&, const CatalogTable&)> reader);

    // Translates and checks a statement of the data server's SQL.  0 and `*out` filled, or a host
    // status (kHostSqlError, kHostUnknownNode) and `*error`.  A statement of a shape compiled before is
    // not translated or prepared again: only what depends on its own values is checked (its AT node).
    int32_t compile(const std::string& text, CompiledStatement* out, std::string* error);
    // Prepares a compiled statement for one cursor (or lends it its shape's); null and `*error` filled
    // when SQLite refuses it.
    std::unique_ptr<PreparedStatement> prepare(const CompiledStatement& statement, std::string* error);
    // Rewinds a cursor's statement and binds its node and compared literals again.
    static bool rewind(PreparedStatement& statement);

    // The shapes compiled and kept (at most kShapeCacheCapacity).  Without the cache every statement is
    // translated with its literals as written and prepared for itself.
    std::size_t cachedShapes() const { return shapes_.size(); }
    // Shapes whose key and literals together are longer are compiled as written, each time.
    static constexpr std::size_t kMaxShapeBytes = 8192;
    static constexpr std::size_t kShapeCacheCapacity = 32;
    // Texts of cached shapes remembered with their values, so that a text sent again (every member
    // statement, pass after pass) is not tokenized again; emptied when it would hold more.
    static constexpr std::size_t kRememberedTexts = 256;
    // One sqlite3_step of a cursor within the deadline: SQLite's result, or SQLITE_INTERRUPT when the step
    // was stopped at its deadline (the statement must then be rewound before it runs again).
    int step(PreparedStatement& statement);
    // The deadline of every later piece of work (StatementClock::kDefaultDeadline at first).
    void setDeadline(std::chrono::milliseconds deadline) { clock_->setDeadline(deadline); }
    std::chrono::milliseconds deadline() const { return clock_->deadline(); }
    // Why a piece of work was stopped: "statement stopped: it ran more than N ms".
    std::string stopReason() const { return "statement " + clock_->stopReason(); }

private:
    explicit GroupDatabase(OwnedConnection db)
        : db_(std::move(db)), clock_(std::make_unique<StatementClock>(db_.get())) {}
    static std::unique_ptr<GroupDatabase> open(const char* name, int flags, std::string* error);
    // The catalog read (readCatalog), then the connection shut to all but reading (lockDown).
    bool finishOpening(std::string* error);
    bool readCatalog(std::string* error);
    void lockDown();
    bool loadCatalog(std::string* error);
    bool markHealthChecked(std::string* error);
    OwnedStatement prepareRaw(const std::string& sql, std::string* error);
    OwnedStatement prepareTimed(const std::string& sql, std::string* error);
    int32_t compileWritten(std::vector<Token> tokens, CompiledStatement* out, std::string* error);
    int32_t compileShape(const std::vector<Token>& tokens, const StatementShape& shape,
                         std::shared_ptr<CompiledShape>* compiled, std::string* error);
    // Prepares a translation and checks what SQLite made of it: reads only, has exactly the parameters
    // `parameters`; fills `columns`.
    int32_t prepareChecked(const std::string& sql, int parameters, OwnedStatement* stmt,
                           std::vector<ResultColumn>* columns, std::string* error);
    bool unknownNode(const std::string& node, std::string* error);

    OwnedConnection db_;
    std::unique_ptr<StatementClock> clock_;  // declared after db_: it goes before the connection closes
    Catalog catalog_;
    ShapeCache<CompiledShape> shapes_{kShapeCacheCapacity};
    // A text compiled through the shape cache: its shape and the values taken out of it.  The same
    // text always tokenizes to the same shape and values, so only the shape's place in the cache (it
    // may have been pushed out) and the AT node are looked at again when it comes back.  The shape is
    // not kept alive by this record.
    struct RememberedText {
        std::weak_ptr<CompiledShape> shape;
        std::string node;
        std::vector<std::string> values;
    };
    std::unordered_map<std::string, RememberedText> texts_;
    bool shapeCacheOn_ = true;
    std::function<bool(const std::string&)> onlineCheck_;
    OwnedStatement nodeLookup_;  // the MEMBER_NODE lookup, prepared at its first use
    // Nodes the lookup found, as of the database's data version `knownNodesVersion_` (memberNodeExists).
    std::unordered_set<std::string> knownNodes_;
    unsigned int knownNodesVersion_ = 0;
};

}  // namespace vexhost

#endif  // VEX_HOST_SQLSERVICE_GROUP_DATABASE_H
