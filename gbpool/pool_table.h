// The group buffer pool table (plug-in vexgbppl): its values for the frame.
//
// One row per cache structure of the data-sharing group, merged from the LGB_POOL rows of the member
// nodes: the merge key is DSGROUP then STRUCTN, and a group row carries the smallest TIMESTAMP.
#ifndef VEX_GBPOOL_POOL_TABLE_H
#define VEX_GBPOOL_POOL_TABLE_H

#include <cstddef>
#include <cstdint>

#include "frame/group_collection.h"
#include "frame/trace_records.h"
#include "frame/work_area.h"
#include "gbpool/pool_row.h"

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

    static constexpr int kColumnCount = 17;
    static constexpr ColumnField kColumns[kColumnCount] = {
        {offsetof(PoolRow, ORIGINNODE), 32, FieldFill::kBlank}, {offsetof(PoolRow, RD_COUNT), 4, FieldFill::kZero},
        {offsetof(PoolRow, RD_HIT_CNT), 4, FieldFill::kZero},   {offsetof(PoolRow, RD_HIT_PCT), 4, FieldFill::kZero},
        {offsetof(PoolRow, XI_COUNT), 4, FieldFill::kZero},     {offsetof(PoolRow, XI_RATE), 4, FieldFill::kZero},
        {offsetof(PoolRow, DIRENT), 4, FieldFill::kZero},       {offsetof(PoolRow, DATAPG), 4, FieldFill::kZero},
        {offsetof(PoolRow, STRUCTS), 4, FieldFill::kZero},      {offsetof(PoolRow, CONNECT), 4, FieldFill::kZero},
        {offsetof(PoolRow, SMFID), 4, FieldFill::kZero},        {offsetof(PoolRow, STRUCTN), 16, FieldFill::kBlank},
        {offsetof(PoolRow, DSGROUP), 8, FieldFill::kBlank},     {offsetof(PoolRow, TIMESTAMP), 16, FieldFill::kBlank},
        {offsetof(PoolRow, STRUCTST), 8, FieldFill::kBlank},    {offsetof(PoolRow, STRUCTT), 5, FieldFill::kBlank},
        {offsetof(PoolRow, IDNAME), 8, FieldFill::kBlank},
    };
    static constexpr KeyField kKeyFields[] = {
        {offsetof(PoolRow, DSGROUP), 8},
        {offsetof(PoolRow, STRUCTN), 16},
    };
    static constexpr std::size_t kTimestampOffset = offsetof(PoolRow, TIMESTAMP);
    static constexpr std::size_t kIdnameOffset = offsetof(PoolRow, IDNAME);
    static constexpr std::size_t kOriginnodeOffset = offsetof(PoolRow, ORIGINNODE);

    // SELECT ... FROM VEX.LGB_POOL AT('<node>') WHERE STRUCTT = 'CACHE' AND ORIGINNODE ='<origin>'
    // [AND IDNAME ='<idname>'];  -- the IDNAME condition only while an IDNAME filter holds.
    static void buildStatement(SqlText& sql, const NodeEntry& node, const WorkArea<Row>& work);
    static int32_t collect(WorkArea<Row>* work);
};

// The collection and summary routines of the table.
int32_t collectGBPooldata(WorkArea<PoolRow>* work);
void summarizeGBPoolData(WorkArea<PoolRow>* work, const PoolRow* row);

}  // namespace vex

#endif  // VEX_GBPOOL_POOL_TABLE_H
