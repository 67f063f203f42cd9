// Two faults of SQLite 3.40's query planner that lose or invent rows over CHAR columns compared
// under RTRIM, as every character column of the group tables and of the group database is, and the
// optimizations that a connection of the host turns off to plan around them.
//
// - Transitive constraints: given "c2.SYSID = c3.SYSID AND c3.SYSID COLLATE NOCASE = 'SYSH'", when
//   c2's loop comes first, SQLite tests "c2.SYSID = 'SYSH'" there under c2.SYSID's own collation and
//   drops the test as written: rows are kept that NOCASE refuses and lost that it admits.
// - Bloom filters: the filter in front of an automatic index tells a value from another by its length,
//   so that a row whose value differs from the one searched only in its trailing blanks, which RTRIM
//   finds equal, is never looked up.  (The automatic index itself compares under RTRIM.)
//
// SQLite's switch (SQLITE_TESTCTRL_OPTIMIZATIONS) replaces a connection's whole set of optimizations
// turned off, so every place that sets it sets all of kFaultyOptimizations.  Each probe is a statement
// that SQLite answers wrong while the optimization is on: it shows whether the switch took.  The host's
// connections (connection_guard.h) and the connections that get the group tables (group_vtab.h, the
// sqlite3 shell's through the extension) use them.
#ifndef VEX_HOST_SQLSERVICE_PLANNER_FAULTS_H
#define VEX_HOST_SQLSERVICE_PLANNER_FAULTS_H

namespace vexhost {

// SQLite's bits for its transitive constraints and its Bloom filters.
inline constexpr int kFaultyOptimizations = 0x80 | 0x80000;

struct PlannerProbe {
    const char* sql;  // one row, one integer
    int right;        // what the row holds when the optimization is off
    const char* what;
};

inline constexpr PlannerProbe kPlannerProbes[] = {
    {"WITH a(x) AS MATERIALIZED (VALUES ('A ')), b(y) AS MATERIALIZED (VALUES ('A ')) "
     "SELECT count(*) FROM a CROSS JOIN b ON a.x = b.y WHERE b.y COLLATE RTRIM = 'A'",
     1, "transitive constraints"},
    {"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4), "
     "b(y) AS MATERIALIZED (SELECT CASE i % 2 WHEN 0 THEN 'S ' ELSE 'T ' END FROM n) "
     "SELECT count(*) FROM n CROSS JOIN b ON b.y COLLATE RTRIM = 'S' || substr('', i)",
     8, "Bloom filters"},
};

}  // namespace vexhost

#endif  // VEX_HOST_SQLSERVICE_PLANNER_FAULTS_H
