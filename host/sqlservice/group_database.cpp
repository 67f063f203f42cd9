// The group database: opening it and reading its catalog (its statements: statement_compile.cpp).
#include "host/sqlservice/group_database.h"

#include <algorithm>

#include "host/sqlservice/connection_guard.h"
#include "host/sqlservice/group_schema.h"
#include "host/sqlservice/row_checks.h"
#include "host/sqlservice/script_loader.h"

namespace vexhost {
namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && asciiUpper(text.substr(0, prefix.size())) == asciiUpper(prefix);
}

std::string columnText(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

// Once the database is loaded, statements may only read.  Anything else (writes, schema changes,
// ATTACH, PRAGMA, transactions) is refused while it is prepared.  Reading SQLite's own tables
// (sqlite_master, sqlite_schema, sqlite_temp_master, ...) is refused too, whatever the translation let
// through, and so are the functions that reach outside the database (isForbiddenFunction).
int readOnlyAuthorizer(void* /*context*/, int action, const char* first, const char* second, const char* /*database*/,
                       const char* /*trigger*/) {
    switch (action) {
        case SQLITE_READ:  // first: the table
            return first != nullptr && startsWithNoCase(first, "sqlite_") ? SQLITE_DENY : SQLITE_OK;
        case SQLITE_FUNCTION:  // second: the function
            return isForbiddenFunction(second) ? SQLITE_DENY : SQLITE_OK;
        case SQLITE_SELECT:
        case SQLITE_RECURSIVE:
            return SQLITE_OK;
        default:
            return SQLITE_DENY;
    }
}

}  // namespace

// A new connection, hardened before anything runs on it.
std::unique_ptr<GroupDatabase> GroupDatabase::open(const char* name, int flags, std::string* error) {
    sqlite3* raw = nullptr;
    // Every use of the connection is under its callers' lock, so SQLite need not take a mutex of its
    // own at each call (a fetch makes a few dozen, one per column value).  The one call from another
    // thread, the watchdog's sqlite3_interrupt, takes none in any mode.
    int rc = sqlite3_open_v2(name, &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    OwnedConnection db(raw);  // SQLite may hand out a connection even when the open fails
    if (rc != SQLITE_OK) {
        *error =
            std::string("cannot open ") + name + ": " + (db != nullptr ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc));
        return nullptr;
    }
    if (!hardenConnection(db.get(), error)) return nullptr;
    return std::unique_ptr<GroupDatabase>(new GroupDatabase(std::move(db)));
}

std::unique_ptr<GroupDatabase> GroupDatabase::openFile(const std::string& path, std::string* error,
                                                       const GroupDatabaseOptions& options) {
    std::unique_ptr<GroupDatabase> database = open(path.c_str(), SQLITE_OPEN_READONLY, error);
    if (database == nullptr) return nullptr;
    database->setDeadline(options.deadline);
    database->shapeCacheOn_ = options.shapeCache;
    // The checks and the catalog are read in one read transaction: each statement outside one would
    // take and drop the file's lock and look for a hot journal again, a few system calls each.
    sqlite3* db = database->db_.get();
    bool read = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!read) *error = std::string("cannot read the schema: ") + sqlite3_errmsg(db);
    read = read && checkGroupFile(db, options.providedNames, error) && database->readCatalog(error);
    if (read && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        *error = std::string("cannot read the schema: ") + sqlite3_errmsg(db);
        read = false;
    }
    if (!read) {
        *error = path + ": " + *error;
        return nullptr;
    }
    database->lockDown();
    return database;
}

std::unique_ptr<GroupDatabase> GroupDatabase::openScript(const std::string& schema, const std::string& rows,
                                                         Status* status, const GroupDatabaseOptions& options) {
    std::string error;
    auto fail = [&](StatusCode code, std::string message) {
        *status = Status(code, std::move(message));
        return nullptr;
    };
    std::unique_ptr<GroupDatabase> database = open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &error);
    if (database == nullptr) return fail(StatusCode::kOther, error);
    sqlite3* connection = database->db_.get();
    database->setDeadline(options.deadline);
    database->shapeCacheOn_ = options.shapeCache;
    // SQLite reads the script up to its first NUL byte: whatever follows would be dropped unseen.
    if (std::size_t nul = schema.find('\0'); nul != std::string::npos) {
        return fail(StatusCode::kSchema, "schema holds a NUL byte at offset " + std::to_string(nul));
    }
    char* message = nullptr;
    if (sqlite3_exec(connection, schema.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        error = std::string("schema: ") + (message != nullptr ? message : sqlite3_errmsg(connection));
        sqlite3_free(message);
        return fail(StatusCode::kSchema, error);
    }
    if (options.checkValues && !installRowChecks(connection, &error)) return fail(StatusCode::kOther, error);
    if (!runRowScript(connection, rows, *database->clock_, &error)) return fail(StatusCode::kRows, error);
    if (options.checkValues) removeRowChecks(connection);
    if (!database->finishOpening(&error)) return fail(StatusCode::kOther, error);
    return database;
}

bool GroupDatabase::finishOpening(std::string* error) {
    if (!readCatalog(error)) return false;
    lockDown();
    return true;
}

bool GroupDatabase::readCatalog(std::string* error) {
    // LIKE compares letter case as the data server does; without this SQLite folds ASCII case.
    if (sqlite3_exec(db_.get(), "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr) != SQLITE_OK) {
        *error = sqlite3_errmsg(db_.get());
        return false;
    }
    if (!loadCatalog(error)) return false;
    return markHealthChecked(error);
}

void GroupDatabase::lockDown() {
    // "..." is a quoted identifier in the dialect; SQLite would otherwise take one that names no column
    // for a string literal and accept a statement that names an unknown column.
    sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_set_authorizer(db_.get(), readOnlyAuthorizer, nullptr);
}

int GroupDatabase::step(PreparedStatement& statement) {
    StatementClock::Piece piece(*clock_);
    int rc = sqlite3_step(statement.stmt.get());
    return piece.end() ? SQLITE_INTERRUPT : rc;
}

bool GroupDatabase::loadCatalog(std::string* error) {
    // Every name of the schema is one statements may not use directly: a view or a trigger can read a
    // member table without AT as well as the table itself.  Only tables become logical tables.
    std::vector<std::string> names;
    {
        OwnedStatement list = prepareRaw("SELECT name, type FROM sqlite_master ORDER BY name", error);
        if (list == nullptr) return false;
        while (sqlite3_step(list.get()) == SQLITE_ROW) {
            std::string name = columnText(list.get(), 0);
            catalog_.internalNames.push_back(asciiUpper(name));
            if (columnText(list.get(), 1) == "table") names.push_back(std::move(name));
        }
    }
    bool haveMemberNodes = false;
    for (const std::string& name : names) {
        std::string upperName = asciiUpper(name);
        if (upperName == "MEMBER_NODE") {
            haveMemberNodes = true;
            continue;
        }
        if (upperName == "MEMBER_ENDPOINT") continue;  // the hub's own: where agents listen
        std::size_t split = name.find('_');
        if (upperName.starts_with("SQLITE_") || split == std::string::npos || split == 0 || split + 1 == name.size()) {
            continue;  // not a logical table
        }
        CatalogTable table;
        table.schema = asciiUpper(name.substr(0, split));
        table.name = asciiUpper(name.substr(split + 1));
        table.sqliteName = name;
        OwnedStatement info = prepareRaw("PRAGMA table_info(" + quoteIdentifier(name) + ")", error);
        if (info == nullptr) return false;
        bool first = true;
        while (sqlite3_step(info.get()) == SQLITE_ROW) {
            std::string column = columnText(info.get(), 1);
            if (first && asciiUpper(column) == "AT_NODE") {
                table.member = true;
            } else {
                table.visibleColumns.push_back(column);
            }
            first = false;
        }
        catalog_.tables.push_back(std::move(table));
    }
    if (!haveMemberNodes) {
        *error = "not a group database: it has no MEMBER_NODE table";
        return false;
    }
    return true;
}

OwnedStatement GroupDatabase::prepareRaw(const std::string& sql, std::string* error) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_.get(), sql.c_str(), static_cast<int>(sql.size()), &raw, &tail);
    OwnedStatement stmt(raw);
    if (rc != SQLITE_OK) {
        *error = sqlite3_errmsg(db_.get());
        return nullptr;
    }
    if (stmt == nullptr) {
        *error = "empty statement";
        return nullptr;
    }
    for (const char* p = tail; p != nullptr && *p != '\0'; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != '\f' && *p != '\v') {
            *error = "more than one statement";
            return nullptr;
        }
    }
    return stmt;
}

// A statement of the user's prepared within the deadline: SQLite parses and plans it in one call,
// which only the watchdog can stop.
OwnedStatement GroupDatabase::prepareTimed(const std::string& sql, std::string* error) {
    StatementClock::Piece piece(*clock_);
    OwnedStatement stmt = prepareRaw(sql, error);
    if (piece.end()) {
        *error = stopReason();
        return nullptr;
    }
    return stmt;
}

// The backup interface copies pages, past the read-only authorizer of the connection, which would
// refuse the reading of SQLite's own tables that serializing needs.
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

std::vector<std::pair<std::string, std::string>> GroupDatabase::memberEndpoints(std::string* error) {
    std::vector<std::pair<std::string, std::string>> out;
    bool present = std::find(catalog_.internalNames.begin(), catalog_.internalNames.end(), "MEMBER_ENDPOINT") !=
                   catalog_.internalNames.end();
    if (!present) return out;
    OwnedStatement list = prepareRaw("SELECT NODE, ADDRESS FROM MEMBER_ENDPOINT ORDER BY NODE", error);
    if (list == nullptr) return out;
    while (sqlite3_step(list.get()) == SQLITE_ROW) {
        out.emplace_back(withoutTrailingBlanks(columnText(list.get(), 0)), columnText(list.get(), 1));
    }
    return out;
}

std::vector<std::vector<std::string>> GroupDatabase::hostRows(const std::string& sql, std::string* error) {
    std::vector<std::vector<std::string>> out;
    OwnedStatement list = prepareRaw(sql, error);
    if (list == nullptr) return out;
    const int columns = sqlite3_column_count(list.get());
    while (sqlite3_step(list.get()) == SQLITE_ROW) {
        std::vector<std::string>& row = out.emplace_back();
        for (int i = 0; i < columns; ++i) row.push_back(columnText(list.get(), i));
    }
    return out;
}

void GroupDatabase::setTableReader(std::function<std::string(const Catalog&, const CatalogTable&)> reader) {
    catalog_.tableReader = std::move(reader);
    // What was compiled before read the tables the other way.
    shapes_.clear();
    texts_.clear();
}

// vex_node_online asks the online check (setOnlineCheck) about a node; without one every node is
// online.  The function is the connection's own and reads nothing of the database.
bool GroupDatabase::markHealthChecked(std::string* error) {
    auto online = [](sqlite3_context* context, int /*count*/, sqlite3_value** values) {
        auto* self = static_cast<GroupDatabase*>(sqlite3_user_data(context));
        const unsigned char* text = sqlite3_value_text(values[0]);
        const std::string node(
            withoutTrailingBlanks(text == nullptr ? std::string_view() : reinterpret_cast<const char*>(text)));
        bool up = true;
        try {
            up = self->onlineCheck_ == nullptr || self->onlineCheck_(node);
        } catch (...) {
            up = false;  // a check that cannot be made does not make a node online
        }
        sqlite3_result_int(context, up ? 1 : 0);
    };
    if (sqlite3_create_function(db_.get(), kNodeOnlineFunction, 1, SQLITE_UTF8, this, online, nullptr, nullptr) !=
        SQLITE_OK) {
        *error = sqlite3_errmsg(db_.get());
        return false;
    }
    if (std::find(catalog_.internalNames.begin(), catalog_.internalNames.end(), "MEMBER_ENDPOINT") ==
        catalog_.internalNames.end()) {
        return true;
    }
    OwnedStatement any = prepareRaw("SELECT 1 FROM MEMBER_ENDPOINT LIMIT 1", error);
    if (any == nullptr) return false;
    catalog_.nodeHealth = sqlite3_step(any.get()) == SQLITE_ROW;
    return true;
}

}  // namespace vexhost
