// The trace setting of a host that runs the group tables for a user who asked for no trace: the units
// trace ERROR only, and each such message is one line of the host's own ("PREFIX: trace: UNIT
// function:line message", escaped for a terminal), with none of the units' banner lines.
#ifndef VEX_HOST_VTAB_QUIET_TRACE_H
#define VEX_HOST_VTAB_QUIET_TRACE_H

#include <cstdio>

namespace vexvtab {

// Whether the user gave trace settings of their own through the environment (RASTRC_CLASSES).
bool traceSettingsInEnvironment();
// Switches the trace library to ERROR only, written by `prefix` (a literal) to `stream` (null: to
// nowhere).
void traceErrorsQuietly(const char* prefix, std::FILE* stream);

}  // namespace vexvtab

#endif  // VEX_HOST_VTAB_QUIET_TRACE_H
