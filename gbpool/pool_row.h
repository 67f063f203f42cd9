// The row of the group buffer pool table, as the host reads it: 136 bytes, columns in the order of the
// member statement's select list.  Every column but ORIGINNODE holds the bytes a member delivered,
// without terminator; ORIGINNODE holds the group's origin node name.  kPoolColumns names the columns
// once: the member statement's select list, the frame's column list and the host's definition of the
// table (host/vtab/table_layouts.cpp) are all made from it.
#ifndef VEX_GBPOOL_POOL_ROW_H
#define VEX_GBPOOL_POOL_ROW_H

#include <cstddef>
#include <cstdint>
#include <tuple>

#include "frame/row_columns.h"

namespace vex {

struct PoolRow {
    char ORIGINNODE[32];  // the group's origin node name, blank-padded
    int32_t RD_COUNT;
    int32_t RD_HIT_CNT;
    int32_t RD_HIT_PCT;
    int32_t XI_COUNT;
    int32_t XI_RATE;
    int32_t DIRENT;
    int32_t DATAPG;
    int32_t STRUCTS;
    int32_t CONNECT;
    // The reporting member's system identifier, characters (SYSA): system identifiers are 4-character
    // names, so the column is 4 bytes and stands among the integers, a 4-byte word like them.
    char SMFID[4];
    char STRUCTN[16];    // merge key, second part
    char DSGROUP[8];     // merge key, first part
    char TIMESTAMP[16];  // in a group row the smallest of its members'
    char STRUCTST[8];
    char STRUCTT[5];  // "CACHE": the member statement selects only cache structures
    char IDNAME[8];   // source of the group name
    char fill[3];     // zero; written by nothing
};

static_assert(sizeof(PoolRow) == 136);
static_assert(offsetof(PoolRow, RD_COUNT) == 32 && offsetof(PoolRow, SMFID) == 68);
static_assert(offsetof(PoolRow, STRUCTN) == 72 && offsetof(PoolRow, DSGROUP) == 88);
static_assert(offsetof(PoolRow, TIMESTAMP) == 96 && offsetof(PoolRow, STRUCTST) == 112);
static_assert(offsetof(PoolRow, STRUCTT) == 120 && offsetof(PoolRow, IDNAME) == 125 && offsetof(PoolRow, fill) == 133);

// The columns, in the order of the member statement's select list.
inline constexpr std::tuple kPoolColumns{
    column("ORIGINNODE", &PoolRow::ORIGINNODE), column("RD_COUNT", &PoolRow::RD_COUNT),
    column("RD_HIT_CNT", &PoolRow::RD_HIT_CNT), column("RD_HIT_PCT", &PoolRow::RD_HIT_PCT),
    column("XI_COUNT", &PoolRow::XI_COUNT),     column("XI_RATE", &PoolRow::XI_RATE),
    column("DIRENT", &PoolRow::DIRENT),         column("DATAPG", &PoolRow::DATAPG),
    column("STRUCTS", &PoolRow::STRUCTS),       column("CONNECT", &PoolRow::CONNECT),
    column("SMFID", &PoolRow::SMFID),           column("STRUCTN", &PoolRow::STRUCTN),
    column("DSGROUP", &PoolRow::DSGROUP),       column("TIMESTAMP", &PoolRow::TIMESTAMP),
    column("STRUCTST", &PoolRow::STRUCTST),     column("STRUCTT", &PoolRow::STRUCTT),
    column("IDNAME", &PoolRow::IDNAME),
};

}  // namespace vex

#endif  // VEX_GBPOOL_POOL_ROW_H
