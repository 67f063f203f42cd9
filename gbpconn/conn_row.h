// The row of the group buffer pool connection table, as the host reads it: 132 bytes, no fill,
// columns in the order of the member statement's select list.  Every column but ORIGINNODE holds the
// bytes a member delivered, without terminator; ORIGINNODE holds the group's origin node name.
// kConnColumns names the columns once: the member statement's select list, the frame's column list and
// the host's definition of the table (host/vtab/table_layouts.cpp) are all made from it.
#ifndef VEX_GBPCONN_CONN_ROW_H
#define VEX_GBPCONN_CONN_ROW_H

#include <cstddef>
#include <cstdint>
#include <tuple>

#include "frame/row_columns.h"

namespace vex {

struct ConnRow {
    char ORIGINNODE[32];  // the group's origin node name, blank-padded
    char TIMESTAMP[16];   // in a group row the smallest of its members'
    char SYSID[8];        // merge key, third part
    char CONSTAT[8];
    char STRUCTN[16];  // merge key, second part
    char DSGROUPN[8];  // merge key, first part
    char DSGROUPE[8];
    char CF_NAME[16];
    char JOBNAME[8];
    // The connected subsystem's identifier, characters (RQA1): subsystem identifiers are 4-character
    // names, so the column is 4 bytes.
    char RQLID[4];
    char IDNAME[8];  // source of the group name
};

static_assert(sizeof(ConnRow) == 132);
static_assert(offsetof(ConnRow, TIMESTAMP) == 32 && offsetof(ConnRow, SYSID) == 48 && offsetof(ConnRow, CONSTAT) == 56);
static_assert(offsetof(ConnRow, STRUCTN) == 64 && offsetof(ConnRow, DSGROUPN) == 80 &&
              offsetof(ConnRow, DSGROUPE) == 88);
static_assert(offsetof(ConnRow, CF_NAME) == 96 && offsetof(ConnRow, JOBNAME) == 112 && offsetof(ConnRow, RQLID) == 120);
static_assert(offsetof(ConnRow, IDNAME) == 124);

// The columns, in the order of the member statement's select list.
inline constexpr std::tuple kConnColumns{
    column("ORIGINNODE", &ConnRow::ORIGINNODE), column("TIMESTAMP", &ConnRow::TIMESTAMP),
    column("SYSID", &ConnRow::SYSID),           column("CONSTAT", &ConnRow::CONSTAT),
    column("STRUCTN", &ConnRow::STRUCTN),       column("DSGROUPN", &ConnRow::DSGROUPN),
    column("DSGROUPE", &ConnRow::DSGROUPE),     column("CF_NAME", &ConnRow::CF_NAME),
    column("JOBNAME", &ConnRow::JOBNAME),       column("RQLID", &ConnRow::RQLID),
    column("IDNAME", &ConnRow::IDNAME),
};

}  // namespace vex

#endif  // VEX_GBPCONN_CONN_ROW_H
