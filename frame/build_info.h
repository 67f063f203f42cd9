// The BuildInfo record's values, set by the build (see cmake/buildstamp.cpp.in).
#ifndef VEX_FRAME_BUILD_INFO_H
#define VEX_FRAME_BUILD_INFO_H

#include "frame/entry_records.h"

namespace vex::buildstamp {
extern const char* const kFields[kBuildInfoFields];
extern const char* const kNotices[kBuildInfoNotices];
}  // namespace vex::buildstamp

#endif  // VEX_FRAME_BUILD_INFO_H
