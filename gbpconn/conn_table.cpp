// The table unit of vexgbpcl, traced as "VEXGBPCL": the trace records of the connection table and the
// plug-in's entry point and records.  What the table is lives in conn_table.h.
//
// Usage: the data server host loads libvexgbpcl.so and calls cnt1entd, which registers the table
// plug-in "VEXGBPCL"; a query on the table then runs start, process until 62, terminate.
#include "gbpconn/conn_table.h"

#include "frame/plugin_entry.h"

namespace vex {
VEX_TRACE_UNIT(ConnTable::sync, ConnTable::unit, "VEXGBPCL", "level220", 0x8000u);
}  // namespace vex

using vex::ConnTable;
VEX_TABLE_PLUGIN(ConnTable);
