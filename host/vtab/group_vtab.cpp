// The virtual-table module of the group tables (see group_vtab.h).
#include "host/vtab/group_vtab.h"

#include <cstring>
#include <new>
#include <optional>

#include "host/sqlservice/statement_watch.h"
#include "host/vtab/sqlite_api.h"

namespace vexvtab {
namespace {

constexpr int32_t kEndOfRows = 62;

// What each module's xConnect receives: the tables and the one this module serves.
struct ModuleData {
    std::shared_ptr<GroupTables> tables;
    const GroupTable* table;
};

struct Table : sqlite3_vtab {
    std::shared_ptr<GroupTables> tables;
    const GroupTable* table = nullptr;
    int originColumn = -1;  // the columns whose equality constraints the plug-in is given
    int idnameColumn = -1;
};

// One scan: one request at a time on the table's plug-in.
struct Cursor : sqlite3_vtab_cursor {
    std::unique_ptr<vexhost::HostRequest> request;  // the request under way, or null
    bool live = false;                              // started and not yet terminated
    bool atEnd = true;                              // no current row
    std::string row;                                // the row put by the last process call
    sqlite3_int64 rowid = 0;
    RequestSummary summary;
    int membersAsked = 0;  // progress of the request's collection
    int members = 0;
};

Table& tableOf(sqlite3_vtab_cursor* cursor) {
    return *static_cast<Table*>(cursor->pVtab);
}
Cursor& cursorOf(sqlite3_vtab_cursor* cursor) {
    return *static_cast<Cursor*>(cursor);
}

void setError(sqlite3_vtab* vtab, const std::string& message) {
    sqlite3_free(vtab->zErrMsg);
    vtab->zErrMsg = sqlite3_mprintf("%s", message.c_str());
}

int columnIndex(const vexhost::TableLayout& layout, const char* name) {
    const vexhost::RowColumn* column = vexhost::findColumn(layout, name);
    return column == nullptr ? -1 : static_cast<int>(column - layout.columns.data());
}

std::string createStatement(const vexhost::TableLayout& layout) {
    std::string sql = "CREATE TABLE x(";
    for (std::size_t i = 0; i < layout.columns.size(); ++i) {
        const vexhost::RowColumn& column = layout.columns[i];
        if (i > 0) sql += ", ";
        sql += column.name;
        sql += column.kind == vexhost::RowColumn::Kind::kChar
                   ? " CHAR(" + std::to_string(column.width) + ") COLLATE RTRIM"
                   : std::string(" INTEGER");
    }
    return sql + ")";
}

// ---- Requests.

// The failure that ends a request, as the scan's error message.
std::string failureMessage(const char* table, const vexhost::StatementFailure& failure) {
    std::string what = failure.node.empty() ? std::string("the hub statement") : "member " + failure.node;
    return std::string(table) + ": " + what + " failed: " + failure.reason + " (status " +
           std::to_string(failure.status) + ")";
}

// Calls one handler of the cursor's request with a watch on the host's SQL service: the members asked
// reach the progress callback, and a failed statement becomes `*failure`.
template <typename Call>
int32_t callWatched(Cursor& cursor, const GroupTables& tables, Call call,
                    std::optional<vexhost::StatementFailure>* failure) {
    vexhost::StatementWatch watch;
    watch.onFetched = [&](const std::string& node) {
        if (node.empty()) ++cursor.members;  // a row of the node list
    };
    watch.onPlanned = [&](const std::string& node) {
        if (node.empty()) return;
        ++cursor.membersAsked;
        if (tables.onMemberAsked) tables.onMemberAsked(cursor.summary.table, node, cursor.membersAsked, cursor.members);
    };
    int32_t status = call();
    if (!watch.failures().empty() && !failure->has_value()) *failure = watch.failures().front();
    return status;
}

// Ends the request, if one is under way, and reports it.  The terminate status, when asked for.
void endRequest(Cursor& cursor, Table& table, int32_t* terminateStatus = nullptr) {
    if (!cursor.live) return;
    cursor.live = false;
    std::optional<vexhost::StatementFailure> ignored;
    const vexhost::Plugin& plugin = *table.table->plugin;
    cursor.summary.terminateStatus = callWatched(
        cursor, *table.tables, [&] { return plugin.terminate(*cursor.request); }, &ignored);
    cursor.summary.rowsPut = cursor.request->rowCount();
    if (terminateStatus != nullptr) *terminateStatus = cursor.summary.terminateStatus;
    if (table.tables->onRequestEnd) table.tables->onRequestEnd(cursor.summary);
}

// The next row of the request: SQLITE_OK with a row or at the end, or an error that has ended it.
int advance(Cursor& cursor, Table& table) {
    const char* name = table.table->layout->table;
    const vexhost::Plugin& plugin = *table.table->plugin;
    std::optional<vexhost::StatementFailure> failure;
    std::size_t before = cursor.request->rowCount();
    int32_t status = callWatched(
        cursor, *table.tables, [&] { return plugin.process(*cursor.request); }, &failure);
    ++cursor.summary.processCalls;
    cursor.summary.lastProcess = status;

    std::string error;
    if (failure) {
        error = failureMessage(name, *failure);
    } else if (status == 0) {
        std::vector<std::string> put = cursor.request->rowCopies(before);
        if (put.size() == 1 && !put.front().empty()) {
            cursor.row = std::move(put.front());
            cursor.atEnd = false;
            ++cursor.rowid;
            return SQLITE_OK;
        }
        error = std::string(name) + ": process request answered 0 with " + std::to_string(put.size()) + " rows put" +
                (put.size() == 1 ? " (a null row)" : "");
    } else if (status != kEndOfRows) {
        error = std::string(name) + ": process request answered " + std::to_string(status) + ": " +
                handlerStatusText(status);
    }
    cursor.atEnd = true;
    int32_t terminated = 0;
    endRequest(cursor, table, &terminated);
    if (error.empty() && terminated != 0) {
        error = std::string(name) + ": terminate request answered " + std::to_string(terminated) + ": " +
                handlerStatusText(terminated);
    }
    if (error.empty()) return SQLITE_OK;
    setError(&table, error);
    return SQLITE_ERROR;
}

// ---- The module's methods.  None lets an exception out into SQLite.

int connectTable(sqlite3* db, void* aux, int /*argc*/, const char* const* /*argv*/, sqlite3_vtab** out,
                 char** error) try {
    auto* data = static_cast<ModuleData*>(aux);
    const vexhost::TableLayout& layout = *data->table->layout;
    int rc = sqlite3_declare_vtab(db, createStatement(layout).c_str());
    if (rc != SQLITE_OK) {
        *error = sqlite3_mprintf("%s: cannot declare the table: %s", layout.table, sqlite3_errmsg(db));
        return rc;
    }
    auto* table = new Table();
    table->tables = data->tables;
    table->table = data->table;
    table->originColumn = columnIndex(layout, "ORIGINNODE");
    table->idnameColumn = columnIndex(layout, "IDNAME");
    *out = table;
    return SQLITE_OK;
} catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
} catch (...) {
    return SQLITE_ERROR;
}

int disconnectTable(sqlite3_vtab* vtab) {
    delete static_cast<Table*>(vtab);
    return SQLITE_OK;
}

// Hands the plug-in at most one equality constraint on ORIGINNODE and one on IDNAME.  The encoding
// for xFilter: bit 0 of idxNum set when argv holds an ORIGINNODE value, bit 1 when it holds an IDNAME
// value, in that order.  A constraint is handed over only when it compares as the plug-in does (the
// column's own RTRIM collation, or BINARY, whose matches RTRIM finds too): under NOCASE, say, the
// plug-in would drop rows that the constraint admits.
int bestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) {
    auto* table = static_cast<Table*>(vtab);
    int next = 1;
    info->idxNum = 0;
    const int columns[2] = {table->originColumn, table->idnameColumn};
    for (int bit = 0; bit < 2; ++bit) {
        for (int i = 0; i < info->nConstraint; ++i) {
            const auto& constraint = info->aConstraint[i];
            if (constraint.usable == 0 || constraint.op != SQLITE_INDEX_CONSTRAINT_EQ || columns[bit] < 0 ||
                constraint.iColumn != columns[bit]) {
                continue;
            }
            const char* collation = sqlite3_vtab_collation(info, i);
            if (collation != nullptr && sqlite3_stricmp(collation, "RTRIM") != 0 &&
                sqlite3_stricmp(collation, "BINARY") != 0) {
                continue;
            }
            info->aConstraintUsage[i].argvIndex = next++;
            info->aConstraintUsage[i].omit = 0;  // SQLite checks it again
            info->idxNum |= 1 << bit;
            break;
        }
    }
    // A group has some rows per structure; a filter on its name or origin narrows it to one group.
    info->estimatedRows = info->idxNum == 0 ? 1000 : 100;
    info->estimatedCost = info->idxNum == 0 ? 100000.0 : 10000.0;
    return SQLITE_OK;
}

int openCursor(sqlite3_vtab* /*table*/, sqlite3_vtab_cursor** out) {
    auto* cursor = new (std::nothrow) Cursor();
    if (cursor == nullptr) return SQLITE_NOMEM;
    *out = cursor;
    return SQLITE_OK;
}

int closeCursor(sqlite3_vtab_cursor* base) {
    Cursor& cursor = cursorOf(base);
    try {
        endRequest(cursor, tableOf(base));
    } catch (...) {
        // The request is gone with the cursor; nothing is left to report to.
    }
    delete &cursor;
    return SQLITE_OK;
}

// Starts a new request (after ending the one under way: SQLite filters a cursor again for each outer
// row of a join) with the filters that bestIndex chose, and makes its first process call.
int filter(sqlite3_vtab_cursor* base, int idxNum, const char* /*idxStr*/, int argc, sqlite3_value** argv) try {
    Cursor& cursor = cursorOf(base);
    Table& table = tableOf(base);
    const vexhost::TableLayout& layout = *table.table->layout;
    endRequest(cursor, table);
    cursor.request.reset();

    std::vector<vexhost::QueryFilter> filters;
    int arg = 0;
    const char* names[2] = {"ORIGINNODE", "IDNAME"};
    for (int bit = 0; bit < 2; ++bit) {
        if ((idxNum & (1 << bit)) == 0 || arg >= argc) continue;
        sqlite3_value* value = argv[arg++];
        // A NULL equals nothing: handing no filter lets SQLite find that no row matches.
        if (sqlite3_value_type(value) == SQLITE_NULL) continue;
        const unsigned char* text = sqlite3_value_text(value);
        vexhost::QueryFilter handed;
        handed.column = names[bit];
        handed.value.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_value_bytes(value)));
        filters.push_back(std::move(handed));
    }

    cursor.summary = RequestSummary{};
    cursor.summary.table = layout.table;
    for (const vexhost::QueryFilter& handed : filters)
        cursor.summary.filters.push_back(handed.column + "=" + handed.value);
    cursor.request = std::make_unique<vexhost::HostRequest>(layout.table, std::move(filters));
    cursor.request->setRowSize(layout.rowSize);
    cursor.rowid = 0;
    cursor.membersAsked = 0;
    cursor.members = 0;
    cursor.atEnd = true;
    cursor.live = true;
    std::optional<vexhost::StatementFailure> failure;
    const vexhost::Plugin& plugin = *table.table->plugin;
    cursor.summary.startStatus = callWatched(
        cursor, *table.tables, [&] { return plugin.start(*cursor.request); }, &failure);
    if (cursor.summary.startStatus != 0 || failure) {
        endRequest(cursor, table);
        setError(&table, failure ? failureMessage(layout.table, *failure)
                                 : std::string(layout.table) + ": start request answered " +
                                       std::to_string(cursor.summary.startStatus) + ": " +
                                       handlerStatusText(cursor.summary.startStatus));
        return SQLITE_ERROR;
    }
    return advance(cursor, table);
} catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
} catch (...) {
    return SQLITE_ERROR;
}

int nextRow(sqlite3_vtab_cursor* base) try {
    Cursor& cursor = cursorOf(base);
    if (!cursor.live) {
        cursor.atEnd = true;
        return SQLITE_OK;
    }
    return advance(cursor, tableOf(base));
} catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
} catch (...) {
    return SQLITE_ERROR;
}

int atEnd(sqlite3_vtab_cursor* base) {
    return cursorOf(base).atEnd ? 1 : 0;
}

int column(sqlite3_vtab_cursor* base, sqlite3_context* context, int index) {
    Cursor& cursor = cursorOf(base);
    const vexhost::TableLayout& layout = *tableOf(base).table->layout;
    if (cursor.atEnd || index < 0 || static_cast<std::size_t>(index) >= layout.columns.size()) {
        sqlite3_result_null(context);
        return SQLITE_OK;
    }
    const vexhost::RowColumn& field = layout.columns[static_cast<std::size_t>(index)];
    const char* bytes = cursor.row.data() + field.offset;
    if (field.kind == vexhost::RowColumn::Kind::kInt32) {
        sqlite3_result_int(context, vexhost::readInt32(bytes));
    } else {
        sqlite3_result_text(context, bytes, field.width, SQLITE_TRANSIENT);
    }
    return SQLITE_OK;
}

int rowid(sqlite3_vtab_cursor* base, sqlite3_int64* out) {
    *out = cursorOf(base).rowid;
    return SQLITE_OK;
}

const sqlite3_module kGroupTableModule = {
    1,                // iVersion
    nullptr,          // xCreate: none, so that the table is eponymous only
    connectTable,     // xConnect
    bestIndex,        // xBestIndex: equality on ORIGINNODE and IDNAME handed to the plug-in
    disconnectTable,  // xDisconnect
    disconnectTable,  // xDestroy
    openCursor,       // xOpen
    closeCursor,      // xClose: terminates a request that did not reach its end
    filter,           // xFilter: a new request, start and the first process call
    nextRow,          // xNext: the next process call
    atEnd,            // xEof
    column,           // xColumn
    rowid,            // xRowid: the row's number within its request
    nullptr,          // xUpdate: the tables are read-only
    nullptr,          // xBegin
    nullptr,          // xSync
    nullptr,          // xCommit
    nullptr,          // xRollback
    nullptr,          // xFindFunction
    nullptr,          // xRename
    nullptr,          // xSavepoint
    nullptr,          // xRelease
    nullptr,          // xRollbackTo
    nullptr,          // xShadowName
};

void destroyModuleData(void* data) {
    delete static_cast<ModuleData*>(data);
}

}  // namespace

const char* handlerStatusText(int32_t status) {
    switch (status) {
        case 60:
            return "no parameter list";
        case kEndOfRows:
            return "no more rows";
        case 64:
            return "no view storage";
        case 71:
            return "no work area";
        default:
            return "not a status of the table plug-ins";
    }
}

int registerGroupTables(sqlite3* db, const std::shared_ptr<GroupTables>& tables, std::string* error) {
    for (const GroupTable& table : tables->tables()) {
        auto* data = new (std::nothrow) ModuleData{tables, &table};
        if (data == nullptr) return SQLITE_NOMEM;
        // On failure SQLite calls the destructor itself.
        int rc = sqlite3_create_module_v2(db, table.layout->table, &kGroupTableModule, data, destroyModuleData);
        if (rc != SQLITE_OK) {
            *error = std::string("cannot register ") + table.layout->table + ": " + sqlite3_errmsg(db);
            return rc;
        }
    }
    return SQLITE_OK;
}

}  // namespace vexvtab
