// The SQL request layer, traced in the unit "VEXMSQL".
//
// Create builds path, access plan, request and input SQLDA in that order and, when a step fails, drops
// what it had built so far, newest first; those clean-up drops write no message and their statuses are
// not looked at.  Open, close and the drops of vexsqld turn a failure into 64 or pass the first failing
// status on, as each function says.
#include "sql/sql_request.h"

#include <cstring>

#include "frame/host_call.h"
#include "frame/tracer.h"

namespace vex {
namespace {
VEX_TRACE_UNIT(gSqlSync, kSqlUnit, "VEXMSQL", "level200", 0x1000000u);

constexpr char kSqlEyeCatcher[8] = {'V', 'E', 'X', 'S', 'Q', 'L', 'A', 'P'};

int32_t createPath(HandleRef* path) {
    int32_t value = hostbase_ord6();
    return hostreq_ord1(kSqlServerName, value, path);
}
}  // namespace

int32_t vexsqlp(SqlRequest* request) {
    VEX_TRACE_FUNCTION(traceRecord, kSqlUnit, gSqlSync, "vexsqlp");
    Tracer trace(traceRecord);

    std::memcpy(request->eyeCatcher, kSqlEyeCatcher, sizeof request->eyeCatcher);
    request->created = 0;
    request->opened = 0;
    VEX_TRACE(trace, kTraceRequest, "Creating path for SQL\n %s\n", request->sqlText);

    int32_t status = createPath(&request->pathHdl);
    if (status != 0) {
        VEX_TRACE(trace, kTraceError, "Create Path failed with %d\n", status);
        return trace.leave(status);
    }
    status = hostCreatePlan(request->pathHdl, request->sqlText, &request->planHdl);
    if (status != 0) {
        VEX_TRACE(trace, kTraceError, "Create Access Plan failed with %d\n", status);
        hostDrop(request->pathHdl);
        return trace.leave(status);
    }
    request->planCount = 1;
    request->outputHdls = &request->outputHdl;
    status = hostCreateRequest(request->pathHdl, &request->reqHdl, request->planCount, &request->planHdl,
                               &request->outputHdls);
    if (status != 0) {
        VEX_TRACE(trace, kTraceError, "Create Request failed with %d.\n", status);
        hostDrop(request->planHdl);
        hostDrop(request->pathHdl);
        return trace.leave(status);
    }
    status = hostGetInputSqlda(request->reqHdl, &request->inSqlda);
    if (status != 0) {
        VEX_TRACE(trace, kTraceError, " GetInputSQLDA failed with %d\n", status);
        hostDrop(request->reqHdl);
        hostDrop(request->planHdl);
        hostDrop(request->pathHdl);
        return trace.leave(kSqlFailed);
    }
    VEX_TRACE(trace, kTraceDetail, "Create Request successful\n");
    request->created = 1;
    return trace.leave(0);
}

int32_t vexsqli(SqlRequest* request) {
    VEX_TRACE_FUNCTION(traceRecord, kSqlUnit, gSqlSync, "vexsqli");
    Tracer trace(traceRecord);

    int32_t status = hostOpenRequest(request->reqHdl, request->inSqlda);
    if (status != 0) {
        VEX_TRACE(trace, kTraceError, " OpenRequest returned with %d\n", status);
        return trace.leave(kSqlFailed);
    }
    request->opened = 1;
    status = hostGetOutputSqlda(request->outputHdl, &request->outSqlda);
    if (status != 0) {
        VEX_TRACE(trace, kTraceError, " GetOutputSQLDA request returned with %d\n", status);
        return trace.leave(kSqlFailed);
    }
    return trace.leave(0);
}

int32_t vexsqlf(SqlRequest* request) {
    VEX_TRACE_FUNCTION(traceRecord, kSqlUnit, gSqlSync, "vexsqlf");
    Tracer trace(traceRecord);

    int32_t status = hostFetch(request->outputHdl, request->outSqlda);
    VEX_TRACE(trace, kTraceDetail, "Fetch return status(%d)\n", status);
    return trace.leave(status);
}

int32_t vexsqlc(SqlRequest* request) {
    VEX_TRACE_FUNCTION(traceRecord, kSqlUnit, gSqlSync, "vexsqlc");
    Tracer trace(traceRecord);

    if (request->opened == 1) {
        request->opened = 0;  // a failed close still leaves the request not open: no second close
        int32_t status = hostCloseRequest(request->reqHdl);
        if (status != 0) {
            VEX_TRACE(trace, kTraceError, " CloseRequest returned with %d\n", status);
            return trace.leave(kSqlFailed);
        }
    }
    return trace.leave(0);
}

int32_t vexsqld(SqlRequest* request) {
    VEX_TRACE_FUNCTION(traceRecord, kSqlUnit, gSqlSync, "vexsqld");
    Tracer trace(traceRecord);

    if (request->created == 0) {
        VEX_TRACE(trace, kTraceError, "Drop request incorrectly called with closed path \n");
        return trace.leave(kSqlFailed);
    }
    int32_t first = 0;
    int32_t status = hostDrop(request->reqHdl);
    if (status != 0) {
        VEX_TRACE(trace, kTraceError, "Drop reqHdl failed with %d\n", status);
        first = status;
    }
    status = hostDrop(request->planHdl);
    if (status != 0) {
        VEX_TRACE(trace, kTraceError, "Drop planHdl failed with %d\n", status);
        if (first == 0) first = status;
    }
    status = hostDrop(request->pathHdl);
    if (status != 0) {
        VEX_TRACE(trace, kTraceError, "Drop pathHdl failed with %d\n", status);
        if (first == 0) first = status;
    }
    // The handles are gone, whatever the host answered: a second drop of this block must not hand
    // them to the host again, so it finds the block not created and calls nothing.
    request->created = 0;
    request->opened = 0;
    return trace.leave(first);
}

}  // namespace vex
