// The table unit of vexgbppl, traced as "VEXGBPPL": the trace records of the group buffer pool table
// and the plug-in's entry point and records.  What the table is lives in pool_table.h.
//
// Usage: the data server host loads libvexgbppl.so and calls cnt1entd, which registers the table
// plug-in "VEXGBPPL"; a query on the table then runs start, process until 62, terminate.
#include "gbpool/pool_table.h"

#include "frame/plugin_entry.h"

namespace vex {
VEX_TRACE_UNIT(PoolTable::sync, PoolTable::unit, "VEXGBPPL", "level220", 0x8000u);
}  // namespace vex

using vex::PoolTable;
VEX_TABLE_PLUGIN(PoolTable);
