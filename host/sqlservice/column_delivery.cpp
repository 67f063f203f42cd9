// The refusals of the delivery rule (column_delivery.h), out of line.
#include "host/sqlservice/column_delivery.h"

namespace vexhost::delivery_detail {

bool refuse(std::string* refusal, const char* why) {
    *refusal = why;
    return false;
}

bool refuseLength(std::string* refusal, std::size_t bytes, std::size_t width) {
    *refusal = width > 0 ? "holds " + std::to_string(bytes) + " bytes, more than its width " + std::to_string(width)
                         : "holds more than " + std::to_string(kMaxDataLength) + " bytes";
    return false;
}

}  // namespace vexhost::delivery_detail
