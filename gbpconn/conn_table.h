// The group buffer pool connection table (plug-in vexgbpcl): its values for the frame.
//
// One row per connection to a group buffer pool structure, merged from the LGBP_CONN rows of the
// member nodes: the merge key is DSGROUPN, STRUCTN, SYSID, and a group row carries the smallest
// TIMESTAMP.  The IDNAME filter never reaches the members of this table.
#ifndef VEX_GBPCONN_CONN_TABLE_H
#define VEX_GBPCONN_CONN_TABLE_H

#include <cstddef>
#include <cstdint>

#include "frame/group_collection.h"
#include "frame/trace_records.h"
#include "frame/work_area.h"
#include "gbpconn/conn_row.h"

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

    static constexpr int kColumnCount = 11;
    static constexpr ColumnField kColumns[kColumnCount] = {
        {offsetof(ConnRow, ORIGINNODE), 32, FieldFill::kBlank}, {offsetof(ConnRow, TIMESTAMP), 16, FieldFill::kBlank},
        {offsetof(ConnRow, SYSID), 8, FieldFill::kBlank},       {offsetof(ConnRow, CONSTAT), 8, FieldFill::kBlank},
        {offsetof(ConnRow, STRUCTN), 16, FieldFill::kBlank},    {offsetof(ConnRow, DSGROUPN), 8, FieldFill::kBlank},
        {offsetof(ConnRow, DSGROUPE), 8, FieldFill::kBlank},    {offsetof(ConnRow, CF_NAME), 16, FieldFill::kBlank},
        {offsetof(ConnRow, JOBNAME), 8, FieldFill::kBlank},     {offsetof(ConnRow, RQLID), 4, FieldFill::kZero},
        {offsetof(ConnRow, IDNAME), 8, FieldFill::kBlank},
    };
    static constexpr KeyField kKeyFields[] = {
        {offsetof(ConnRow, DSGROUPN), 8},
        {offsetof(ConnRow, STRUCTN), 16},
        {offsetof(ConnRow, SYSID), 8},
    };
    static constexpr std::size_t kTimestampOffset = offsetof(ConnRow, TIMESTAMP);
    static constexpr std::size_t kIdnameOffset = offsetof(ConnRow, IDNAME);
    static constexpr std::size_t kOriginnodeOffset = offsetof(ConnRow, ORIGINNODE);

    // SELECT ...,IDNAME  FROM VEX.LGBP_CONN AT('<node>') WHERE ORIGINNODE ='<origin>';
    static void buildStatement(SqlText& sql, const NodeEntry& node, const WorkArea<Row>& work);
    static int32_t collect(WorkArea<Row>* work);
};

int32_t collectGBPConndata(WorkArea<ConnRow>* work);
void summarizeGBPConnData(WorkArea<ConnRow>* work, const ConnRow* row);

}  // namespace vex

#endif  // VEX_GBPCONN_CONN_TABLE_H
