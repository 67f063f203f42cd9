// How a host request presents one of its index filters to a plug-in (get with code 28), when a test
// makes it present a filter otherwise than it stands (RequestFaults::presentFilter, in the test build of
// the library); the product presents every filter as it stands (fault_points.h).
#ifndef VEX_HOST_DATASERVER_FILTER_PRESENTATION_H
#define VEX_HOST_DATASERVER_FILTER_PRESENTATION_H

#include <cstdint>

namespace vexhost {

struct FilterPresentation {
    int16_t lengthOverride = -1;  // >= 0 or kNegativeLength: the length word presented instead
    bool padColumn = true;        // false: the column name exactly as given, terminated, not blank-padded
    bool nullValue = false;       // true: the value pointer is null
};
inline constexpr int16_t kNegativeLength = -2;  // with lengthOverride: present a negative length (-5)

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_FILTER_PRESENTATION_H
