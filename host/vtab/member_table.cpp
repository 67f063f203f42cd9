// The member-health table (member_table.h).
#include "host/vtab/member_table.h"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "host/common/node_rule.h"
#include "host/common/terminal_text.h"
#include "host/dataserver/member_route.h"
#include "host/sqlservice/host_status.h"
#include "host/vtab/sqlite_api.h"

namespace vexvtab {
namespace {

struct MemberRow {
    std::string node;
    std::optional<std::string> originNode;
    bool online = false;
    bool asked = false;
    std::string table;
    int32_t status = 0;
    std::size_t rows = 0;
    double milliseconds = 0.0;
    std::string error;
    std::optional<vexhost::RemoteNodeHealth> remote;  // a node whose agent answers for it
};

void resultTextOrNull(sqlite3_context* context, const std::string& text) {
    if (text.empty()) {
        sqlite3_result_null(context);
    } else {
        sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
}

void resultText(sqlite3_context* context, const std::string& text) {
    sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}
void resultFlag(sqlite3_context* context, bool flag) {
    sqlite3_result_text(context, flag ? "Y" : "N", 1, SQLITE_STATIC);
}

// The columns, in order: a new one is a line here.
struct MemberColumn {
    const char* name;
    const char* type;
    void (*result)(sqlite3_context*, const MemberRow&);
};
constexpr MemberColumn kColumns[] = {
    {"NODE", "TEXT", [](sqlite3_context* c, const MemberRow& r) { resultText(c, r.node); }},
    {"ORIGINNODE", "TEXT",
     [](sqlite3_context* c, const MemberRow& r) {
         if (r.originNode) {
             resultText(c, *r.originNode);
         } else {
             sqlite3_result_null(c);
         }
     }},
    {"ONLINE", "TEXT", [](sqlite3_context* c, const MemberRow& r) { resultFlag(c, r.online); }},
    {"ASKED", "TEXT", [](sqlite3_context* c, const MemberRow& r) { resultFlag(c, r.asked); }},
    {"TABLENAME", "TEXT", [](sqlite3_context* c, const MemberRow& r) { resultText(c, r.table); }},
    {"STATUS", "INTEGER",
     [](sqlite3_context* c, const MemberRow& r) {
         if (r.asked || r.status != 0) {
             sqlite3_result_int(c, r.status);
         } else {
             sqlite3_result_null(c);
         }
     }},
    {"ROWS", "INTEGER",
     [](sqlite3_context* c, const MemberRow& r) { sqlite3_result_int64(c, static_cast<sqlite3_int64>(r.rows)); }},
    {"MILLISECONDS", "REAL", [](sqlite3_context* c, const MemberRow& r) { sqlite3_result_double(c, r.milliseconds); }},
    {"ERROR", "TEXT",
     [](sqlite3_context* c, const MemberRow& r) {
         if (r.status != 0) {
             resultText(c, r.error);
         } else {
             sqlite3_result_null(c);
         }
     }},
    // A remote node's agent: where it listens, its last health answer, its last failed call or check
    // (all NULL for a node read from the group database).
    {"ENDPOINT", "TEXT",
     [](sqlite3_context* c, const MemberRow& r) { resultTextOrNull(c, r.remote ? r.remote->address : ""); }},
    {"HEALTH", "TEXT",
     [](sqlite3_context* c, const MemberRow& r) { resultTextOrNull(c, r.remote ? r.remote->health : ""); }},
    {"LAST_ERROR", "TEXT",
     [](sqlite3_context* c, const MemberRow& r) { resultTextOrNull(c, r.remote ? r.remote->lastError : ""); }},
};

struct MemberTable : sqlite3_vtab {
    sqlite3* db = nullptr;
    std::shared_ptr<StatementScans> scans;
    // The node list's statement, compiled on the table's first scan and kept with the table: every
    // scan reads the list anew, but a monitoring scrape should not pay for compiling it each time.
    sqlite3_stmt* nodeList = nullptr;
};

struct MemberCursor : sqlite3_vtab_cursor {
    std::vector<MemberRow> rows;
    std::size_t index = 0;
};

struct Member {
    std::string node;
    std::string originNode;
    bool online;
};

// The message escaped for a terminal, as the sqlite3 shell prints it as it is: member names and
// reasons come from the group database.
void setError(sqlite3_vtab* vtab, const std::string& message) {
    sqlite3_free(vtab->zErrMsg);
    vtab->zErrMsg = sqlite3_mprintf("%s", vexhost::terminalSafe(message).c_str());
}

// The member nodes of the node-status table, as the group database holds it now.
bool readMembers(MemberTable* table, std::vector<Member>* members, std::string* error) {
    static const std::string kSql = "SELECT rtrim(THRUNODE), rtrim(ORIGINNODE), " + vexhost::onlineCondition() +
                                    " FROM main.W9SRV_INODESTS WHERE " + vexhost::memberNodeCondition();
    sqlite3* db = table->db;
    int rc = SQLITE_OK;
    if (table->nodeList == nullptr)
        rc = sqlite3_prepare_v3(db, kSql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &table->nodeList, nullptr);
    sqlite3_stmt* stmt = table->nodeList;
    while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        auto text = [&](int column) {
            const unsigned char* value = sqlite3_column_text(stmt, column);
            return value == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(value));
        };
        members->push_back(Member{text(0), text(1), sqlite3_column_int(stmt, 2) != 0});
        rc = SQLITE_OK;
    }
    if (rc != SQLITE_DONE) *error = std::string("VEXMEMBERS: cannot read the node list: ") + sqlite3_errmsg(db);
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE;
}

// Reads a table's request without filters to its end, for a table that the statement has not scanned.
void fanOut(StatementScans& scans, const GroupTable& table) {
    std::shared_ptr<RequestFeed> feed = scans.feedFor(table, {});
    feed->attach();
    const std::string* row = nullptr;
    for (std::size_t index = 0; feed->fetch(index, &row) == RequestFeed::Fetch::kRow; ++index) {
    }
    feed->detach();
}

std::vector<MemberRow> memberRows(StatementScans& scans, const std::vector<Member>& members) {
    std::vector<MemberRow> rows;
    std::vector<vexhost::RemoteNodeHealth> remote;
    for (const GroupTable& table : scans.tables().tables()) {
        if (!scans.scanned(table)) fanOut(scans, table);
        std::vector<MemberHealth> health = scans.health(table);
        remote = scans.tables().server().remoteHealth();  // after the requests: their checks included
        auto rowOf = [&](const std::string& node, std::optional<std::string> origin, bool online) {
            MemberRow row;
            row.node = node;
            row.originNode = std::move(origin);
            row.online = online;
            row.table = table.layout->table;
            auto far = std::ranges::find(remote, node, &vexhost::RemoteNodeHealth::node);
            if (far != remote.end()) {
                row.remote = *far;
                // As the node list showed it to the plug-ins: a remote node is online only while its agent
                // answers its health check as serving.
                row.online = online && far->health == "SERVING";
                // One that the group database has online and that nobody asked for that reason is a
                // failure of its own, not a node the list has offline: its status says so.
                if (online && !row.online) {
                    row.status = vexhost::kHostSqlError;
                    row.error = "not asked: its agent does not answer its health check: " + far->health;
                }
            }
            auto seen = std::ranges::find(health, node, &MemberHealth::node);
            if (seen != health.end()) {
                row.asked = true;
                row.status = seen->status;
                row.rows = seen->rows;
                row.milliseconds = seen->milliseconds;
                row.error = seen->error;
            }
            rows.push_back(std::move(row));
        };
        for (const Member& member : members) rowOf(member.node, member.originNode, member.online);
        for (const MemberHealth& asked : health) {
            if (std::ranges::find(members, asked.node, &Member::node) == members.end())
                rowOf(asked.node, std::nullopt, true);
        }
    }
    return rows;
}

int connectMembers(sqlite3* db, void* aux, int /*argc*/, const char* const* /*argv*/, sqlite3_vtab** out,
                   char** error) try {
    std::string sql = "CREATE TABLE x(";
    for (const MemberColumn& column : kColumns) {
        if (&column != kColumns) sql += ", ";
        sql += std::string(column.name) + " " + column.type;
    }
    sql += ")";
    int rc = sqlite3_declare_vtab(db, sql.c_str());
    if (rc != SQLITE_OK) {
        *error = sqlite3_mprintf("VEXMEMBERS: cannot declare the table: %s", sqlite3_errmsg(db));
        return rc;
    }
    auto* table = new MemberTable();
    table->db = db;
    table->scans = *static_cast<std::shared_ptr<StatementScans>*>(aux);
    *out = table;
    return SQLITE_OK;
} catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
} catch (...) {
    return SQLITE_ERROR;
}

int disconnectMembers(sqlite3_vtab* vtab) {
    auto* table = static_cast<MemberTable*>(vtab);
    sqlite3_finalize(table->nodeList);
    delete table;
    return SQLITE_OK;
}

int bestMembersIndex(sqlite3_vtab* /*vtab*/, sqlite3_index_info* info) {
    info->estimatedRows = 64;
    info->estimatedCost = 64.0;
    return SQLITE_OK;
}

int openMembers(sqlite3_vtab* vtab, sqlite3_vtab_cursor** out) {
    return openCountedCursor<MemberCursor>(*static_cast<MemberTable*>(vtab)->scans, out);
}

int closeMembers(sqlite3_vtab_cursor* base) {
    std::shared_ptr<StatementScans> scans = static_cast<MemberTable*>(base->pVtab)->scans;
    delete static_cast<MemberCursor*>(base);
    try {
        scans->cursorClosed();
    } catch (...) {
        // The requests are gone with the statement; nothing is left to report to.
    }
    return SQLITE_OK;
}

int filterMembers(sqlite3_vtab_cursor* base, int /*idxNum*/, const char* /*idxStr*/, int /*argc*/,
                  sqlite3_value** /*argv*/) try {
    auto* table = static_cast<MemberTable*>(base->pVtab);
    auto* cursor = static_cast<MemberCursor*>(base);
    std::vector<Member> members;
    std::string error;
    if (!readMembers(table, &members, &error)) {
        setError(table, error);
        return SQLITE_ERROR;
    }
    cursor->rows = memberRows(*table->scans, members);
    cursor->index = 0;
    return SQLITE_OK;
} catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
} catch (...) {
    return SQLITE_ERROR;
}

int nextMember(sqlite3_vtab_cursor* base) {
    ++static_cast<MemberCursor*>(base)->index;
    return SQLITE_OK;
}

int membersAtEnd(sqlite3_vtab_cursor* base) {
    auto* cursor = static_cast<MemberCursor*>(base);
    return cursor->index >= cursor->rows.size() ? 1 : 0;
}

int memberColumn(sqlite3_vtab_cursor* base, sqlite3_context* context, int index) {
    auto* cursor = static_cast<MemberCursor*>(base);
    if (cursor->index >= cursor->rows.size() || index < 0 || static_cast<std::size_t>(index) >= std::size(kColumns)) {
        sqlite3_result_null(context);
        return SQLITE_OK;
    }
    kColumns[index].result(context, cursor->rows[cursor->index]);
    return SQLITE_OK;
}

int memberRowid(sqlite3_vtab_cursor* base, sqlite3_int64* out) {
    *out = static_cast<sqlite3_int64>(static_cast<MemberCursor*>(base)->index) + 1;
    return SQLITE_OK;
}

const sqlite3_module kMemberModule = {
    1,                  // iVersion
    nullptr,            // xCreate: eponymous only
    connectMembers,     // xConnect
    bestMembersIndex,   // xBestIndex: no constraint is used
    disconnectMembers,  // xDisconnect
    disconnectMembers,  // xDestroy
    openMembers,        // xOpen
    closeMembers,       // xClose
    filterMembers,      // xFilter: the rows of the statement's requests, made then
    nextMember,         // xNext
    membersAtEnd,       // xEof
    memberColumn,       // xColumn
    memberRowid,        // xRowid: the row's number
    nullptr,            // xUpdate: read-only
    nullptr,            // xBegin
    nullptr,            // xSync
    nullptr,            // xCommit
    nullptr,            // xRollback
    nullptr,            // xFindFunction
    nullptr,            // xRename
    nullptr,            // xSavepoint
    nullptr,            // xRelease
    nullptr,            // xRollbackTo
    nullptr,            // xShadowName
};

void destroyScans(void* data) {
    delete static_cast<std::shared_ptr<StatementScans>*>(data);
}

}  // namespace

int registerMemberTable(sqlite3* db, const std::shared_ptr<StatementScans>& scans, std::string* error) {
    auto* data = new (std::nothrow) std::shared_ptr<StatementScans>(scans);
    if (data == nullptr) return SQLITE_NOMEM;
    int rc = sqlite3_create_module_v2(db, kMemberTableName, &kMemberModule, data, destroyScans);
    if (rc != SQLITE_OK) *error = std::string("cannot register VEXMEMBERS: ") + sqlite3_errmsg(db);
    return rc;
}

}  // namespace vexvtab
