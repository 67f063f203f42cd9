// The group buffer pool table (plug-in vexgbppl): its description for the frame.
//
// One row per cache structure of the data-sharing group, merged from the LGB_POOL rows of the member
// nodes: the merge key is DSGROUP then STRUCTN, and a group row carries the smallest TIMESTAMP.
#ifndef VEX_GBPOOL_POOL_TABLE_H
#define VEX_GBPOOL_POOL_TABLE_H

#include <cstddef>
#include <cstdint>

#include "frame/group_collection.h"
#include "frame/sql_text.h"
#include "frame/table_description.h"
#include "frame/trace_records.h"
#include "frame/work_area.h"
#include "gbpool/pool_row.h"
#include "util/node_list.h"

namespace vex {

struct PoolTable {
    using Row = PoolRow;

    static constexpr char kPluginName[8] = {'V', 'E', 'X', 'G', 'B', 'P', 'P', 'L'};
    static constexpr char kEyeCatcher[8] = {'G', 'B', 'P', 'P', 'W', 'O', 'R', 'K'};
    static constexpr char kStartName[] = "exgbppsr";
    static constexpr char kProcessName[] = "exgbpppr";
    static constexpr char kTerminateName[] = "exgbppts";
    static constexpr char kCollectName[] = "collectGBPooldata";
    static constexpr char kSummarizeName[] = "summarizeGBPoolData";

    static TraceSyncAnchor sync;  // the table unit "VEXGBPPL"
    static const TraceUnitRecord unit;

    // The member statement's select list, in order.
    using Columns = ColumnListOf<kPoolColumns>;
    using Key = KeyFields<&PoolRow::DSGROUP, &PoolRow::STRUCTN>;
    static constexpr auto kTimestamp = &PoolRow::TIMESTAMP;
    static constexpr auto kIdname = &PoolRow::IDNAME;
    static constexpr auto kOriginnode = &PoolRow::ORIGINNODE;
    // The member statement carries the IDNAME filter: every row fetched is of the filtered group.
    static constexpr bool kRowsCheckedForIdname = false;

    // SELECT ... FROM VEX.LGB_POOL AT('<node>') WHERE STRUCTT = 'CACHE' AND ORIGINNODE ='<origin>'
    // [AND IDNAME ='<idname>'];  -- the IDNAME condition only while an IDNAME filter holds.
    static constexpr void buildStatement(SqlText& sql, const NodeEntry& node, const WorkArea<Row>& work) {
        sql.piece("SELECT ");
        sql.piece(selectList<kPoolColumns>.text);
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
};

// The table's collection and summary routines, under the names they trace.
inline constexpr auto& collectGBPooldata = collectGroupRows<PoolTable>;
inline constexpr auto& summarizeGBPoolData = summarizeGroupRow<PoolTable>;

// The WorkArea of this table: the fixed fields where they always were, the merge's index behind them.
static_assert(workAreaLayoutHolds<PoolRow>() && sizeof(WorkArea<PoolRow>) == (sizeof(void*) == 4 ? 228 : 256));

}  // namespace vex

#endif  // VEX_GBPOOL_POOL_TABLE_H
