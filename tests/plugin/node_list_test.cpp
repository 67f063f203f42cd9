// buildNodeList on real group databases: which nodes are taken, how names are stored, the list order,
// and the result and clean-up on every failure of the SQL layer.
#include "util/node_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/dataserver/data_server_faults.h"
#include "host/dataserver/data_server_testing.h"
#include "support/group_fixture.h"
#include "support/trace_capture.h"
#include "util/heap.h"

namespace {

using vexhost::Op;
namespace heapfault = vex::heapfault;

// Each test opens a group database into server_, makes an empty table with build(), runs
// buildNodeList on it and reads the stored entries back through walk(). TearDown then destroys the
// table and checks that no SQL handle is left, whatever failure the test injected.
class NodeListTest : public ::testing::Test {
protected:
    // A perBlock of 1 makes every element need a block of its own, which lets a test fail the
    // storage of one chosen row. An earlier table has to be destroyed first, because table_ is
    // overwritten here.
    void build(int32_t perBlock = vex::kNodesPerBlock) {
        ASSERT_EQ(vex::RSLTinit(&table_, sizeof(vex::NodeEntry), perBlock), 0);
    }
    void TearDown() override {
        // The armed fault is not held in the fixture, so it is taken back first, before the
        // clean-up below and the next test can run into it.
        heapfault::disarm();
        if (table_ != nullptr) {
            EXPECT_EQ(vex::RSLTdestroy(&table_), 0);
        }
        if (server_) {
            faultsOf(*server_).clear();
            EXPECT_EQ(liveHandles(*server_), 0);
        }
    }
    // A null position asks rsltNext for the first element, and a null answer ends the walk. The
    // cast relies on the links standing at the start of each NodeEntry. The pointers refer into
    // table_ and are good only until it is destroyed.
    std::vector<const vex::NodeEntry*> walk() const {
        std::vector<const vex::NodeEntry*> out;
        for (vex::ListLinks* l = vex::rsltNext(&table_->Anchor, nullptr); l; l = vex::rsltNext(&table_->Anchor, l))
            out.push_back(reinterpret_cast<const vex::NodeEntry*>(l));
        return out;
    }
    // Takes all 32 bytes, blanks included, and does not look for a terminator, so wrong padding
    // shows up as a difference.
    static std::string name(const char* field) { return std::string(field, 32); }
    // Takes at most 32 characters: for a longer string the unsigned subtraction would wrap round
    // to a huge count.
    static std::string padded(const std::string& s) { return s + std::string(32 - s.size(), ' '); }

    vex::RsltTable* table_ = nullptr;
    std::unique_ptr<vexhost::DataServer> server_;
};

// The order of the calls matters: NODEA is the oldest row and NODEC the newest, and the tests
// expect the list in reverse.
vextest::GroupScript threeMembers() {
    vextest::GroupScript group;
    group.node("NODEA", "MZRQL:A").node("NODEB", "MZRQL:B").node("NODEC", "MZRQL:C");
    return group;
}

TEST_F(NodeListTest, TakesOnlyOnlineMembersOfTypeVAndWalksNewestFirst) {
    // Each added node misses one condition: OFFLINE is not online, OTHERTYPE has type A, and the
    // origins of NOTMZ and LOWER do not begin with MZRQL in capitals.
    server_ = threeMembers()
                  .node("OFFLINE", "MZRQL:OFF", "V", "N")
                  .node("OTHERTYPE", "MZRQL:X", "A", "Y")
                  .node("NOTMZ", "RQL:NOTMZ")
                  .node("LOWER", "mzrql:lower")
                  .open();
    build();
    vextest::TraceCapture capture("VEXMUTL=NODES");
    EXPECT_EQ(vex::buildNodeList(table_, &table_->Anchor), 1);
    auto nodes = walk();
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(name(nodes[0]->REALNODE), padded("NODEC"));
    EXPECT_EQ(name(nodes[1]->REALNODE), padded("NODEB"));
    EXPECT_EQ(name(nodes[2]->REALNODE), padded("NODEA"));
    EXPECT_EQ(name(nodes[0]->ORIGINNODE), padded("MZRQL:C"));
    // The names fill bytes 0 to 31 with blanks at the end; byte 32 is the terminator behind them.
    for (const auto* node : nodes) {
        EXPECT_EQ(node->REALNODE[32], '\0');
        EXPECT_EQ(node->ORIGINNODE[32], '\0');
        EXPECT_EQ(node->Reserved, 0);
    }
    // One statement is all that is sent, so the choice of nodes costs no further query per node.
    EXPECT_EQ(logOf(*server_).statements(), std::vector<std::string>{vex::kNodeStatusStatement});
    auto messages = capture.messages("buildNodeList");
    // The statement and one line for each of the three nodes taken make four; the nodes left out
    // are not traced. The lines come in row order, so NODEA is first here although it is last in
    // the list.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], std::string("NodeSTS SQL= ") + vex::kNodeStatusStatement + "\n");
    EXPECT_EQ(messages[1], "REALNODE  =\\" + padded("NODEA") + "\\\tORIGINNODE=\\" + padded("MZRQL:A") + "\\\n");
}

TEST_F(NodeListTest, ThirtyTwoCharacterNameIsStoredWholeAndTerminated) {
    const std::string longName = "NODE5678901234567890123456789012";
    // The origin has 6 + 40 = 46 characters, of which the first 32 are kept: the prefix and 26
    // times Z.
    const std::string tooLong = "MZRQL:" + std::string(40, 'Z');
    ASSERT_EQ(longName.size(), 32u);
    server_ = vextest::GroupScript().node(longName, tooLong).open();
    build();
    EXPECT_EQ(vex::buildNodeList(table_, &table_->Anchor), 1);
    auto nodes = walk();
    ASSERT_EQ(nodes.size(), 1u);
    // Reading up to the NUL also proves the terminator: without it the string would run on into
    // the bytes behind the field.
    EXPECT_EQ(std::string(nodes[0]->REALNODE), longName);
    EXPECT_EQ(std::string(nodes[0]->ORIGINNODE), tooLong.substr(0, 32));
}

TEST_F(NodeListTest, ShorterColumnLengthIsBlankPaddedOverOldElementBytes) {
    server_ = vextest::GroupScript().node("NODEA", "MZRQL:A").open();
    // Column 0 is REALNODE. With a length of 3 the last two letters of NODEA must not be stored,
    // and the other 29 bytes must be blanks.
    faultsOf(*server_).overrideColumnLength(0, 3);  // "NOD"
    build();
    EXPECT_EQ(vex::buildNodeList(table_, &table_->Anchor), 1);
    auto nodes = walk();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(name(nodes[0]->REALNODE), padded("NOD"));
}

TEST_F(NodeListTest, RowWithoutElementIsSkippedAndLaterRowsKept) {
    server_ = threeMembers().open();
    build(1);  // one element per block: every row needs a block of its own
    vextest::TraceCapture capture("VEXMUTL=NODES,ERROR");
    // Armed after build(), so that only allocations made for rows are counted. The fault strikes
    // once: the third row gets its block again, and NODEC therefore stands directly before NODEA.
    heapfault::arm(2, false);  // the second row's block
    EXPECT_EQ(vex::buildNodeList(table_, &table_->Anchor), 1);
    auto nodes = walk();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(name(nodes[0]->REALNODE), padded("NODEC"));
    EXPECT_EQ(name(nodes[1]->REALNODE), padded("NODEA"));
    int nodeLines = 0;
    // rfind with position 0 matches only at the start of the message, and the bool adds 0 or 1.
    for (const auto& m : capture.messages("buildNodeList")) nodeLines += m.rfind("REALNODE  =", 0) == 0;
    EXPECT_EQ(nodeLines, 2);
    EXPECT_EQ(capture.count("RSLT block allocation failed\n"), 1);
}

// A failure before any row is read gives 0 and an empty list. A failure while closing or dropping
// comes after the rows are stored, so the result stays 1 with all three entries, and the remaining
// handles are still dropped.
TEST_F(NodeListTest, FailuresOfTheSqlLayer) {
    struct Case {
        Op failing;
        int32_t result;
        size_t entries;
        const char* message;
        std::vector<Op> after;  // the operations after create succeeded or failed
    };
    // Three rows take four fetches, the last of which finds the end. The messages for path and
    // plan show the injected 33, those for open and close show 64.
    const std::vector<Case> cases = {
        {Op::kCreatePath, 0, 0, "Unable to create select request path 33\n", {}},
        {Op::kOpenRequest,
         0,
         0,
         "Unable to open request for input 64\n",
         {Op::kOpenRequest, Op::kDropRequest, Op::kDropPlan, Op::kDropPath}},
        {Op::kCloseRequest,
         1,
         3,
         "Unable to close request for input 64\n",
         {Op::kOpenRequest, Op::kGetOutputSqlda, Op::kFetch, Op::kFetch, Op::kFetch, Op::kFetch, Op::kCloseRequest,
          Op::kDropRequest, Op::kDropPlan, Op::kDropPath}},
        {Op::kDropPlan,
         1,
         3,
         "Unable to drop request 33\n",
         {Op::kOpenRequest, Op::kGetOutputSqlda, Op::kFetch, Op::kFetch, Op::kFetch, Op::kFetch, Op::kCloseRequest,
          Op::kDropRequest, Op::kDropPlan, Op::kDropPath}},
    };
    server_ = threeMembers().open();
    for (const Case& c : cases) {
        vextest::TraceCapture capture("VEXMUTL=ERROR");
        // The cases share one server, so the fault and the calls of the case before must go first,
        // or they would count in this one.
        faultsOf(*server_).clear();
        logOf(*server_).clear();
        faultsOf(*server_).failCall(c.failing, 1, 33);
        build();
        EXPECT_EQ(vex::buildNodeList(table_, &table_->Anchor), c.result) << vexhost::opName(c.failing);
        EXPECT_EQ(walk().size(), c.entries);
        EXPECT_EQ(capture.messages("buildNodeList"), std::vector<std::string>{c.message});
        std::vector<Op> calls = logOf(*server_).calls();
        // A refused path ends the sequence at once; the other cases pass through the same four
        // calls before their own begin.
        std::vector<Op> expected =
            c.failing == Op::kCreatePath
                ? std::vector<Op>{Op::kCreatePath}
                : std::vector<Op>{Op::kCreatePath, Op::kCreatePlan, Op::kCreateRequest, Op::kGetInputSqlda};
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(calls, expected) << vexhost::opName(c.failing);
        EXPECT_EQ(vex::RSLTdestroy(&table_), 0);
        // The refused drop leaves a live plan in this server, which would fail the handle check in
        // TearDown, so a new server takes its place.
        if (c.failing == Op::kDropPlan) {
            faultsOf(*server_).clear();
            EXPECT_EQ(liveHandles(*server_), 1);  // the plan whose drop the host refused
            server_.reset();
            server_ = threeMembers().open();
        }
    }
}

// The only node is offline, so the query succeeds without a row. The result is the same 0 as for a
// failed open; only the trace tells the two apart.
TEST_F(NodeListTest, NoRowGivesNoData) {
    server_ = vextest::GroupScript().node("NODEA", "MZRQL:A", "V", "N").open();
    build();
    EXPECT_EQ(vex::buildNodeList(table_, &table_->Anchor), 0);
    EXPECT_TRUE(walk().empty());
}

}  // namespace
