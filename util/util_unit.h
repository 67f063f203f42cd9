// The trace unit "VEXMUTL": result tables and node lists.
#ifndef VEX_UTIL_UTIL_UNIT_H
#define VEX_UTIL_UTIL_UNIT_H

#include "frame/trace_records.h"

namespace vex {
extern TraceSyncAnchor gUtilSync;
extern const TraceUnitRecord kUtilUnit;
}  // namespace vex

#endif  // VEX_UTIL_UTIL_UNIT_H
