// The virtual-table module of the group tables (see group_vtab.h).
#include "host/vtab/group_vtab.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string_view>

#include "frame/host_interface.h"
#include "host/common/terminal_text.h"
#include "host/sqlservice/planner_faults.h"
#ifndef VEX_SQLITE_EXTENSION
#include "host/sqlservice/connection_guard.h"
#endif
#include "host/vtab/member_table.h"
#include "host/vtab/request_feed.h"
#include "host/vtab/sqlite_api.h"
#include "host/vtab/statement_scans.h"

namespace vexvtab {
namespace {

// A group of some rows per structure, as SQLite is told to expect it; an IDNAME narrows it to one group.
constexpr double kGroupRows = 1000.0;
constexpr double kOneGroupRows = 100.0;
// What a scan costs, in rows read: once the statement's request for its filters has been made, a scan
// reads the rows it has given.  A filter whose value SQLite knows only while the statement runs (a
// column of an outer table, a parameter) would make a fan-out to every member for each value, so no
// such filter is offered: the inner side of a join reads the statement's one request again.
constexpr double kScanCost = kGroupRows;
constexpr double kOneGroupScanCost = kOneGroupRows;

// The scans of each connection that has the group tables, for lastScanFailure.  An entry whose scans
// are gone (its connection closed) is dropped at the next registration.
std::mutex gConnectionsMutex;
std::map<sqlite3*, std::weak_ptr<StatementScans>> gConnections;

// Whether the group database of a connection holds a member row without an IDNAME.  Such a row merges
// with the rows of other members under the blanks its IDNAME reads as, and an IDNAME handed to the
// plug-in leaves it out before the merge: the rows would depend on the plan.  The answer costs a read
// of both member tables, so it is asked only when a plan would hand an IDNAME, once per connection.
class NullIdnameCheck {
public:
    // Whether an IDNAME may be handed to the plug-in on `db`: not while the answer is unknown (the
    // read failed, say interrupted; it is asked again by the next plan).
    bool handsIdname(sqlite3* db) {
        int known = state_.load(std::memory_order_acquire);
        if (known == kUnknown) {
            known = read(db);
            if (known != kUnknown) state_.store(known, std::memory_order_release);
        }
        return known == kNoneNull;
    }

private:
    static constexpr int kUnknown = 0;
    static constexpr int kNoneNull = 1;
    static constexpr int kHoldsNull = 2;

    // A connection without the member tables (a test's) holds none.
    static int read(sqlite3* db) {
        constexpr char kQuery[] =
            "SELECT EXISTS (SELECT 1 FROM main.VEX_LGB_POOL WHERE IDNAME IS NULL) OR "
            "EXISTS (SELECT 1 FROM main.VEX_LGBP_CONN WHERE IDNAME IS NULL)";
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db, kQuery, -1, &query, nullptr) != SQLITE_OK) {
            sqlite3_finalize(query);
            return kNoneNull;
        }
        int answer =
            sqlite3_step(query) == SQLITE_ROW ? (sqlite3_column_int(query, 0) != 0 ? kHoldsNull : kNoneNull) : kUnknown;
        sqlite3_finalize(query);
        return answer;
    }

    std::atomic<int> state_{kUnknown};
};

// What each module's xConnect receives: the tables, the one this module serves, and the connection's
// scans and check of its IDNAMEs, both shared by the connection's modules.
struct ModuleData {
    std::shared_ptr<GroupTables> tables;
    const GroupTable* table;
    std::shared_ptr<StatementScans> scans;
    std::shared_ptr<NullIdnameCheck> nullIdnames;
};

struct Table : sqlite3_vtab {
    std::shared_ptr<GroupTables> tables;
    const GroupTable* table = nullptr;
    std::shared_ptr<StatementScans> scans;
    int idnameColumn = -1;  // the column whose equality constraints the plug-in may be given, or -1
    sqlite3* db = nullptr;
    std::shared_ptr<NullIdnameCheck> nullIdnames;
};

// One scan: a reader of the statement's request for its filters.
struct Cursor : sqlite3_vtab_cursor {
    std::shared_ptr<RequestFeed> feed;
    std::size_t index = 0;             // of the current row in the request
    const std::string* row = nullptr;  // the current row, or null at the end
};

Table& tableOf(sqlite3_vtab_cursor* cursor) {
    return *static_cast<Table*>(cursor->pVtab);
}
Cursor& cursorOf(sqlite3_vtab_cursor* cursor) {
    return *static_cast<Cursor*>(cursor);
}

// The message escaped for a terminal, as the sqlite3 shell prints it as it is: member names and
// reasons come from the group database.
void setError(sqlite3_vtab* vtab, const std::string& message) {
    sqlite3_free(vtab->zErrMsg);
    vtab->zErrMsg = sqlite3_mprintf("%s", vexhost::terminalSafe(message).c_str());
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

// The cursor's row `index` of its request: SQLITE_OK with a row or at the end, or the request's error.
int fetchRow(Cursor& cursor, Table& table) {
    const std::string* row = nullptr;
    RequestFeed::Fetch fetched = cursor.feed->fetch(cursor.index, &row);
    cursor.row = fetched == RequestFeed::Fetch::kRow ? row : nullptr;
    if (fetched != RequestFeed::Fetch::kFailed) return SQLITE_OK;
    setError(&table, cursor.feed->error());
    table.scans->noteFailure(vexhost::Status(vexhost::StatusCode::kTable, table.zErrMsg != nullptr ? table.zErrMsg : "",
                                             table.table->layout->table));
    return SQLITE_ERROR;
}

void detachFeed(Cursor& cursor) {
    if (cursor.feed == nullptr) return;
    cursor.feed->detach();
    cursor.feed.reset();
    cursor.row = nullptr;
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
    table->scans = data->scans;
    table->idnameColumn = columnIndex(layout, "IDNAME");
    table->db = db;
    table->nullIdnames = data->nullIdnames;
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

// Whether `value`, text, is blanks or nothing: what a NULL IDNAME looks like in a row.
bool blankText(sqlite3_value* value) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    int bytes = sqlite3_value_bytes(value);
    for (int i = 0; i < bytes && text != nullptr; ++i) {
        if (text[i] != ' ') return false;
    }
    return true;
}

// Hands the plug-in at most one equality constraint on IDNAME, when its value is text that SQLite
// knows as it plans (a literal) and it compares as the plug-in does (the column's own RTRIM
// collation, or BINARY, whose matches RTRIM finds too): under NOCASE, say, the plug-in would drop rows
// that the constraint admits.  idxNum is 1 when argv holds the value.
//
// A value of blanks only is not handed: a NULL IDNAME reaches the row as blanks, which the constraint
// admits, while the plug-in's member statement leaves a NULL out and its merge keeps a blank row
// that the rows of other members would have hidden.  No value is handed while the database holds a
// NULL IDNAME (NullIdnameCheck).
//
// ORIGINNODE is never handed over: the plug-in would label every row with the value given, which
// SQLite's own check of the constraint then passes, so that the rows would depend on the plan.
int bestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) {
    auto* table = static_cast<Table*>(vtab);
    info->idxNum = 0;
    for (int i = 0; i < info->nConstraint && table->idnameColumn >= 0; ++i) {
        const auto& constraint = info->aConstraint[i];
        if (constraint.usable == 0 || constraint.op != SQLITE_INDEX_CONSTRAINT_EQ ||
            constraint.iColumn != table->idnameColumn) {
            continue;
        }
        const char* collation = sqlite3_vtab_collation(info, i);
        if (collation != nullptr && sqlite3_stricmp(collation, "RTRIM") != 0 &&
            sqlite3_stricmp(collation, "BINARY") != 0) {
            continue;
        }
        sqlite3_value* value = nullptr;
        if (sqlite3_vtab_rhs_value(info, i, &value) != SQLITE_OK || value == nullptr ||
            sqlite3_value_type(value) != SQLITE_TEXT || blankText(value)) {
            continue;
        }
        if (!table->nullIdnames->handsIdname(table->db)) break;
        info->aConstraintUsage[i].argvIndex = 1;
        info->aConstraintUsage[i].omit = 0;  // SQLite checks it again
        info->idxNum = 1;
        break;
    }
    info->estimatedRows = static_cast<sqlite3_int64>(info->idxNum == 0 ? kGroupRows : kOneGroupRows);
    info->estimatedCost = info->idxNum == 0 ? kScanCost : kOneGroupScanCost;
    return SQLITE_OK;
}

int openCursor(sqlite3_vtab* vtab, sqlite3_vtab_cursor** out) {
    return openCountedCursor<Cursor>(*static_cast<Table*>(vtab)->scans, out);
}

int closeCursor(sqlite3_vtab_cursor* base) {
    Cursor& cursor = cursorOf(base);
    std::shared_ptr<StatementScans> scans = tableOf(base).scans;
    try {
        detachFeed(cursor);
        delete &cursor;
        scans->cursorClosed();
    } catch (...) {
        // The requests are gone with the statement; nothing is left to report to.
    }
    return SQLITE_OK;
}

// Reads the statement's request for the filters that bestIndex chose, from its first row (SQLite
// filters a cursor again for each outer row of a join).
int filter(sqlite3_vtab_cursor* base, int idxNum, const char* /*idxStr*/, int argc, sqlite3_value** argv) try {
    Cursor& cursor = cursorOf(base);
    Table& table = tableOf(base);
    detachFeed(cursor);
    std::vector<vexhost::QueryFilter> filters;
    // A NULL equals nothing: handing no filter lets SQLite find that no row matches.
    if ((idxNum & 1) != 0 && argc > 0 && sqlite3_value_type(argv[0]) != SQLITE_NULL) {
        const unsigned char* text = sqlite3_value_text(argv[0]);
        vexhost::QueryFilter handed;
        handed.column = "IDNAME";
        handed.value.assign(reinterpret_cast<const char*>(text),
                            static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
        filters.push_back(std::move(handed));
    }
    cursor.feed = table.scans->feedFor(*table.table, filters);
    cursor.feed->attach();
    cursor.index = 0;
    return fetchRow(cursor, table);
} catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
} catch (...) {
    return SQLITE_ERROR;
}

int nextRow(sqlite3_vtab_cursor* base) try {
    Cursor& cursor = cursorOf(base);
    if (cursor.feed == nullptr || cursor.row == nullptr) return SQLITE_OK;
    ++cursor.index;
    return fetchRow(cursor, tableOf(base));
} catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
} catch (...) {
    return SQLITE_ERROR;
}

int atEnd(sqlite3_vtab_cursor* base) {
    return cursorOf(base).row == nullptr ? 1 : 0;
}

int column(sqlite3_vtab_cursor* base, sqlite3_context* context, int index) {
    Cursor& cursor = cursorOf(base);
    const vexhost::TableLayout& layout = *tableOf(base).table->layout;
    if (cursor.row == nullptr || index < 0 || static_cast<std::size_t>(index) >= layout.columns.size()) {
        sqlite3_result_null(context);
        return SQLITE_OK;
    }
    const vexhost::RowColumn& field = layout.columns[static_cast<std::size_t>(index)];
    const char* bytes = cursor.row->data() + field.offset;
    if (field.kind == vexhost::RowColumn::Kind::kInt32) {
        sqlite3_result_int(context, vexhost::readInt32(bytes));
    } else {
        sqlite3_result_text(context, bytes, field.width, SQLITE_TRANSIENT);
    }
    return SQLITE_OK;
}

// A row's rowid is made from its bytes, so that the same row has the same rowid in every request of a
// statement: SQLite merges the scans of an OR by rowid, and the scans may read requests with
// different filters.  (A group row is one per key, so two rows of one request differ in their bytes.)
int rowid(sqlite3_vtab_cursor* base, sqlite3_int64* out) {
    const std::string* row = cursorOf(base).row;
    *out = row == nullptr ? 0 : rowIdentity(*row);
    return SQLITE_OK;
}

const sqlite3_module kGroupTableModule = {
    1,                // iVersion
    nullptr,          // xCreate: none, so that the table is eponymous only
    connectTable,     // xConnect
    bestIndex,        // xBestIndex: an equality on IDNAME handed to the plug-in
    disconnectTable,  // xDisconnect
    disconnectTable,  // xDestroy
    openCursor,       // xOpen
    closeCursor,      // xClose: the last one of a statement terminates its requests
    filter,           // xFilter: the statement's request for the filters, from its first row
    nextRow,          // xNext: the next row, with a process call when the request has given no more
    atEnd,            // xEof
    column,           // xColumn
    rowid,            // xRowid: made from the row's bytes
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

// The connection plans without the optimizations that lose rows of the group tables
// (planner_faults.h): a virtual table cannot undo what they do, the test of a constraint being moved
// to, or dropped in, the loop of another table.  The probes show, once per process, whether the switch
// takes.
#ifdef VEX_SQLITE_EXTENSION
// In the sqlite3 shell the switch is that of the shell's SQLite, probed on a connection of its own
// (the shell's connection may have settings, automatic_index off say, under which a probe is answered
// right whatever the switch).  A failure is not remembered: it may have been a full heap.
bool planAroundFaults(sqlite3* db, std::string* error) {
    static std::atomic<bool> switchTakes{false};
    sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS, db, vexhost::kFaultyOptimizations);
    if (switchTakes.load(std::memory_order_acquire)) return true;
    sqlite3* probeDb = nullptr;
    int rc = sqlite3_open_v2(":memory:", &probeDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(probeDb);
        *error = std::string("cannot open a connection to probe SQLite's planner: ") + sqlite3_errstr(rc);
        return false;
    }
    sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS, probeDb, vexhost::kFaultyOptimizations);
    for (const vexhost::PlannerProbe& probe : vexhost::kPlannerProbes) {
        sqlite3_stmt* stmt = nullptr;
        bool right = sqlite3_prepare_v2(probeDb, probe.sql, -1, &stmt, nullptr) == SQLITE_OK &&
                     sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int(stmt, 0) == probe.right;
        sqlite3_finalize(stmt);
        if (!right) {
            sqlite3_close_v2(probeDb);
            *error = std::string("cannot turn off SQLite's ") + probe.what + ", which lose rows of the group tables";
            return false;
        }
    }
    sqlite3_close_v2(probeDb);
    switchTakes.store(true, std::memory_order_release);
    return true;
}
#else
// In a program the connection's SQLite is the host's: one probe for the process, shared with the
// host's connections.
bool planAroundFaults(sqlite3* db, std::string* error) {
    return vexhost::planAroundFaults(db, error);
}
#endif

}  // namespace

const char* handlerStatusText(int32_t status) {
    switch (status) {
        case kStatusNoParmList:
            return "no parameter list";
        case kStatusNoData:
            return "no more rows";
        case kStatusNoStorage:
            return "no view storage";
        case kStatusNoWorkArea:
            return "no work area";
        default:
            return "not a status of the table plug-ins";
    }
}

int registerGroupTables(sqlite3* db, const std::shared_ptr<GroupTables>& tables, std::string* error) {
    if (!planAroundFaults(db, error)) return SQLITE_ERROR;
    std::shared_ptr<StatementScans> scans;
    std::shared_ptr<NullIdnameCheck> nullIdnames;
    try {
        scans = std::make_shared<StatementScans>(tables);
        nullIdnames = std::make_shared<NullIdnameCheck>();
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
    for (const GroupTable& table : tables->tables()) {
        auto* data = new (std::nothrow) ModuleData{tables, &table, scans, nullIdnames};
        if (data == nullptr) return SQLITE_NOMEM;
        // On failure SQLite calls the destructor itself.
        int rc = sqlite3_create_module_v2(db, table.layout->table, &kGroupTableModule, data, destroyModuleData);
        if (rc != SQLITE_OK) {
            *error = std::string("cannot register ") + table.layout->table + ": " + sqlite3_errmsg(db);
            return rc;
        }
    }
    try {
        std::lock_guard lock(gConnectionsMutex);
        std::erase_if(gConnections, [](const auto& entry) { return entry.second.expired(); });
        gConnections[db] = scans;
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
    return registerMemberTable(db, scans, error);
}

vexhost::Status lastScanFailure(sqlite3* db) {
    std::shared_ptr<StatementScans> scans;
    {
        std::lock_guard lock(gConnectionsMutex);
        auto found = gConnections.find(db);
        if (found != gConnections.end()) scans = found->second.lock();
    }
    return scans == nullptr ? vexhost::Status() : scans->failure();
}

namespace {

// Whether the plan of `sql` is one scan of one virtual table, run once: a line "SCAN T VIRTUAL TABLE
// ..." and at most the temporary b-trees of its ORDER BY, GROUP BY or DISTINCT.  Any other line (a
// second table, a subquery, a co-routine, a compound, an OR read by several scans) may scan again.
bool planIsOneVirtualScan(sqlite3* db, const char* sql) {
    const std::string explain = std::string("EXPLAIN QUERY PLAN ") + sql;
    sqlite3_stmt* plan = nullptr;
    if (sqlite3_prepare_v2(db, explain.c_str(), -1, &plan, nullptr) != SQLITE_OK) {
        sqlite3_finalize(plan);
        return false;
    }
    int scans = 0;
    bool others = false;
    int rc = SQLITE_ROW;
    while (!others && (rc = sqlite3_step(plan)) == SQLITE_ROW) {
        const auto* line = reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
        const std::string_view detail = line != nullptr ? line : "";
        if (detail.starts_with("SCAN ") && detail.find(" VIRTUAL TABLE ") != std::string_view::npos) {
            ++scans;
        } else if (!detail.starts_with("USE TEMP B-TREE FOR ")) {
            others = true;
        }
    }
    sqlite3_finalize(plan);
    return !others && rc == SQLITE_DONE && scans == 1;
}

}  // namespace

bool keepNoRowsForOneScan(sqlite3* db, sqlite3_stmt* stmt) {
    std::shared_ptr<StatementScans> scans;
    {
        std::lock_guard lock(gConnectionsMutex);
        auto found = gConnections.find(db);
        if (found != gConnections.end()) scans = found->second.lock();
    }
    if (scans == nullptr) return false;
    const char* sql = sqlite3_sql(stmt);
    const bool once = sql != nullptr && planIsOneVirtualScan(db, sql);
    scans->keepRows(!once);
    return once;
}

std::int64_t rowIdentity(const std::string& row) {
    // FNV-1a, 64 bits.
    std::uint64_t hash = 14695981039346656037ULL;
    for (char byte : row) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ULL;
    }
    return static_cast<std::int64_t>(hash);
}

}  // namespace vexvtab
