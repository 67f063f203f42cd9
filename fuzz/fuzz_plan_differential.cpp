// Fuzz target: the rows of a statement over the group tables do not depend on the plan.  Each input is
// turned into one statement over VEXGBPPL and VEXGBPCL (filters on every column the plug-ins may be
// handed, '+' that keeps a column from them, COLLATE NOCASE, BINARY or RTRIM on either side of a
// comparison, NULLs, OR, NOT, IN, joins, self-joins on a column that a filter of either side names,
// subqueries, aggregates), which runs twice on the query tool's kind of connection: over the plug-in
// tables, and over materialized copies of them (the same columns, types and collation, made once from
// the same group).  The group is the demonstration group, or the same with a NULL IDNAME in the first
// member's row of a pool structure and of a connection (as a database written by another program may
// hold).  Any difference in the rows, or an error on one side only, is a finding.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/dataserver/data_server.h"
#include "host/dataserver/database_image.h"
#include "host/tools/hub/file_text.h"
#include "host/tools/hub/read_only_guard.h"
#include "host/vtab/group_vtab.h"
#include "host/vtab/quiet_trace.h"
#include "host/vtab/table_layouts.h"

namespace {

[[noreturn]] void finding(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "plan differential fuzzer: %s\n%s\n", what, detail.c_str());
    __builtin_trap();
}

// The input's bytes, one choice at a time; zeros once they run out.
class Choices {
public:
    Choices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    unsigned next(unsigned count) { return count == 0 ? 0 : (at_ < size_ ? data_[at_++] : 0U) % count; }
    bool flag() { return next(2) == 1; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

struct Session {
    std::shared_ptr<vexhost::DataServer> server;
    std::shared_ptr<vexvtab::GroupTables> tables;
    sqlite3* db = nullptr;
};

std::string declaration(const vexhost::TableLayout& layout, const char* name) {
    std::string sql = std::string("CREATE TEMP TABLE ") + name + " (";
    for (std::size_t i = 0; i < layout.columns.size(); ++i) {
        const vexhost::RowColumn& column = layout.columns[i];
        sql += (i == 0 ? "" : ", ") + std::string(column.name);
        sql += column.kind == vexhost::RowColumn::Kind::kChar
                   ? " CHAR(" + std::to_string(column.width) + ") COLLATE RTRIM"
                   : std::string(" INTEGER");
    }
    return sql + ")";
}

// The demonstration group's rows with the IDNAME of `node`'s first row of `table` made NULL.
std::string withNullIdname(std::string rows, const std::string& table, const std::string& node) {
    std::size_t row = rows.find("INSERT INTO " + table + " (");
    while (row != std::string::npos && rows.find("VALUES ('" + node + "'", row) > rows.find('\n', row))
        row = rows.find("INSERT INTO " + table + " (", row + 1);
    if (row == std::string::npos) finding("no row to make NULL", table + " " + node);
    std::size_t last = rows.rfind("'DSNA');", rows.find('\n', row));
    if (last == std::string::npos || last < row) finding("no IDNAME to make NULL", table + " " + node);
    return rows.replace(last, 8, "NULL);");
}

// The group (the demonstration group, or with NULL IDNAMEs: withNulls), and copies MP and MC of the
// two tables' rows, on a guarded connection.  RQLA3 is the first DSNA member that a request asks.
Session& session(bool withNulls) {
    static Session* made[2] = {};
    Session*& slot = made[withNulls ? 1 : 0];
    if (slot != nullptr) return *slot;
    slot = [withNulls] {
        auto* s = new Session();
        std::string error;
        vexvtab::traceErrorsQuietly("fuzz", nullptr);
        std::string schema = vextools::readFile(VEX_SOURCE_DIR "/data/group_schema.sql").value_or("");
        std::string rows = vextools::readFile(VEX_SOURCE_DIR "/data/demo_group.sql").value_or("");
        if (withNulls) {
            rows = withNullIdname(rows, "VEX_LGB_POOL", "RQLA3:SYSC:RQL");
            rows = withNullIdname(rows, "VEX_LGBP_CONN", "RQLA3:SYSC:RQL");
        }
        vexhost::Status status;
        s->server = vexhost::DataServer::open({.schema = schema, .rows = rows}, &status);
        if (s->server == nullptr) finding("cannot load the group", status.message());
        s->tables = vexvtab::GroupTables::load(s->server, VEX_PLUGIN_DIR, &error);
        if (s->tables == nullptr) finding("cannot load the plug-ins", error);
        sqlite3_open(":memory:", &s->db);
        if (!vexhost::copyDatabase(*s->server, s->db, &error) ||
            vexvtab::registerGroupTables(s->db, s->tables, &error) != SQLITE_OK) {
            finding("cannot set up the connection", error);
        }
        // The guard first (setting temp_store drops temporary tables), then the copies, made without
        // its authorizer, which is then put back.
        if (!vextools::guardToolConnection(s->db, &error)) finding("cannot guard the connection", error);
        sqlite3_set_authorizer(s->db, nullptr, nullptr);
        std::string copies = declaration(vexhost::poolTableLayout(), "MP") + "; " +
                             declaration(vexhost::connectionTableLayout(), "MC") +
                             "; INSERT INTO MP SELECT * FROM VEXGBPPL; INSERT INTO MC SELECT * FROM VEXGBPCL;";
        if (sqlite3_exec(s->db, copies.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            finding("cannot copy the tables", sqlite3_errmsg(s->db));
        sqlite3_set_authorizer(
            s->db,
            [](void*, int action, const char* first, const char* second, const char* database, const char*) {
                return vextools::readOnlyVerdict(action, first, second, database);
            },
            nullptr);
        return s;
    }();
    return *slot;
}

// '@P' and '@C' stand for the pool and connection tables.
const char* const kValues[] = {"'DSNA'",
                               "'DSNB'",
                               "'DSNB   '",
                               "'dsna'",
                               "'X'",
                               "''",
                               "NULL",
                               "'DSNA:RQLplex:DSGROUP'",
                               "'DSNB:RQLplex:DSGROUP'",
                               "'DSNA:XX'",
                               "'DSNA_GBP1'",
                               "'DSNB_GBP0'",
                               "'SYSE'",
                               "'SYSA'",
                               "'ACTIVE'",
                               "'CACHE'",
                               "'sysa    '",
                               "'SYSA    '",
                               "'dsna    '",
                               "'DSNA    X'",
                               "'SYSH'",
                               "'   '"};
const char* const kPoolColumns[] = {"IDNAME", "ORIGINNODE", "STRUCTN", "STRUCTT", "DSGROUP", "RD_COUNT"};
const char* const kConnColumns[] = {"IDNAME", "ORIGINNODE", "STRUCTN", "SYSID", "CONSTAT", "DSGROUPN"};

// A collation for one side of a comparison, or none, half the time.
std::string collation(Choices& in) {
    switch (in.next(6)) {
        case 0:
            return " COLLATE NOCASE";
        case 1:
            return " COLLATE BINARY";
        case 2:
            return " COLLATE RTRIM";
        default:
            return "";
    }
}

const char* value(Choices& in) {
    return kValues[in.next(std::size(kValues))];
}

// A filter on the table `alias`; `preferred`, when given, is the column it names a third of the time
// (the column of a join).
std::string predicate(Choices& in, const std::string& alias, bool pool, int depth, const char* preferred = nullptr) {
    unsigned kind = in.next(depth > 2 ? 3 : 6);
    const char* const* columns = pool ? kPoolColumns : kConnColumns;
    // IDNAME, the column the plug-ins are handed, half the time.
    std::string column = alias + (preferred != nullptr && in.next(3) == 0 ? preferred
                                  : in.flag()                             ? "IDNAME"
                                                                          : columns[in.next(6)]);
    if (in.flag()) column = "+" + column;
    column += collation(in);
    switch (kind) {
        case 0:
            return column + (in.next(4) == 0 ? " IS " : " = ") + value(in) + collation(in);
        case 1:
            return column + (in.flag() ? " IN (" : " NOT IN (") + kValues[in.next(6)] + ", " + value(in) + ")";
        case 2:
            return column + (in.flag() ? " > " : " <> ") + value(in) + collation(in);
        case 3:
            return "(" + predicate(in, alias, pool, depth + 1, preferred) + " OR " +
                   predicate(in, alias, pool, depth + 1, preferred) + ")";
        case 4:
            return "NOT (" + predicate(in, alias, pool, depth + 1, preferred) + ")";
        default:
            return "(" + predicate(in, alias, pool, depth + 1, preferred) + " AND " +
                   predicate(in, alias, pool, depth + 1, preferred) + ")";
    }
}

// A self-join of the connection table on one column, written either way round, as an inner, a left or
// a cross join (which keeps the order written).  Each side has a filter that names that column a third
// of the time, or none; half the time the second side's is an equality of that column under one of the
// collations.
std::string selfJoin(Choices& in) {
    const char* on = kConnColumns[in.next(std::size(kConnColumns))];
    const char* const joins[] = {" JOIN ", " LEFT JOIN ", " CROSS JOIN "};
    const char* const collations[] = {" COLLATE NOCASE", " COLLATE BINARY", " COLLATE RTRIM", ""};
    std::string a = std::string("a.") + on;
    std::string b = std::string("b.") + on;
    std::string condition = in.flag() ? a + " = " + b : b + " = " + a;
    std::string first = in.flag() ? predicate(in, "a.", false, 1, on) : std::string("1");
    std::string second = in.flag() ? b + collations[in.next(std::size(collations))] + " = " + value(in)
                                   : predicate(in, "b.", false, 1, on);
    return "SELECT a.SYSID, b.SYSID, b.IDNAME FROM @C a" + std::string(joins[in.next(3)]) + "@C b ON " + condition +
           " WHERE " + first + " AND " + second;
}

std::string statement(Choices& in) {
    switch (in.next(7)) {
        case 6:
            return selfJoin(in);
        case 5: {
            // An OR of scans that each give the plug-in an IDNAME: SQLite may merge them by rowid.
            bool pool = in.flag();
            std::string alias = pool ? "p." : "c.";
            return std::string("SELECT * FROM ") + (pool ? "@P p" : "@C c") + " WHERE (" + alias +
                   "IDNAME = " + kValues[in.next(4)] + " AND " + predicate(in, alias, pool, 2) + ") OR (" + alias +
                   "IDNAME = " + kValues[in.next(4)] + " AND " + predicate(in, alias, pool, 2) + ")";
        }
        case 0:
            return "SELECT * FROM @P p WHERE " + predicate(in, "p.", true, 0);
        case 1:
            return "SELECT * FROM @C c WHERE " + predicate(in, "c.", false, 0);
        case 2:
            return "SELECT p.STRUCTN, c.SYSID, c.CONSTAT FROM @P p " + std::string(in.flag() ? "LEFT " : "") +
                   "JOIN @C c ON c.IDNAME = p.IDNAME AND c.STRUCTN = p.STRUCTN WHERE " + predicate(in, "p.", true, 0) +
                   " AND " + predicate(in, "c.", false, 0);
        case 3:
            return "SELECT a.SYSID, b.SYSID FROM @C a JOIN @C b ON a.STRUCTN = b.STRUCTN WHERE " +
                   predicate(in, "a.", false, 0) + " AND " + predicate(in, "b.", false, 0);
        default:
            return "SELECT count(*), (SELECT count(*) FROM @C c WHERE c.IDNAME = p.IDNAME AND " +
                   predicate(in, "c.", false, 1) + ") FROM @P p WHERE " + predicate(in, "p.", true, 0) +
                   " GROUP BY p.IDNAME";
    }
}

std::string replaced(std::string sql, const char* pool, const char* conn) {
    for (std::size_t at; (at = sql.find("@P")) != std::string::npos;) sql.replace(at, 2, pool);
    for (std::size_t at; (at = sql.find("@C")) != std::string::npos;) sql.replace(at, 2, conn);
    return sql;
}

// Every row as text, sorted; `*error` gets SQLite's message when the statement fails.
std::vector<std::string> rows(sqlite3* db, const std::string& sql, std::string* error) {
    std::vector<std::string> all;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            const unsigned char* text = sqlite3_column_text(stmt, c);
            row += text == nullptr ? std::string("NULL") : "'" + std::string(reinterpret_cast<const char*>(text)) + "'";
            row += '|';
        }
        all.push_back(std::move(row));
        rc = SQLITE_OK;
    }
    *error = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    std::sort(all.begin(), all.end());
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Choices in(data, size);
    const bool withNulls = in.next(4) == 0;
    Session& s = session(withNulls);
    s.server->activate();  // the plug-ins serve the process's active server: this group's
    {
        std::string shape = statement(in);
        std::string overTables = replaced(shape, "VEXGBPPL", "VEXGBPCL") + (withNulls ? " -- with NULL IDNAMEs" : "");
        std::string overCopies = replaced(shape, "MP", "MC");
        std::string tablesError;
        std::string copiesError;
        std::vector<std::string> fromTables = rows(s.db, overTables, &tablesError);
        std::vector<std::string> fromCopies = rows(s.db, overCopies, &copiesError);
        if (tablesError != copiesError)
            finding("one side failed", overTables + "\n" + tablesError + " / " + copiesError);
        if (fromTables != fromCopies) {
            finding("the rows differ", overTables + "\n" + std::to_string(fromTables.size()) + " rows against " +
                                           std::to_string(fromCopies.size()));
        }
    }
    return 0;
}
