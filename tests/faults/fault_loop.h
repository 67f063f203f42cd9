// Every host operation of a request failed in turn, for one table.
//
// A clean request (start, one pass, terminate) on a small group is run first and its host operations
// counted: the server's SQL operations (path to drop) and the request's service operations (parameter
// list, filters, puts, view storage).  Then, for every one of them, the request runs again with that
// operation answering each failure kind in turn:
//   - an error status (33);
//   - a mismatched key: the handle it fills is handed out with a wrong key, or, for an operation that
//     fills none, the call itself is presented with one and answers 2;
//   - for a fetch, the end of the data (100) where rows remained.
// Each run must give statuses that the failing operation allows, write that failure's trace line,
// and after terminate leave no heap block and no result table, and no host handle but the ones the
// host itself kept (a refused drop) or spoiled (a handle handed out with a wrong key, which nothing
// can drop).  The next clean request on the same server then gets every row, byte for byte.
//
// A terminate that cannot reach the WorkArea (the parameter list refused) cannot release the pass's
// tables: the plug-in keeps nothing outside the WorkArea.  The host asks again, without the fault,
// and then nothing may be left.
#ifndef VEX_TESTS_FAULTS_FAULT_LOOP_H
#define VEX_TESTS_FAULTS_FAULT_LOOP_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/dataserver/data_server.h"
#include "host/dataserver/data_server_faults.h"
#include "host/dataserver/data_server_testing.h"
#include "host/dataserver/host_request.h"
#include "support/group_fixture.h"
#include "support/table_driver.h"
#include "support/trace_capture.h"
#include "util/heap.h"

namespace vextest {

using vexhost::Op;

// The fault and log surface of the host, in one place.
inline bool isRequestOp(Op op) {
    return op == Op::kGetParmList || op == Op::kGetIndexFilter || op == Op::kPutWorkArea || op == Op::kPutRow ||
           op == Op::kGetViewStorage;
}
inline void failOperation(vexhost::DataServer& server, vexhost::HostRequest& request, Op op, int nth, int32_t status) {
    if (isRequestOp(op))
        faultsOf(request).failCall(op, nth, status);
    else
        faultsOf(server).failCall(op, nth, status);
}
inline void mismatchOperation(vexhost::DataServer& server, vexhost::HostRequest& request, Op op, int nth) {
    if (isRequestOp(op))
        faultsOf(request).mismatchKey(op, nth);
    else
        faultsOf(server).mismatchKey(op, nth);
}

enum class FailureKind { kStatus, kKey, kEndOfData };
inline const char* kindName(FailureKind kind) {
    return kind == FailureKind::kStatus ? "error status" : kind == FailureKind::kKey ? "mismatched key" : "end of data";
}

inline constexpr int32_t kFailure = 33;

// What a failure of one operation may and must give.
struct OperationRule {
    std::vector<int32_t> start, process, terminate;  // statuses allowed
    // The trace message of the failure, with %d for the status the plug-in was given, or
    // empty where the code writes no message of its own for it: then the exit event of the handler
    // that met it carries the status it answered.
    std::string message;
    std::string keyMessage;  // for the mismatched key, when it shows in another operation's message
};

inline const OperationRule& ruleFor(Op op) {
    static const std::vector<int32_t> kOk{0}, kRows{0, 62};
    static const std::map<Op, OperationRule> kRules = {
        {Op::kCreatePath, {kOk, kRows, kOk, "Create Path failed with %d\n", "Create Access Plan failed with 2\n"}},
        {Op::kCreatePlan, {kOk, kRows, kOk, "Create Access Plan failed with %d\n", "Create Request failed with 2.\n"}},
        {Op::kCreateRequest, {kOk, kRows, kOk, "Create Request failed with %d.\n", " GetInputSQLDA failed with 2\n"}},
        {Op::kGetInputSqlda, {kOk, kRows, kOk, " GetInputSQLDA failed with %d\n", ""}},
        {Op::kOpenRequest, {kOk, kRows, kOk, " OpenRequest returned with %d\n", ""}},
        {Op::kGetOutputSqlda, {kOk, kRows, kOk, " GetOutputSQLDA request returned with %d\n", ""}},
        {Op::kFetch, {kOk, kRows, kOk, "Fetch return status(%d)\n", ""}},
        {Op::kCloseRequest, {kOk, kRows, kOk, " CloseRequest returned with %d\n", ""}},
        {Op::kDropRequest, {kOk, kRows, kOk, "Drop reqHdl failed with %d\n", ""}},
        {Op::kDropPlan, {kOk, kRows, kOk, "Drop planHdl failed with %d\n", ""}},
        {Op::kDropPath, {kOk, kRows, kOk, "Drop pathHdl failed with %d\n", ""}},
        {Op::kGetParmList, {{0, 60}, {0, 60, 62, 71}, {0, 60, 71}, "Data server parameter list not found.\n", ""}},
        {Op::kGetIndexFilter, {kOk, kRows, kOk, "", ""}},
        {Op::kPutWorkArea, {kOk, {71}, {71}, "Unable to locate pWorkA work area.\n", ""}},
        {Op::kPutRow, {kOk, kRows, kOk, "", ""}},
        {Op::kGetViewStorage, {{64}, {71}, {71}, "", ""}},
    };
    return kRules.at(op);
}

inline bool fillsHandle(Op op) {
    return op == Op::kCreatePath || op == Op::kCreatePlan || op == Op::kCreateRequest;
}
inline bool isDrop(Op op) {
    return op == Op::kDropRequest || op == Op::kDropPlan || op == Op::kDropPath;
}

// `format` with its %d replaced by `status`.
inline std::string formatted(std::string format, int32_t status) {
    if (std::size_t at = format.find("%d"); at != std::string::npos) format.replace(at, 2, std::to_string(status));
    return format;
}

// One operation of a request: the nth call of `op` in it.
struct FailurePoint {
    Op op;
    int nth;
};

template <typename Table>
class FaultLoop {
public:
    using Driver = TableDriver<Table>;
    using Row = typename Table::Row;

    FaultLoop(GroupScript group, std::string hostTable, std::vector<vexhost::QueryFilter> filters)
        : group_(std::move(group)), hostTable_(std::move(hostTable)), filters_(std::move(filters)) {}

    // Every host operation of a clean request, each as the nth call of its kind.
    std::vector<FailurePoint> cleanOperations() {
        server_ = group_.open();
        logOf(*server_).clear();
        vexhost::HostRequest request(hostTable_, filters_);
        cleanRows_ = run(request).rows;
        std::vector<Op> ops = logOf(*server_).calls();
        std::vector<Op> requestOps = callsOf(request);
        ops.insert(ops.end(), requestOps.begin(), requestOps.end());
        std::map<Op, int> seen;
        std::vector<FailurePoint> points;
        for (Op op : ops) points.push_back({op, ++seen[op]});
        server_.reset();
        return points;
    }
    const std::vector<std::string>& cleanRows() const { return cleanRows_; }

    // One failure run at `point`, then a clean request on the same server.
    void failAt(const FailurePoint& point, FailureKind kind) {
        SCOPED_TRACE(std::string(vexhost::opName(point.op)) + " #" + std::to_string(point.nth) + ", " + kindName(kind));
        const long heapBefore = vex::heapfault::outstanding();
        server_ = group_.open();
        const OperationRule& rule = ruleFor(point.op);
        int32_t given = kFailure;  // the status the plug-in meets
        // The handles the host keeps: a refused drop or a handle it spoiled (a request with its output).
        const int ownHandles = point.op == Op::kCreateRequest || point.op == Op::kDropRequest ? 2 : 1;
        int handlesKept = 0;
        {
            vexhost::HostRequest request(hostTable_, filters_);
            TraceCapture capture("*=ALL");
            if (kind == FailureKind::kKey) {
                mismatchOperation(*server_, request, point.op, point.nth);
                given = 2;
                if (fillsHandle(point.op) || isDrop(point.op)) handlesKept = ownHandles;
            } else {
                given = kind == FailureKind::kEndOfData ? 100 : kFailure;
                failOperation(*server_, request, point.op, point.nth, given);
                if (isDrop(point.op)) handlesKept = ownHandles;
            }
            Outcome outcome = run(request);
            checkStatuses(outcome, rule);
            checkTrace(capture, rule, kind, given, outcome);
            if (outcome.terminateStatus != 0) {
                faultsOf(*server_).clear();  // the request's own rule fired once and is spent
                EXPECT_EQ(retryTerminate(request), workAreaOf(request) != nullptr ? 0 : 71);
            }
            if (void* area = workAreaOf(request)) {
                const auto* work = static_cast<const typename Driver::Work*>(area);
                EXPECT_EQ(work->pGroupResult, nullptr) << "group table left";
                EXPECT_EQ(work->pAtNodeResult, nullptr) << "node table left";
            }
        }
        EXPECT_EQ(vex::heapfault::outstanding(), heapBefore) << "heap blocks left";
        const int kept = liveHandles(*server_);
        EXPECT_EQ(kept, handlesKept) << "host handles left";

        faultsOf(*server_).clear();
        vexhost::HostRequest clean(hostTable_, filters_);
        Outcome next = run(clean);
        EXPECT_EQ(next.rows, cleanRows_) << "the next clean request";
        EXPECT_EQ(liveHandles(*server_), kept) << "the next clean request left handles";
        server_.reset();
        EXPECT_EQ(vex::heapfault::outstanding(), heapBefore);
    }

private:
    struct Outcome {
        int32_t startStatus = 0;
        std::vector<int32_t> processStatuses;
        int32_t terminateStatus = 0;
        std::vector<std::string> rows;
    };

    static Outcome run(vexhost::HostRequest& request) {
        request.setRowSize(static_cast<int32_t>(sizeof(Row)));
        Outcome outcome;
        outcome.startStatus = Driver::start(request);
        outcome.processStatuses = Driver::pass(request).statuses;
        outcome.terminateStatus = Driver::terminate(request);
        outcome.rows = request.rowCopies();
        return outcome;
    }
    static int32_t retryTerminate(vexhost::HostRequest& request) { return Driver::terminate(request); }

    static bool allowed(int32_t status, const std::vector<int32_t>& statuses) {
        return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
    }
    static void checkStatuses(const Outcome& outcome, const OperationRule& rule) {
        EXPECT_TRUE(allowed(outcome.startStatus, rule.start)) << "start " << outcome.startStatus;
        for (int32_t status : outcome.processStatuses)
            EXPECT_TRUE(allowed(status, rule.process)) << "process " << status;
        EXPECT_TRUE(allowed(outcome.terminateStatus, rule.terminate)) << "terminate " << outcome.terminateStatus;
    }
    static void checkTrace(const TraceCapture& capture, const OperationRule& rule, FailureKind kind, int32_t given,
                           const Outcome& outcome) {
        std::string expected = kind == FailureKind::kKey && !rule.keyMessage.empty() ? rule.keyMessage : rule.message;
        if (!expected.empty()) {
            EXPECT_GE(capture.count(formatted(expected, given)), 1) << "no trace line " << formatted(expected, given);
            return;
        }
        // No message of its own: the handler that met the failure says it in its exit status.
        int32_t answered = outcome.startStatus != 0 ? outcome.startStatus : outcome.processStatuses.back();
        bool traced = false;
        for (const TraceEntry& e : capture.entries())
            traced = traced || (e.kind == RASTRC_EVENT_EXIT_STATUS && e.status == answered &&
                                (e.function == Table::kStartName || e.function == Table::kProcessName));
        EXPECT_TRUE(traced) << "no exit event with status " << answered;
    }

    GroupScript group_;
    std::string hostTable_;
    std::vector<vexhost::QueryFilter> filters_;
    std::unique_ptr<vexhost::DataServer> server_;
    std::vector<std::string> cleanRows_;
};

// Runs the whole loop for one table and prints how many failure points it covered.
template <typename Table>
void runFaultLoop(const char* title, GroupScript group, const std::string& hostTable,
                  std::vector<vexhost::QueryFilter> filters) {
    FaultLoop<Table> loop(std::move(group), hostTable, std::move(filters));
    const std::vector<FailurePoint> points = loop.cleanOperations();
    ASSERT_FALSE(loop.cleanRows().empty());
    int runs = 0;
    for (const FailurePoint& point : points) {
        for (FailureKind kind : {FailureKind::kStatus, FailureKind::kKey, FailureKind::kEndOfData}) {
            if (kind == FailureKind::kEndOfData && point.op != Op::kFetch) continue;
            loop.failAt(point, kind);
            ++runs;
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    std::printf("%s: %zu host operations in a clean request, %d failure runs\n", title, points.size(), runs);
}

}  // namespace vextest

#endif  // VEX_TESTS_FAULTS_FAULT_LOOP_H
