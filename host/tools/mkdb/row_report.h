// What the plug-ins will not read of a group database, and where their merge would depend on a filter.
//
// A member row is read only when a member asks for it: its AT_NODE must be in MEMBER_NODE and be the
// THRUNODE of an online member node of the node list (of type V, its origin node name beginning as the
// plug-ins' rule says: vexhost::onlineMemberNodeCondition),
// its ORIGINNODE that node's origin node name exactly, and a pool row's STRUCTT must be CACHE.  Each row
// that fails one of these is listed with the first reason in that order.  Of the rows that are read,
// those of one structure (STRUCTN) that disagree on IDNAME or on the group (DSGROUP, DSGROUPN) are
// listed too: which of them a group row takes its columns from, or whether they make one group row,
// then depends on the IDNAME filter of the query.
#ifndef VEX_HOST_TOOLS_ROW_REPORT_H
#define VEX_HOST_TOOLS_ROW_REPORT_H

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vextools {

struct IgnoredRow {
    std::string table;
    int64_t rowid = 0;
    std::string node;     // AT_NODE
    std::string origin;   // ORIGINNODE
    std::string structn;  // STRUCTN
    std::string reason;
};

struct Disagreement {
    std::string table;
    std::string structn;
    int idnames = 0;  // distinct IDNAME values among its rows
    int groups = 0;   // distinct DSGROUP or DSGROUPN values
    int rows = 0;
};

struct RowReport {
    int64_t memberRows = 0;
    int64_t ignoredRows = 0;          // rows not read
    std::vector<IgnoredRow> ignored;  // each of them, by table, then rowid, when they are listed
    std::vector<Disagreement> disagreements;
    std::map<std::string, int64_t> reasons;  // how many rows for each reason

    bool clean() const { return ignoredRows == 0 && disagreements.empty(); }
};

// Reads the report from `db`; each row not read is listed only when `listRows` (a database of
// millions of such rows would be held again in the list).  False and `*error` when SQLite cannot.
bool makeRowReport(sqlite3* db, RowReport* report, std::string* error, bool listRows = true);

// Writes one line per ignored row listed and per disagreement (when `full`), then the line of counts.  A row's
// line begins with where it came from ("pools.csv, line 4: ") when `origin` knows it.
void printRowReport(std::FILE* out, const RowReport& report, bool full,
                    const std::function<std::string(const std::string& table, int64_t rowid)>& origin = {});

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_ROW_REPORT_H
