// The table unit of vexgbpcl, traced as "VEXGBPCL": the connection table's statement, its collection
// and summary routines, and the plug-in's entry point and records.
//
// Usage: the data server host loads libvexgbpcl.so and calls cnt1entd, which registers the table
// plug-in "VEXGBPCL"; a query on the table then runs start, process until 62, terminate.
#include "gbpconn/conn_table.h"

#include "frame/plugin_entry.h"

namespace vex {

VEX_TRACE_UNIT(ConnTable::sync, ConnTable::unit, "VEXGBPCL", "level220", 0x8000u);

void ConnTable::buildStatement(SqlText& sql, const NodeEntry& node, const WorkArea<Row>& /*work*/) {
    // The select list ends with a blank and the FROM piece begins with one: two blanks stand between.
    sql.piece("SELECT ORIGINNODE,TIMESTAMP,SYSID,CONSTAT,STRUCTN,DSGROUPN,DSGROUPE,CF_NAME,JOBNAME,RQLID,IDNAME ");
    sql.piece(" FROM VEX.LGBP_CONN");
    sql.piece(" AT('");
    sql.nodeName(node.REALNODE, kNodeNameWidth);
    sql.piece("')");
    sql.piece(" WHERE ORIGINNODE ='");
    sql.nodeName(node.ORIGINNODE, kNodeNameWidth);
    sql.piece("'");
    sql.piece(";");
}

int32_t ConnTable::collect(WorkArea<Row>* work) {
    return collectGBPConndata(work);
}

int32_t collectGBPConndata(WorkArea<ConnRow>* work) {
    return collectGroupRows<ConnTable>(work);
}

void summarizeGBPConnData(WorkArea<ConnRow>* work, const ConnRow* row) {
    summarizeGroupRow<ConnTable>(work, row);
}

}  // namespace vex

using vex::ConnTable;
VEX_TABLE_PLUGIN(ConnTable);
