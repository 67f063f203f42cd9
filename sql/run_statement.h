// One statement run through the SQL layer in the order every caller keeps (sql_request.h), with the
// failures of each step traced in the caller's function.
#ifndef VEX_SQL_RUN_STATEMENT_H
#define VEX_SQL_RUN_STATEMENT_H

#include "frame/tracer.h"
#include "sql/sql_request.h"

namespace vex {

// Creates, opens, fetches until a status other than 0 (the end of the data and a failed fetch alike,
// without a message), closes and drops the statement of `request`, calling `onRow(outSqlda)` for every
// row fetched.  A failed create ends the run; a failed open skips the fetches and the close; a failed
// close still drops.  Each failure is written with the ERROR class through `trace`, the caller's.  True
// when the statement was created, opened and closed without a failure (a failed drop changes nothing).
template <typename OnRow>
bool runStatement(Tracer& trace, SqlRequest& request, OnRow&& onRow) {
    bool closed = false;
    int32_t status = vexsqlp(&request);
    if (status != 0) {
        VEX_TRACE(trace, kTraceError, msg::kCreateFailed, status);
        return false;
    }
    status = vexsqli(&request);
    if (status != 0) {
        VEX_TRACE(trace, kTraceError, msg::kOpenFailed, status);
    } else {
        while (vexsqlf(&request) == 0) onRow(request.outSqlda);
        status = vexsqlc(&request);
        if (status != 0) {
            VEX_TRACE(trace, kTraceError, msg::kCloseFailed, status);
        } else {
            closed = true;
        }
    }
    status = vexsqld(&request);
    if (status != 0) VEX_TRACE(trace, kTraceError, msg::kDropFailed, status);
    return closed;
}

}  // namespace vex

#endif  // VEX_SQL_RUN_STATEMENT_H
