// The SQL request layer, traced in the unit "VEXMSQL".
//
// Create builds path, access plan, request and input SQLDA in that order and, when a step fails, drops
// what it had built so far, newest first; those clean-up drops write no message and their statuses are
// not looked at.  Open, close and the drops of vexsqld turn a failure into 64 or pass the first failing
// status on, as each function says.
#include "sql/sql_request.h"

#include <cstring>

#include "frame/host_call.h"
#include "frame/messages.h"
#include "frame/tracer.h"

namespace vex {
namespace {
VEX_TRACE_UNIT(gSqlSync, kSqlUnit, "VEXMSQL", "level200", 0x1000000u);

constexpr char kSqlEyeCatcher[8] = {'V', 'E', 'X', 'S', 'Q', 'L', 'A', 'P'};

int32_t createPath(HandleRef* path) {
    int32_t value = hostbase_ord6();
    return hostreq_ord1(kSqlServerName, value, path);
}

// How far a create got; each stage holds the handles of the stages before it.
enum class Built { kNothing, kPath, kPlan, kRequest, kComplete };

// Drops what a create that stopped at `built` holds, newest first.  These clean-up drops write no
// message and their statuses are not looked at: the caller hears of the step that failed.
void dropBuilt(SqlRequest* request, Built built) {
    if (built >= Built::kRequest) hostDrop(request->reqHdl);
    if (built >= Built::kPlan) hostDrop(request->planHdl);
    if (built >= Built::kPath) hostDrop(request->pathHdl);
}
}  // namespace

int32_t vexsqlp(SqlRequest* request) {
    VEX_TRACE_FUNCTION(traceRecord, kSqlUnit, gSqlSync, "vexsqlp");
    Tracer trace(traceRecord);

    std::memcpy(request->eyeCatcher, kSqlEyeCatcher, sizeof request->eyeCatcher);
    request->created = 0;
    request->opened = 0;
    VEX_TRACE(trace, kTraceRequest, msg::kCreatingPath, request->sqlText);

    // Each step runs only when every step before it succeeded; `built` says how far they got.
    Built built = Built::kNothing;
    int32_t status = createPath(&request->pathHdl);
    if (status != 0)
        VEX_TRACE(trace, kTraceError, msg::kCreatePathFailed, status);
    else
        built = Built::kPath;

    if (built == Built::kPath) {
        status = hostCreatePlan(request->pathHdl, request->sqlText, &request->planHdl);
        if (status != 0)
            VEX_TRACE(trace, kTraceError, msg::kCreatePlanFailed, status);
        else
            built = Built::kPlan;
    }
    if (built == Built::kPlan) {
        request->planCount = 1;
        request->outputHdls = &request->outputHdl;
        status = hostCreateRequest(request->pathHdl, &request->reqHdl, request->planCount, &request->planHdl,
                                   &request->outputHdls);
        if (status != 0)
            VEX_TRACE(trace, kTraceError, msg::kCreateRequestFailed, status);
        else
            built = Built::kRequest;
    }
    if (built == Built::kRequest) {
        status = hostGetInputSqlda(request->reqHdl, &request->inSqlda);
        if (status != 0) {
            VEX_TRACE(trace, kTraceError, msg::kInputSqldaFailed, status);
            status = kSqlFailed;  // the host's status is in the trace; the caller gets this layer's
        } else {
            built = Built::kComplete;
        }
    }

    if (built != Built::kComplete) {
        dropBuilt(request, built);
        return trace.leave(status);
    }
    VEX_TRACE(trace, kTraceDetail, msg::kCreateRequestDone);
    request->created = 1;
    return trace.leave(0);
}

int32_t vexsqli(SqlRequest* request) {
    VEX_TRACE_FUNCTION(traceRecord, kSqlUnit, gSqlSync, "vexsqli");
    Tracer trace(traceRecord);

    int32_t status = hostOpenRequest(request->reqHdl, request->inSqlda);
    if (status != 0) {
        VEX_TRACE(trace, kTraceError, msg::kOpenRequestFailed, status);
        return trace.leave(kSqlFailed);
    }
    request->opened = 1;
    status = hostGetOutputSqlda(request->outputHdl, &request->outSqlda);
    if (status != 0) {
        VEX_TRACE(trace, kTraceError, msg::kOutputSqldaFailed, status);
        return trace.leave(kSqlFailed);
    }
    return trace.leave(0);
}

int32_t vexsqlf(SqlRequest* request) {
    VEX_TRACE_FUNCTION(traceRecord, kSqlUnit, gSqlSync, "vexsqlf");
    Tracer trace(traceRecord);

    int32_t status = hostFetch(request->outputHdl, request->outSqlda);
    VEX_TRACE(trace, kTraceDetail, msg::kFetchStatus, status);
    return trace.leave(status);
}

int32_t vexsqlc(SqlRequest* request) {
    VEX_TRACE_FUNCTION(traceRecord, kSqlUnit, gSqlSync, "vexsqlc");
    Tracer trace(traceRecord);

    if (request->opened == 1) {
        request->opened = 0;  // a failed close still leaves the request not open: no second close
        int32_t status = hostCloseRequest(request->reqHdl);
        if (status != 0) {
            VEX_TRACE(trace, kTraceError, msg::kCloseRequestFailed, status);
            return trace.leave(kSqlFailed);
        }
    }
    return trace.leave(0);
}

int32_t vexsqld(SqlRequest* request) {
    VEX_TRACE_FUNCTION(traceRecord, kSqlUnit, gSqlSync, "vexsqld");
    Tracer trace(traceRecord);

    if (request->created == 0) {
        VEX_TRACE(trace, kTraceError, msg::kDropNotCreated);
        return trace.leave(kSqlFailed);
    }
    int32_t first = 0;
    int32_t status = hostDrop(request->reqHdl);
    if (status != 0) {
        VEX_TRACE(trace, kTraceError, msg::kDropRequestFailed, status);
        first = status;
    }
    status = hostDrop(request->planHdl);
    if (status != 0) {
        VEX_TRACE(trace, kTraceError, msg::kDropPlanFailed, status);
        if (first == 0) first = status;
    }
    status = hostDrop(request->pathHdl);
    if (status != 0) {
        VEX_TRACE(trace, kTraceError, msg::kDropPathFailed, status);
        if (first == 0) first = status;
    }
    // The handles are gone, whatever the host answered: a second drop of this block must not hand
    // them to the host again, so it finds the block not created and calls nothing.
    request->created = 0;
    request->opened = 0;
    return trace.leave(first);
}

}  // namespace vex
