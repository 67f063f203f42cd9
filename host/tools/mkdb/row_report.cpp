// The report of what the plug-ins will not read (row_report.h).
#include "host/tools/mkdb/row_report.h"

#include <memory>

#include "host/common/node_rule.h"
#include "host/common/terminal_text.h"

namespace vextools {
namespace {

using vexhost::terminalSafe;

// Explains, row by row, why member rows would go unread, by running SQL that gives each row a
// reason or NULL. For each of the two member tables readTable prepares two statements on the same
// reasons prefix: the first counts and optionally lists the rows with a reason, the second finds
// structures whose rows without one differ. Both tables add to one RowReport, which printRowReport
// then turns into text without touching the database. Statements are held by a unique_ptr with
// this deleter, so that every early return finalizes them.
struct Finalize {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};

// Why each row of a member table is not read (NULL when it is), as the node statement and the member
// statements of the plug-ins select: the comparisons are those of the columns, blanks at the end aside,
// letter case counting.
std::string reasons(const std::string& table, bool pool) {
    // The last test of the CASE, for the pool table only. 'cache' gets the letter-case reason,
    // 'OTHER' the other one; a row already given a node reason never reaches it.
    std::string structure =
        pool ? "    WHEN r.STRUCTT <> 'CACHE' THEN CASE WHEN upper(r.STRUCTT) = 'CACHE'"
               "         THEN 'STRUCTT in another letter case than CACHE' ELSE 'not a cache structure' END\n"
             : "";
    const std::string online = "s." + vexhost::onlineCondition();
    const std::string type = "s.NODETYPE = '" + std::string(vexhost::kMemberNodeType) + "'";
    // Not a whole statement: the caller appends the SELECT that joins reasons to the table on id =
    // rowid. The CASE stops at its first match, so the order of the tests is the order of the
    // reasons, and each later test may take the earlier ones as passed: 'node offline' means the
    // node is in the list. With no ELSE, a row that matches nothing gets NULL, which means it is
    // read. A NULL ORIGINNODE equals nothing, so on a member node it ends as 'not the member's
    // origin node name'.
    return "WITH members AS (SELECT THRUNODE, ORIGINNODE FROM W9SRV_INODESTS\n"
           "                 WHERE " +
           vexhost::onlineMemberNodeCondition() +
           "),\n"
           "reasons AS (SELECT r.rowid AS id, CASE\n"
           "    WHEN NOT EXISTS (SELECT 1 FROM MEMBER_NODE m WHERE m.NODE = r.AT_NODE)\n"
           "         THEN 'node missing from MEMBER_NODE'\n"
           "    WHEN NOT EXISTS (SELECT 1 FROM W9SRV_INODESTS s WHERE s.THRUNODE = r.AT_NODE)\n"
           "         THEN 'node missing from W9SRV_INODESTS'\n"
           "    WHEN NOT EXISTS (SELECT 1 FROM W9SRV_INODESTS s WHERE s.THRUNODE = r.AT_NODE AND " +
           online +
           ")\n"
           "         THEN 'node offline'\n"
           "    WHEN NOT EXISTS (SELECT 1 FROM W9SRV_INODESTS s WHERE s.THRUNODE = r.AT_NODE AND " +
           online + "\n                     AND " + type +
           ")\n"
           "         THEN 'node not of type " +
           std::string(vexhost::kMemberNodeType) +
           "'\n"
           "    WHEN NOT EXISTS (SELECT 1 FROM members s WHERE s.THRUNODE = r.AT_NODE)\n"
           "         THEN 'node''s origin node name without the " +
           std::string(vexhost::kOriginPrefix) +
           " prefix'\n"
           "    WHEN NOT EXISTS (SELECT 1 FROM members s WHERE s.THRUNODE = r.AT_NODE AND s.ORIGINNODE = "
           "r.ORIGINNODE)\n"
           "         THEN CASE WHEN EXISTS (SELECT 1 FROM members s WHERE s.THRUNODE = r.AT_NODE\n"
           "                                AND upper(rtrim(s.ORIGINNODE)) = upper(rtrim(r.ORIGINNODE)))\n"
           "              THEN 'ORIGINNODE in another letter case than the member''s'\n"
           "              ELSE 'ORIGINNODE not the member''s origin node name' END\n" +
           structure + "    END AS reason FROM " + table + " r)\n";
}

// The reset finalizes whatever statement the pointer held, so one pointer serves both queries in
// turn. On failure SQLite leaves raw null and the pointer ends empty.
bool prepare(sqlite3* db, const std::string& sql, std::unique_ptr<sqlite3_stmt, Finalize>* stmt, std::string* error) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr);
    stmt->reset(raw);
    if (rc != SQLITE_OK) *error = std::string("cannot read the group database: ") + sqlite3_errmsg(db);
    return rc == SQLITE_OK;
}

// Copies the value, since SQLite's pointer is good only until the next step or finalize. SQL NULL
// becomes the word NULL, so a caller that must tell the two apart checks the column type first.
std::string text(sqlite3_stmt* stmt, int column) {
    const unsigned char* value = sqlite3_column_text(stmt, column);
    return value == nullptr ? "NULL" : reinterpret_cast<const char*>(value);
}

// Adds to the report rather than resetting it; after a false return it holds what was read up to
// the failure.
bool readTable(sqlite3* db, const std::string& table, bool pool, bool listRows, RowReport* report, std::string* error) {
    std::unique_ptr<sqlite3_stmt, Finalize> stmt;
    if (!prepare(db,
                 reasons(table, pool) + "SELECT r.rowid, r.AT_NODE, r.ORIGINNODE, r.STRUCTN, x.reason FROM " + table +
                     " r JOIN reasons x ON x.id = r.rowid ORDER BY r.rowid",
                 &stmt, error)) {
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        ++report->memberRows;
        // The type is asked before text() is called, which would turn the NULL of a row that is
        // read into a reason named "NULL".
        if (sqlite3_column_type(stmt.get(), 4) == SQLITE_NULL) continue;
        ++report->ignoredRows;
        if (!listRows) {
            ++report->reasons[text(stmt.get(), 4)];
            continue;
        }
        IgnoredRow row{table,
                       sqlite3_column_int64(stmt.get(), 0),
                       text(stmt.get(), 1),
                       text(stmt.get(), 2),
                       text(stmt.get(), 3),
                       text(stmt.get(), 4)};
        // Counted before the push, which moves the reason out of row.
        ++report->reasons[row.reason];
        report->ignored.push_back(std::move(row));
    }
    // The loop ends on anything but a row, so only SQLITE_DONE shows that the table was read to
    // its end.
    if (rc != SQLITE_DONE) {
        *error = std::string("cannot read the group database: ") + sqlite3_errmsg(db);
        return false;
    }
    const std::string group = pool ? "DSGROUP" : "DSGROUPN";
    // Only rows that are read take part. Three rows of one STRUCTN with IDNAME A, A, B and a
    // single group value give 2, 1, 3 and are listed; with A, A, A they give 1, 1, 3 and HAVING
    // drops them.
    if (!prepare(db,
                 reasons(table, pool) + "SELECT r.STRUCTN, count(DISTINCT r.IDNAME), count(DISTINCT r." + group +
                     "), count(*) FROM " + table +
                     " r JOIN reasons x ON x.id = r.rowid WHERE x.reason IS NULL GROUP BY r.STRUCTN"
                     " HAVING count(DISTINCT r.IDNAME) > 1 OR count(DISTINCT r." +
                     group + ") > 1 ORDER BY 1",
                 &stmt, error)) {
        return false;
    }
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        report->disagreements.push_back(Disagreement{table, text(stmt.get(), 0), sqlite3_column_int(stmt.get(), 1),
                                                     sqlite3_column_int(stmt.get(), 2),
                                                     sqlite3_column_int(stmt.get(), 3)});
    }
    if (rc != SQLITE_DONE) {
        *error = std::string("cannot read the group database: ") + sqlite3_errmsg(db);
        return false;
    }
    return true;
}

}  // namespace

// Give it a fresh report, as counts are added to those already there. The pool table goes first,
// which fixes the order of the listed rows, and its failure skips the second table. The names are
// spliced into SQL unquoted, so they must stay literals.
bool makeRowReport(sqlite3* db, RowReport* report, std::string* error, bool listRows) {
    return readTable(db, "VEX_LGB_POOL", true, listRows, report, error) &&
           readTable(db, "VEX_LGBP_CONN", false, listRows, report, error);
}

void printRowReport(std::FILE* out, const RowReport& report, bool full,
                    const std::function<std::string(const std::string& table, int64_t rowid)>& origin) {
    if (full) {
        for (const IgnoredRow& row : report.ignored) {
            // An empty origin function, or an empty answer from it, leaves the line to begin with
            // the table's name.
            std::string from = origin ? origin(row.table, row.rowid) : "";
            if (!from.empty()) from = terminalSafe(from) + ": ";
            (void)std::fprintf(out, "%s%s row %lld (AT_NODE '%s', ORIGINNODE '%s', STRUCTN '%s'): not read: %s\n",
                               from.c_str(), row.table.c_str(), static_cast<long long>(row.rowid),
                               terminalSafe(row.node).c_str(), terminalSafe(row.origin).c_str(),
                               terminalSafe(row.structn).c_str(), row.reason.c_str());
        }
        for (const Disagreement& d : report.disagreements) {
            (void)std::fprintf(out,
                               "%s STRUCTN '%s': %d rows with %d IDNAME and %d group values: the merge depends on "
                               "the IDNAME filter\n",
                               d.table.c_str(), terminalSafe(d.structn).c_str(), d.rows, d.idnames, d.groups);
        }
    }
    // Builds " (node offline 2, not a cache structure 1)", in the map's alphabetical order. With
    // no reasons it stays empty, so that no bare brackets are printed.
    std::string counts;
    for (const auto& [reason, count] : report.reasons) {
        counts += (counts.empty() ? " (" : ", ") + reason + " " + std::to_string(count);
    }
    if (!counts.empty()) counts += ")";
    const std::size_t structures = report.disagreements.size();
    (void)std::fprintf(out, "%lld member rows, %lld not read by the plug-ins%s; %zu %s\n",
                       static_cast<long long>(report.memberRows), static_cast<long long>(report.ignoredRows),
                       counts.c_str(), structures,
                       structures == 1 ? "structure whose rows disagree" : "structures whose rows disagree");
}

}  // namespace vextools
