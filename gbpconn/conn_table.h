// The group buffer pool connection table (plug-in vexgbpcl): its description for the frame.
//
// One row per connection to a group buffer pool structure, merged from the LGBP_CONN rows of the
// member nodes: the merge key is DSGROUPN, STRUCTN, SYSID, and a group row carries the smallest
// TIMESTAMP.  The IDNAME filter never reaches the members of this table; the collection applies it to
// the rows fetched instead.
#ifndef VEX_GBPCONN_CONN_TABLE_H
#define VEX_GBPCONN_CONN_TABLE_H

#include <cstddef>
#include <cstdint>

#include "frame/group_collection.h"
#include "frame/sql_text.h"
#include "frame/table_description.h"
#include "frame/trace_records.h"
#include "frame/work_area.h"
#include "gbpconn/conn_row.h"
#include "util/node_list.h"

namespace vex {

struct ConnTable {
    using Row = ConnRow;

    static constexpr char kPluginName[8] = {'V', 'E', 'X', 'G', 'B', 'P', 'C', 'L'};
    static constexpr char kEyeCatcher[8] = {'G', 'B', 'P', 'C', 'W', 'O', 'R', 'K'};
    static constexpr char kStartName[] = "exgbpcsr";
    static constexpr char kProcessName[] = "exgbpcpr";
    static constexpr char kTerminateName[] = "exgbpcts";
    static constexpr char kCollectName[] = "collectGBPConndata";
    static constexpr char kSummarizeName[] = "summarizeGBPConnData";

    static TraceSyncAnchor sync;  // the table unit "VEXGBPCL"
    static const TraceUnitRecord unit;

    // The member statement's select list, in order.
    using Columns = ColumnListOf<kConnColumns>;
    using Key = KeyFields<&ConnRow::DSGROUPN, &ConnRow::STRUCTN, &ConnRow::SYSID>;
    static constexpr auto kTimestamp = &ConnRow::TIMESTAMP;
    static constexpr auto kIdname = &ConnRow::IDNAME;
    static constexpr auto kOriginnode = &ConnRow::ORIGINNODE;
    // The member statement never carries an IDNAME condition, and members report the connections of
    // every group they know: with an IDNAME filter (given, or derived from ORIGINNODE) the collection
    // leaves the rows of other groups out before the merge.
    static constexpr bool kRowsCheckedForIdname = true;

    // SELECT ...,IDNAME  FROM VEX.LGBP_CONN AT('<node>') WHERE ORIGINNODE ='<origin>';
    static constexpr void buildStatement(SqlText& sql, const NodeEntry& node, const WorkArea<Row>& /*work*/) {
        // The select list ends with a blank and the FROM piece begins with one: two blanks stand between.
        sql.piece("SELECT ");
        sql.piece(selectList<kConnColumns>.text);
        sql.piece(" ");
        sql.piece(" FROM VEX.LGBP_CONN");
        sql.piece(" AT('");
        sql.nodeName(node.REALNODE, kNodeNameWidth);
        sql.piece("')");
        sql.piece(" WHERE ORIGINNODE ='");
        sql.nodeName(node.ORIGINNODE, kNodeNameWidth);
        sql.piece("'");
        sql.piece(";");
    }
};

// The table's collection and summary routines, under the names they trace.
inline constexpr auto& collectGBPConndata = collectGroupRows<ConnTable>;
inline constexpr auto& summarizeGBPConnData = summarizeGroupRow<ConnTable>;

// The WorkArea of this table: the fixed fields where they always were, the merge's index behind them.
static_assert(workAreaLayoutHolds<ConnRow>() && sizeof(WorkArea<ConnRow>) == (sizeof(void*) == 4 ? 224 : 256));

}  // namespace vex

#endif  // VEX_GBPCONN_CONN_TABLE_H
