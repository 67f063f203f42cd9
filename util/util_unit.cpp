// Trace records of the unit "VEXMUTL", shared by the result tables and the node lists.
#include "util/util_unit.h"

namespace vex {
VEX_TRACE_UNIT(gUtilSync, kUtilUnit, "VEXMUTL", "level200", 0x1000000u);
}  // namespace vex
