// Every operation of the host, with each of its allocations failing in turn: the operation answers 24
// and lets no exception out to the plug-in (which is built without exceptions), a create that fails
// hands out no handle, and nothing it left behind stops the request from being cleaned up.
//
// This executable replaces the global operator new: armed with n, the nth allocation from then on
// throws std::bad_alloc.  The replacement allocates with malloc and frees with free, so that a
// sanitizer's own operators never see memory of the other kind.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "frame/host_call.h"
#include "frame/host_interface.h"
#include "host/dataserver/data_server.h"
#include "host/dataserver/data_server_testing.h"
#include "host/dataserver/host_request.h"
#include "support/group_fixture.h"

namespace {

long gCountdown = 0;  // > 0: allocations until the one that fails
bool gFired = false;
long gAllocations = 0;  // every allocation through operator new

void* allocate(std::size_t size) {
    ++gAllocations;
    if (gCountdown > 0 && --gCountdown == 0) {
        gFired = true;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void arm(long nth) {
    gFired = false;
    gCountdown = nth;
}
bool disarm() {
    gCountdown = 0;
    return gFired;
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

using vexhost::DataServer;
using vexhost::HostRequest;

constexpr long kMaxAllocations = 10000;  // no operation makes this many; a sweep that gets here is stuck

// Calls `step` with its nth allocation failing.  The status, or -1 when an exception came out.
int32_t withFailingAllocation(long nth, const std::function<int32_t()>& step, bool* fired) {
    int32_t status = -1;
    arm(nth);
    try {
        status = step();
    } catch (...) {
        *fired = disarm();
        ADD_FAILURE() << "an exception came out of the operation at allocation " << nth;
        return -1;
    }
    *fired = disarm();
    return status;
}

// The handles of one statement, and each SQL operation in the order a plug-in calls them.
struct Statement {
    std::unique_ptr<DataServer> server;
    HandleRef path{};
    HandleRef plan{};
    HandleRef request{};
    HandleRef output{};
    HandleRef* outputs = &output;
    void* input = nullptr;
    OutputSqlda* sqlda = nullptr;
    bool opened = false;

    // Closes and drops whatever is held, then the server: no handle may be left, and no SQLite memory
    // (a statement left unfinalized keeps its connection and all it holds).
    void cleanUp(sqlite3_int64 sqliteMemoryBefore) {
        if (opened) vex::hostCloseRequest(request);
        if (request.handle != nullptr) vex::hostDrop(request);
        if (plan.handle != nullptr) vex::hostDrop(plan);
        if (path.handle != nullptr) vex::hostDrop(path);
        EXPECT_EQ(liveHandles(*server), 0);
        server.reset();
        EXPECT_EQ(sqlite3_memory_used(), sqliteMemoryBefore);
    }
};

struct Step {
    const char* name;
    std::function<int32_t(Statement&)> call;
    int32_t status;                         // what it answers when nothing fails
    HandleRef Statement::*fills = nullptr;  // the HandleRef a create fills
};

const std::vector<Step>& steps() {
    static const std::vector<Step> all = {
        {"create path", [](Statement& r) { return hostreq_ord1("SRVR01", hostbase_ord6(), &r.path); }, 0,
         &Statement::path},
        {"create plan",
         [](Statement& r) {
             return vex::hostCreatePlan(r.path, "SELECT STRUCTN, RD_COUNT FROM VEX.LGB_POOL AT('N1') ORDER BY STRUCTN",
                                        &r.plan);
         },
         0, &Statement::plan},
        {"create request",
         [](Statement& r) { return vex::hostCreateRequest(r.path, &r.request, 1, &r.plan, &r.outputs); }, 0,
         &Statement::request},
        {"get input SQLDA", [](Statement& r) { return vex::hostGetInputSqlda(r.request, &r.input); }, 0},
        {"open request",
         [](Statement& r) {
             int32_t status = vex::hostOpenRequest(r.request, r.input);
             r.opened = status == 0;
             return status;
         },
         0},
        {"get output SQLDA", [](Statement& r) { return vex::hostGetOutputSqlda(r.output, &r.sqlda); }, 0},
        {"fetch 1", [](Statement& r) { return vex::hostFetch(r.output, r.sqlda); }, 0},
        {"fetch 2", [](Statement& r) { return vex::hostFetch(r.output, r.sqlda); }, 0},
        {"fetch at the end", [](Statement& r) { return vex::hostFetch(r.output, r.sqlda); }, vexhost::kHostNoMoreRows},
        {"close request",
         [](Statement& r) {
             int32_t status = vex::hostCloseRequest(r.request);
             r.opened = r.opened && status != 0;
             return status;
         },
         0},
        {"drop request",
         [](Statement& r) {
             int32_t status = vex::hostDrop(r.request);
             if (status == 0) r.request = HandleRef{};
             return status;
         },
         0},
        {"drop plan",
         [](Statement& r) {
             int32_t status = vex::hostDrop(r.plan);
             if (status == 0) r.plan = HandleRef{};
             return status;
         },
         0},
        {"drop path",
         [](Statement& r) {
             int32_t status = vex::hostDrop(r.path);
             if (status == 0) r.path = HandleRef{};
             return status;
         },
         0},
    };
    return all;
}

std::unique_ptr<DataServer> openGroup() {
    vextest::GroupScript group;
    group.node("N1", "MZRQL:N1");
    vextest::PoolValues pool;
    for (const char* name : {"GBP0", "GBP1"}) {
        pool.structn = name;
        group.pool("N1", pool);
    }
    return group.open();
}

TEST(HostAllocationTest, EverySqlOperationSurvivesEachFailingAllocation) {
    openGroup().reset();  // SQLite's own lasting allocations are made by the first connection
    const std::vector<Step>& all = steps();
    for (std::size_t target = 0; target < all.size(); ++target) {
        SCOPED_TRACE(all[target].name);
        int failures = 0;
        for (long nth = 1; nth < kMaxAllocations; ++nth) {
            const sqlite3_int64 sqliteMemory = sqlite3_memory_used();
            Statement run;
            run.server = openGroup();
            ASSERT_NE(run.server, nullptr);
            for (std::size_t before = 0; before < target; ++before) {
                ASSERT_EQ(all[before].call(run), all[before].status) << all[before].name;
            }
            bool fired = false;
            int32_t status = withFailingAllocation(
                nth, [&] { return all[target].call(run); }, &fired);
            if (!fired) {  // the operation made fewer than nth allocations
                EXPECT_EQ(status, all[target].status);
                run.cleanUp(sqliteMemory);
                break;
            }
            ++failures;
            EXPECT_EQ(status, vexhost::kHostNoStorage) << "allocation " << nth;
            if (all[target].fills != nullptr) {
                EXPECT_EQ((run.*all[target].fills).handle, nullptr) << "a failed create handed out a handle";
            }
            run.cleanUp(sqliteMemory);
        }
        RecordProperty(std::string("allocations of ") + all[target].name, failures);
    }
}

// A fetch after the first of a statement allocates nothing: each column's bytes go into the output's
// own buffer for the column, which keeps its storage from row to row, and a server that was not asked
// for its log logs nothing.
TEST(HostAllocationTest, FetchesAfterTheFirstAllocateNothing) {
    vextest::GroupScript group;
    group.node("N1", "MZRQL:N1");
    vextest::PoolValues pool;
    for (int i = 0; i < 8; ++i) {
        pool.structn = "DSNA_GBP" + std::to_string(i);
        group.pool("N1", pool);
    }
    const sqlite3_int64 sqliteMemory = sqlite3_memory_used();
    Statement run;
    run.server = group.open(/*keepLog=*/false);
    ASSERT_NE(run.server, nullptr);
    ASSERT_EQ(hostreq_ord1("SRVR01", hostbase_ord6(), &run.path), 0);
    ASSERT_EQ(vex::hostCreatePlan(
                  run.path, "SELECT ORIGINNODE, STRUCTN, TIMESTAMP, RD_COUNT FROM VEX.LGB_POOL AT('N1')", &run.plan),
              0);
    ASSERT_EQ(vex::hostCreateRequest(run.path, &run.request, 1, &run.plan, &run.outputs), 0);
    ASSERT_EQ(vex::hostGetInputSqlda(run.request, &run.input), 0);
    ASSERT_EQ(vex::hostOpenRequest(run.request, run.input), 0);
    run.opened = true;
    ASSERT_EQ(vex::hostGetOutputSqlda(run.output, &run.sqlda), 0);
    ASSERT_EQ(vex::hostFetch(run.output, run.sqlda), 0);
    const long before = gAllocations;
    for (int row = 1; row < 8; ++row) EXPECT_EQ(vex::hostFetch(run.output, run.sqlda), 0) << "row " << row;
    EXPECT_EQ(gAllocations - before, 0);
    EXPECT_EQ(vex::hostFetch(run.output, run.sqlda), vexhost::kHostNoMoreRows);
    run.cleanUp(sqliteMemory);
}

// The operations of a host request: parameter list, index filters, puts and view storage.
TEST(HostAllocationTest, EveryRequestOperationSurvivesEachFailingAllocation) {
    struct RequestStep {
        const char* name;
        std::function<int32_t(HostRequest&, const HandleRef& viewStorage)> call;
        int32_t status;
    };
    static char row[16] = "ROW";
    static char workArea[16];
    const std::vector<RequestStep> all = {
        {"get parameter list",
         [](HostRequest& r, const HandleRef&) {
             void* out = nullptr;
             return vex::hostGet(r.ref(), kGetParmList, &out);
         },
         0},
        {"put work area",
         [](HostRequest& r, const HandleRef&) { return vex::hostPut(r.ref(), kPutWorkArea, workArea); }, 0},
        {"get index filter",
         [](HostRequest& r, const HandleRef&) {
             void* out = nullptr;
             return vex::hostGet(r.ref(), kGetIndexFilter, &out);
         },
         0},
        {"get view storage",
         [](HostRequest&, const HandleRef& storage) {
             void* out = nullptr;
             int32_t status = vex::hostGetViewStorage(storage, 64, &out);
             return status != 0 && out != nullptr ? -3 : status;  // -3: storage handed out with a failure
         },
         0},
        {"put row", [](HostRequest& r, const HandleRef&) { return vex::hostPut(r.ref(), kPutRow, row); }, 0},
    };
    vexhost::QueryFilter filter;
    filter.column = "STRUCTN";
    filter.value = "GBP0";
    for (const RequestStep& step : all) {
        SCOPED_TRACE(step.name);
        for (long nth = 1; nth < kMaxAllocations; ++nth) {
            HostRequest request("VEX.ANY", {filter});
            request.setRowSize(static_cast<int32_t>(sizeof row));
            void* parms = nullptr;
            ASSERT_EQ(vex::hostGet(request.ref(), kGetParmList, &parms), 0);
            const HandleRef storage = *static_cast<DataServerParmList*>(parms)->viewStorage;
            bool fired = false;
            int32_t status = withFailingAllocation(
                nth, [&] { return step.call(request, storage); }, &fired);
            if (!fired) {
                EXPECT_EQ(status, step.status);
                break;
            }
            EXPECT_EQ(status, vexhost::kHostNoStorage) << "allocation " << nth;
            EXPECT_EQ(request.rowCount(), 0u) << "a failed put recorded its row";
        }
    }
}

}  // namespace
