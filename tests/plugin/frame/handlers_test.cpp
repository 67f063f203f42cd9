// The start-request and terminate handlers against the host, and the parameter-list and work-area
// failures the process handler shares with them.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "gbpool/pool_table.h"
#include "host/dataserver/data_server_faults.h"
#include "host/dataserver/data_server_testing.h"
#include "support/group_fixture.h"
#include "support/table_driver.h"
#include "support/trace_capture.h"
#include "util/heap.h"

namespace {

using vexhost::HostRequest;
using vexhost::Op;
using Driver = vextest::TableDriver<vex::PoolTable>;
using Work = Driver::Work;

// Drives the start, process and terminate handlers of the pool table directly, with a HostRequest
// playing the host and injecting its failures. Start obtains storage from the host and leaves it
// there as the work area; process finds it again and hangs its result tables on it; terminate
// destroys those tables. The tests check the status, the host calls made and the trace messages of
// each step. Captures and faults must be set up before the handler call they are meant for.
class HandlersTest : public ::testing::Test {
protected:
    void SetUp() override { server_ = vextest::GroupScript().node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA").open(); }
    std::unique_ptr<vexhost::DataServer> server_;
    // Members are destroyed in reverse order, so the request goes before the server.
    HostRequest request_{"VEX.GBPOOL", {}};
};

TEST_F(HandlersTest, StartGivesAZeroedWorkAreaToTheHost) {
    vextest::TraceCapture capture("VEXGBPPL=REQUEST,DETAIL,FLOW");
    ASSERT_EQ(Driver::start(request_), 0);
    const auto* bytes = static_cast<const unsigned char*>(workAreaOf(request_));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(workAreaSizeOf(request_), static_cast<int32_t>(sizeof(Work)));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 8), "GBPPWORK");
    // The first 8 bytes hold the eye-catcher checked above, so the count of bytes that are not
    // zero begins after it.
    size_t nonZero = 0;
    for (size_t i = 8; i < sizeof(Work); ++i) nonZero += bytes[i] != 0;
    EXPECT_EQ(nonZero, 0u) << "the host's storage arrives filled with 0xA5";
    // Compared before terminate runs, since that handler asks the host for the parameter list
    // again.
    EXPECT_EQ(callsOf(request_), (std::vector<Op>{Op::kGetParmList, Op::kGetViewStorage, Op::kPutWorkArea}));
    char stored[80];
    // The address is in upper-case hexadecimal, padded with blanks to at least 8 places, and has
    // to match the traced text exactly.
    std::snprintf(stored, sizeof stored, "Got View storage at %8" PRIXPTR " of size %d\n",
                  reinterpret_cast<uintptr_t>(bytes), static_cast<int>(sizeof(Work)));
    EXPECT_EQ(capture.messages("exgbppsr"), (std::vector<std::string>{"Invoked for table VEX.GBPOOL\n", stored}));
    auto events = capture.events("exgbppsr");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, RASTRC_EVENT_EXIT_STATUS);
    EXPECT_EQ(events[1].status, 0);
    EXPECT_EQ(Driver::terminate(request_), 0);
}

TEST_F(HandlersTest, StartWithoutParameterListAsksForNoStorage) {
    vextest::TraceCapture capture("VEXGBPPL=ERROR,FLOW");
    faultsOf(request_).withoutParmList();
    EXPECT_EQ(Driver::start(request_), 60);
    EXPECT_EQ(viewStorageCallsOf(request_), 0);
    EXPECT_EQ(workAreaOf(request_), nullptr);
    EXPECT_EQ(capture.messages("exgbppsr"), std::vector<std::string>{"Data server parameter list not found.\n"});
    EXPECT_EQ(capture.events("exgbppsr").back().status, 60);
}

TEST_F(HandlersTest, ViewStorageRefusedOrMismatchedGives64WithoutMessage) {
    for (bool mismatch : {false, true}) {
        // Each round takes a fresh request, so that the fault of one does not carry over to the
        // other.
        HostRequest request("VEX.GBPOOL", {});
        if (mismatch)
            faultsOf(request).mismatchKey(Op::kGetViewStorage, 1);
        else
            faultsOf(request).failCall(Op::kGetViewStorage, 1, vexhost::kHostNoStorage);
        vextest::TraceCapture capture("VEXGBPPL=ERROR");
        EXPECT_EQ(Driver::start(request), 64);
        EXPECT_EQ(workAreaOf(request), nullptr);
        // The capture has ERROR switched on, so an empty list means that start reports this
        // failure by its status alone.
        EXPECT_TRUE(capture.messages("exgbppsr").empty());
        if (mismatch) {
            EXPECT_EQ(viewStorageCallsOf(request), 0) << "a mismatched key calls nothing";
        }
    }
}

// Without a process call no result table exists, so there is nothing to destroy. The second call
// also returns 0, so terminate may be repeated on the same request.
TEST_F(HandlersTest, TerminateAfterStartAndTwiceDestroysNothing) {
    ASSERT_EQ(Driver::start(request_), 0);
    // All units are traced because the destroy routine does not belong to the unit of the
    // handlers: the next test captures it under VEXMUTL.
    vextest::TraceCapture capture("*=FLOW");
    EXPECT_EQ(Driver::terminate(request_), 0);
    EXPECT_EQ(Driver::terminate(request_), 0);
    EXPECT_TRUE(capture.events("RSLTdestroy").empty());
}

TEST_F(HandlersTest, TerminateDestroysGroupTableThenNodeTable) {
    ASSERT_EQ(Driver::start(request_), 0);
    // Taken after start, so that the balance covers just what process allocates and terminate has
    // to free.
    long before = vex::heapfault::outstanding();
    EXPECT_EQ(Driver::process(request_), 62);  // a member without rows
    Work* work = Driver::work(request_);
    // Both addresses are kept now because terminate sets the fields to null, and the expected
    // messages need them. They serve only as numbers after that.
    vex::RsltTable* group = work->pGroupResult;
    vex::RsltTable* nodes = work->pAtNodeResult;
    ASSERT_NE(group, nullptr);
    ASSERT_NE(nodes, nullptr);
    vextest::TraceCapture capture("VEXMUTL=DETAIL");
    EXPECT_EQ(Driver::terminate(request_), 0);
    // The work area itself is still readable after terminate; only the tables hanging on it are
    // gone.
    EXPECT_EQ(work->pGroupResult, nullptr);
    EXPECT_EQ(work->pAtNodeResult, nullptr);
    EXPECT_EQ(vex::heapfault::outstanding(), before);
    std::vector<std::string> anchors;
    // Other messages of the routine are passed over; the anchor lines alone show which table went
    // and in what order.
    for (const auto& m : capture.messages("RSLTdestroy"))
        if (m.rfind("RSLT anchor at ", 0) == 0) anchors.push_back(m);
    // Here the address is in lower case, unlike in the view storage message. With 16 digits the
    // text takes 15 + 16 + 1 characters, well within 64.
    char expected[2][64];
    std::snprintf(expected[0], sizeof expected[0], "RSLT anchor at %8" PRIxPTR "\n",
                  reinterpret_cast<uintptr_t>(group));
    std::snprintf(expected[1], sizeof expected[1], "RSLT anchor at %8" PRIxPTR "\n",
                  reinterpret_cast<uintptr_t>(nodes));
    EXPECT_EQ(anchors, (std::vector<std::string>{expected[0], expected[1]}));
}

TEST_F(HandlersTest, ProcessAndTerminateWithoutParameterListOrWorkArea) {
    using Handler = int32_t (*)(const HostRequest&);
    const struct {
        const char* name;
        Handler handler;
    } handlers[] = {{"exgbpppr", &Driver::process}, {"exgbppts", &Driver::terminate}};
    for (const auto& h : handlers) {
        {
            HostRequest request("VEX.GBPOOL", {});
            faultsOf(request).withoutParmList();
            vextest::TraceCapture capture("VEXGBPPL=ERROR");
            // This request was never started, so it has no work area either. Getting 60 and not 71
            // shows that the parameter list is checked first.
            EXPECT_EQ(h.handler(request), 60) << h.name;
            EXPECT_EQ(capture.messages(h.name), std::vector<std::string>{"Data server parameter list not found.\n"});
        }
        {
            HostRequest request("VEX.GBPOOL", {});
            ASSERT_EQ(Driver::start(request), 0);
            // The fault comes after start, which must first succeed in storing a work area.
            faultsOf(request).withNullWorkArea();
            vextest::TraceCapture capture("VEXGBPPL=ERROR");
            EXPECT_EQ(h.handler(request), 71) << h.name;
            EXPECT_EQ(capture.messages(h.name), std::vector<std::string>{"Unable to locate pWorkA work area.\n"});
            // With the fault lifted, terminate finds the work area again and the request ends in
            // the normal way.
            faultsOf(request).withNullWorkArea(false);
            EXPECT_EQ(Driver::terminate(request), 0);
        }
    }
}

// A key mismatch on the first host call looks to start just like a missing parameter list: status
// 60, and storage is not asked for.
TEST_F(HandlersTest, MismatchedRequestKeyMeansNoParameterList) {
    faultsOf(request_).mismatchKey(Op::kGetParmList, 1);
    EXPECT_EQ(Driver::start(request_), 60);
    EXPECT_EQ(viewStorageCallsOf(request_), 0);
}

}  // namespace
