// The SQL request layer against the fault-injecting data server: every clean-up path, the statuses
// passed on or turned into 64, and the host operations called, in order.
#include "sql/sql_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/dataserver/data_server_faults.h"
#include "host/dataserver/data_server_testing.h"
#include "support/group_fixture.h"
#include "support/trace_capture.h"

namespace {

using vexhost::Op;

// The whole-statement test compares the host's statement log with this exact text, so it has to
// reach the host unchanged, closing semicolon included.
constexpr char kStatement[] = "SELECT THRUNODE, ORIGINNODE FROM W9SRV.INODESTS;";
// Differs from the statuses 0, 2, 64 and 100 that the tests also expect, so a result of 33 can
// only be the host's own value passed on.
constexpr int32_t kInjected = 33;

// Gives a test its own data server with two nodes, an unused statement block and a trace capture.
// The tests drive the block through vexsqlp (create), vexsqli (open), vexsqlf (fetch), vexsqlc
// (close) and vexsqld (drop), and TearDown then counts the handles the host still holds.
class SqlRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = vextest::GroupScript()
                      .node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA")
                      .node("RQLA2:SYSB:RQL", "MZRQL:RQLA2:SYSB")
                      .open();
        // A fatal failure here skips the test body but not TearDown, which is why TearDown tests
        // the pointer before using it.
        ASSERT_NE(server_, nullptr);
        request_.sqlText = kStatement;
    }
    void TearDown() override {
        if (server_) {
            faultsOf(*server_).clear();
            EXPECT_EQ(liveHandles(*server_), expectedLive_) << "host handles left";
        }
    }

    std::unique_ptr<vexhost::DataServer> server_;
    vex::SqlRequest request_{};
    vextest::TraceCapture capture_{"VEXMSQL=ERROR,DETAIL"};
    // Stays 0 unless a test makes the host keep a handle for good, by refusing a drop or by
    // spoiling a key; such a test has to raise it, or TearDown reports a leak.
    int expectedLive_ = 0;
};

TEST_F(SqlRequestTest, WholeStatementCreatesOpensFetchesClosesDrops) {
    ASSERT_EQ(vex::vexsqlp(&request_), 0);
    EXPECT_EQ(std::string(request_.eyeCatcher, 8), "VEXSQLAP");
    EXPECT_EQ(request_.created, 1);
    EXPECT_EQ(request_.planCount, 1);
    // The block points into itself, so a prepared block must not be copied or moved: the copy's
    // outputHdls would still point at the original's outputHdl.
    EXPECT_EQ(request_.outputHdls, &request_.outputHdl);
    ASSERT_EQ(vex::vexsqli(&request_), 0);
    EXPECT_EQ(request_.opened, 1);
    int rows = 0;
    int32_t status;
    while ((status = vex::vexsqlf(&request_)) == 0) ++rows;
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(status, vexhost::kHostNoMoreRows);
    EXPECT_EQ(vex::vexsqlc(&request_), 0);
    EXPECT_EQ(vex::vexsqld(&request_), 0);
    EXPECT_EQ(logOf(*server_).statements(), std::vector<std::string>{kStatement});
    // The create step covers the calls up to GetInputSqlda, and the open step covers OpenRequest
    // and GetOutputSqlda. Two rows need three fetches, the last one finding the end. The drops run
    // in the reverse order of the creates.
    EXPECT_EQ(logOf(*server_).calls(),
              (std::vector<Op>{Op::kCreatePath, Op::kCreatePlan, Op::kCreateRequest, Op::kGetInputSqlda,
                               Op::kOpenRequest, Op::kGetOutputSqlda, Op::kFetch, Op::kFetch, Op::kFetch,
                               Op::kCloseRequest, Op::kDropRequest, Op::kDropPlan, Op::kDropPath}));
    EXPECT_EQ(capture_.count("Create Request successful\n"), 1);
    EXPECT_EQ(capture_.count("Fetch return status(0)\n"), 2);
    EXPECT_EQ(capture_.count("Fetch return status(100)\n"), 1);
}

// Fails the four host calls of vexsqlp one after the other. Just the handles obtained before the
// failing call are given back: a refused plan returns the path alone, a refused input SQLDA
// returns request, plan and path.
TEST_F(SqlRequestTest, CreateFailureReleasesWhatWasBuiltNewestFirst) {
    struct Case {
        Op failing;
        int32_t status;
        const char* message;
        // The complete host log expected from vexsqlp: the calls up to and including the failing
        // one, then the clean-up drops.
        std::vector<Op> calls;
    };
    // The first three failures come back as the host's 33, while a failed GetInputSqlda comes back
    // as 64 with the 33 left only in the message. The texts are compared whole, so the leading
    // blank and the full stop that some of them carry matter.
    const std::vector<Case> cases = {
        {Op::kCreatePath, kInjected, "Create Path failed with 33\n", {Op::kCreatePath}},
        {Op::kCreatePlan,
         kInjected,
         "Create Access Plan failed with 33\n",
         {Op::kCreatePath, Op::kCreatePlan, Op::kDropPath}},
        {Op::kCreateRequest,
         kInjected,
         "Create Request failed with 33.\n",
         {Op::kCreatePath, Op::kCreatePlan, Op::kCreateRequest, Op::kDropPlan, Op::kDropPath}},
        {Op::kGetInputSqlda,
         64,
         " GetInputSQLDA failed with 33\n",
         {Op::kCreatePath, Op::kCreatePlan, Op::kCreateRequest, Op::kGetInputSqlda, Op::kDropRequest, Op::kDropPlan,
          Op::kDropPath}},
    };
    for (const Case& c : cases) {
        faultsOf(*server_).clear();
        logOf(*server_).clear();
        capture_.clear();
        faultsOf(*server_).failCall(c.failing, 1, kInjected);
        // A new block for each case, so that no flag or handle from the previous failure can
        // influence this create.
        vex::SqlRequest request{};
        request.sqlText = kStatement;
        EXPECT_EQ(vex::vexsqlp(&request), c.status) << vexhost::opName(c.failing);
        EXPECT_EQ(request.created, 0);
        EXPECT_EQ(logOf(*server_).calls(), c.calls) << vexhost::opName(c.failing);
        EXPECT_EQ(capture_.messages("vexsqlp"), std::vector<std::string>{c.message});
        // Counted inside the loop so that a leak is reported with the operation that caused it;
        // TearDown could not tell the cases apart.
        EXPECT_EQ(liveHandles(*server_), 0) << vexhost::opName(c.failing);

        // A block whose create failed is not dropped: drop says so and calls nothing.
        logOf(*server_).clear();
        capture_.clear();
        EXPECT_EQ(vex::vexsqld(&request), 64);
        EXPECT_TRUE(logOf(*server_).calls().empty());
        EXPECT_EQ(capture_.messages("vexsqld"),
                  std::vector<std::string>{"Drop request incorrectly called with closed path \n"});
    }
}

// A failed vexsqli releases nothing itself: request, plan and path stay with the block until the
// caller drops it. The status is 64 whichever of the two host calls failed.
TEST_F(SqlRequestTest, OpenFailuresReturn64AndLeaveTheDropToTheCaller) {
    struct Case {
        Op failing;
        const char* message;
        // The block's flag after the failure. It is set once OpenRequest has succeeded, so a
        // failure of the later GetOutputSqlda leaves it at 1.
        int32_t opened;
    };
    const Case cases[] = {
        {Op::kOpenRequest, " OpenRequest returned with 33\n", 0},
        {Op::kGetOutputSqlda, " GetOutputSQLDA request returned with 33\n", 1},
    };
    for (const Case& c : cases) {
        faultsOf(*server_).clear();
        vex::SqlRequest request{};
        request.sqlText = kStatement;
        ASSERT_EQ(vex::vexsqlp(&request), 0);
        // Set after the create has succeeded, so that the open is the step that meets the fault.
        faultsOf(*server_).failCall(c.failing, 1, kInjected);
        capture_.clear();
        EXPECT_EQ(vex::vexsqli(&request), 64);
        EXPECT_EQ(request.opened, c.opened);
        EXPECT_EQ(capture_.messages("vexsqli"), std::vector<std::string>{c.message});
        logOf(*server_).clear();
        EXPECT_EQ(vex::vexsqld(&request), 0);  // dropped without a close
        EXPECT_EQ(logOf(*server_).calls(), (std::vector<Op>{Op::kDropRequest, Op::kDropPlan, Op::kDropPath}));
    }
}

// The block counts as closed even when the host refuses the close. That is why the second vexsqlc
// finds nothing to do and returns 0, and why the failure is reported once only.
TEST_F(SqlRequestTest, CloseFailureReturns64AndARepeatedCloseCallsNothing) {
    ASSERT_EQ(vex::vexsqlp(&request_), 0);
    ASSERT_EQ(vex::vexsqli(&request_), 0);
    faultsOf(*server_).failCall(Op::kCloseRequest, 1, kInjected);
    EXPECT_EQ(vex::vexsqlc(&request_), 64);
    EXPECT_EQ(request_.opened, 0);
    EXPECT_EQ(capture_.messages("vexsqlc"), std::vector<std::string>{" CloseRequest returned with 33\n"});
    logOf(*server_).clear();
    EXPECT_EQ(vex::vexsqlc(&request_), 0);
    EXPECT_TRUE(logOf(*server_).calls().empty());
    EXPECT_EQ(vex::vexsqld(&request_), 0);
}

// Closing a block that was created but not opened is a success, so a caller's clean-up may call
// vexsqlc without first finding out how far it got.
TEST_F(SqlRequestTest, CloseOfANeverOpenedBlockCallsNothing) {
    ASSERT_EQ(vex::vexsqlp(&request_), 0);
    logOf(*server_).clear();
    EXPECT_EQ(vex::vexsqlc(&request_), 0);
    EXPECT_TRUE(logOf(*server_).calls().empty());
    EXPECT_EQ(vex::vexsqld(&request_), 0);
}

TEST_F(SqlRequestTest, DropReturnsFirstFailureAndStillDropsThePath) {
    ASSERT_EQ(vex::vexsqlp(&request_), 0);
    // Two different statuses show which one is returned: 41 from the request, the first drop, is
    // kept, and the later 42 appears in the trace alone.
    faultsOf(*server_).failCall(Op::kDropRequest, 1, 41);
    faultsOf(*server_).failCall(Op::kDropPlan, 1, 42);
    logOf(*server_).clear();
    EXPECT_EQ(vex::vexsqld(&request_), 41);
    EXPECT_EQ(logOf(*server_).calls(), (std::vector<Op>{Op::kDropRequest, Op::kDropPlan, Op::kDropPath}));
    EXPECT_EQ(capture_.messages("vexsqld"),
              (std::vector<std::string>{"Drop reqHdl failed with 41\n", "Drop planHdl failed with 42\n"}));
    expectedLive_ = 3;  // the host kept the request (with its output) and the plan whose drops it refused

    // The handles are gone from the block's point of view: a second drop hands nothing to the host.
    logOf(*server_).clear();
    EXPECT_EQ(vex::vexsqld(&request_), 64);
    EXPECT_TRUE(logOf(*server_).calls().empty());
}

// Unlike open and close, fetch does not turn a failure into 64: the caller needs the real value to
// tell the end of the rows from an error.
TEST_F(SqlRequestTest, FetchPassesTheHostStatusOnUnchanged) {
    struct Case {
        bool mismatch;
        int32_t status;
    };
    const Case cases[] = {{false, 77}, {true, 2}};
    for (const Case& c : cases) {
        faultsOf(*server_).clear();
        vex::SqlRequest request{};
        request.sqlText = kStatement;
        ASSERT_EQ(vex::vexsqlp(&request), 0);
        ASSERT_EQ(vex::vexsqli(&request), 0);
        // With a mismatched key the status 2 comes from the key check itself; c.status is injected
        // in the other case only and otherwise serves as the expected value.
        if (c.mismatch)
            faultsOf(*server_).mismatchKey(Op::kFetch, 1);
        else
            faultsOf(*server_).failCall(Op::kFetch, 1, c.status);
        capture_.clear();
        EXPECT_EQ(vex::vexsqlf(&request), c.status);
        EXPECT_EQ(capture_.messages("vexsqlf"),
                  std::vector<std::string>{"Fetch return status(" + std::to_string(c.status) + ")\n"});
        // A failed fetch leaves the request open, so the caller still owes both the close and the
        // drop, and both succeed.
        EXPECT_EQ(vex::vexsqlc(&request), 0);
        EXPECT_EQ(vex::vexsqld(&request), 0);
    }
}

// Creating the path succeeds, but the handle it yields carries a wrong key. The trouble therefore
// shows one step later, and the message names the access plan and not the path.
TEST_F(SqlRequestTest, MismatchedKeyCallsNothingAndYieldsTwo) {
    faultsOf(*server_).mismatchKey(Op::kCreatePath, 1);
    logOf(*server_).clear();
    EXPECT_EQ(vex::vexsqlp(&request_), 2);
    // Neither the plan nor the clean-up drop reached the host: the path's key word is wrong.
    EXPECT_EQ(logOf(*server_).calls(), std::vector<Op>{Op::kCreatePath});
    EXPECT_EQ(capture_.messages("vexsqlp"), std::vector<std::string>{"Create Access Plan failed with 2\n"});
    expectedLive_ = 1;  // the host's path, never reachable through the wrong key
}

}  // namespace
