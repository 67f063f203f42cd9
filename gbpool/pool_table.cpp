// The table unit of vexgbppl, traced as "VEXGBPPL": the group buffer pool table's statement, its
// collection and summary routines, and the plug-in's entry point and records.
//
// Usage: the data server host loads libvexgbppl.so and calls cnt1entd, which registers the table
// plug-in "VEXGBPPL"; a query on the table then runs start, process until 62, terminate.
#include "gbpool/pool_table.h"

#include "frame/plugin_entry.h"

namespace vex {

VEX_TRACE_UNIT(PoolTable::sync, PoolTable::unit, "VEXGBPPL", "level220", 0x8000u);

void PoolTable::buildStatement(SqlText& sql, const NodeEntry& node, const WorkArea<Row>& work) {
    sql.piece(
        "SELECT ORIGINNODE,RD_COUNT,RD_HIT_CNT,RD_HIT_PCT,XI_COUNT,XI_RATE,DIRENT,DATAPG,STRUCTS,CONNECT,"
        "SMFID,STRUCTN,DSGROUP,TIMESTAMP,STRUCTST,STRUCTT,IDNAME");
    sql.piece(" FROM VEX.LGB_POOL");
    sql.piece(" AT('");
    sql.nodeName(node.REALNODE, kNodeNameWidth);
    sql.piece("')");
    sql.piece(" WHERE STRUCTT = 'CACHE' AND ORIGINNODE ='");
    sql.nodeName(node.ORIGINNODE, kNodeNameWidth);
    sql.piece("'");
    if (work.idnameFilter == 1) {
        sql.piece(" AND IDNAME ='");
        sql.quoted(work.idnameValue, kIdnameWidth);
        sql.piece("'");
    }
    sql.piece(";");
}

int32_t PoolTable::collect(WorkArea<Row>* work) {
    return collectGBPooldata(work);
}

int32_t collectGBPooldata(WorkArea<PoolRow>* work) {
    return collectGroupRows<PoolTable>(work);
}

void summarizeGBPoolData(WorkArea<PoolRow>* work, const PoolRow* row) {
    summarizeGroupRow<PoolTable>(work, row);
}

}  // namespace vex

using vex::PoolTable;
VEX_TABLE_PLUGIN(PoolTable);
