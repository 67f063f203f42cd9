// The BuildInfo record and its accessor.  The accessor is not in the HandlerVector: every
// TraceUnitRecord of the library carries its address, and the trace library calls it.
#include "frame/build_info.h"

#include "frame/trace_records.h"

namespace {
constinit BuildInfo gBuildInfo{vex::kBuildInfoFields, vex::kBuildInfoNotices, vex::buildstamp::kFields,
                               vex::buildstamp::kNotices};
}  // namespace

extern "C" void vexBuildInfoAccessor(BuildInfo** out) {
    *out = &gBuildInfo;
}
