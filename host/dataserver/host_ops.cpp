// The names of the host's operations, as tests print them (faults.h).
#include "host/dataserver/faults.h"

namespace vexhost {

// Turns an operation code into a fixed English phrase through a single switch. Each result is a
// string literal, so the pointer stays valid for the whole run and the caller must not free it.
// The function keeps no state and needs no lock.
const char* opName(Op op) {
    switch (op) {
        case Op::kCreatePath:
            return "create path";
        case Op::kCreatePlan:
            return "create access plan";
        case Op::kCreateRequest:
            return "create request";
        case Op::kGetInputSqlda:
            return "get input SQLDA";
        case Op::kOpenRequest:
            return "open request";
        case Op::kGetOutputSqlda:
            return "get output SQLDA";
        case Op::kFetch:
            return "fetch";
        case Op::kCloseRequest:
            return "close request";
        case Op::kDropRequest:
            return "drop request";
        case Op::kDropPlan:
            return "drop plan";
        case Op::kDropPath:
            return "drop path";
        case Op::kGetParmList:
            return "get parameter list";
        case Op::kGetIndexFilter:
            return "get index filter";
        case Op::kPutWorkArea:
            return "put work area";
        case Op::kPutRow:
            return "put row";
        case Op::kGetViewStorage:
            return "get view storage";
    }
    // Reached only by a value that matches no case, such as an integer cast to Op, so callers get
    // a printable string and not null.
    return "unknown";
}

}  // namespace vexhost
