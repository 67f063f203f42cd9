// buildNodeList on real group databases: which nodes are taken, how names are stored, the list order,
// and the result and clean-up on every failure of the SQL layer.
#include "util/node_list.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/common/node_rule.h"
#include "host/dataserver/data_server_faults.h"
#include "host/dataserver/data_server_testing.h"
#include "support/group_fixture.h"
#include "support/trace_capture.h"
#include "util/heap.h"

namespace {

using vexhost::Op;
namespace heapfault = vex::heapfault;

// A test opens a server, calls build() for an empty table and lets buildNodeList fill it. TearDown
// then destroys the table and checks that buildNodeList left no host handle behind.
class NodeListTest : public ::testing::Test {
protected:
    // A small perBlock makes the table allocate more often, which lets a test aim a heap fault at
    // a chosen row. A failed ASSERT leaves this helper only, not the test that called it.
    void build(int32_t perBlock = vex::kNodesPerBlock) {
        ASSERT_EQ(vex::RSLTinit(&table_, sizeof(vex::NodeEntry), perBlock), 0);
    }
    void TearDown() override {
        heapfault::disarm();
        // RSLTdestroy sets the pointer to null, so a table the test has already destroyed is not
        // destroyed a second time.
        if (table_ != nullptr) {
            EXPECT_EQ(vex::RSLTdestroy(&table_), 0);
        }
        if (server_) {
            faultsOf(*server_).clear();
            EXPECT_EQ(liveHandles(*server_), 0);
        }
    }
    // Collects the entries in list order. The cast relies on the links standing at the start of
    // NodeEntry. The pointers lead into the table's blocks and are dead once the table is
    // destroyed.
    std::vector<const vex::NodeEntry*> walk() const {
        std::vector<const vex::NodeEntry*> out;
        for (vex::ListLinks* l = vex::rsltNext(&table_->Anchor, nullptr); l; l = vex::rsltNext(&table_->Anchor, l))
            out.push_back(reinterpret_cast<const vex::NodeEntry*>(l));
        return out;
    }
    // Takes all 32 characters, so the blank padding is compared too and no terminator is needed.
    static std::string name(const char* field) { return std::string(field, 32); }
    // Takes at most 32 characters: the subtraction is unsigned and would wrap round for a longer
    // name.
    static std::string padded(const std::string& s) { return s + std::string(32 - s.size(), ' '); }

    vex::RsltTable* table_ = nullptr;
    std::unique_ptr<vexhost::DataServer> server_;
};

// The two-argument node() gives an online node of type V, so all three are taken. The script is
// returned by value so that a test can add further nodes before opening it.
vextest::GroupScript threeMembers() {
    vextest::GroupScript group;
    group.node("NODEA", "MZRQL:A").node("NODEB", "MZRQL:B").node("NODEC", "MZRQL:C");
    return group;
}

// The host's rule for an online member node (vexhost::onlineMemberNodeCondition, read from the
// plug-ins' own statement) takes the nodes the plug-ins' node list takes, and no other: the same group
// asked both ways, with names at each edge of the rule.
TEST_F(NodeListTest, TheHostsOnlineMemberRuleTakesTheNodesThePluginsTake) {
    vextest::GroupScript group;
    // Covers an empty name after the colon, a missing colon, lower case in whole or in part, text
    // before or inside the prefix, the SQL wildcards % and _ as plain characters, and a trailing
    // blank.
    const char* origins[] = {"MZRQL:A",  "MZRQL:",  "MZRQL",   "mzrql:B",  "MZRQl:C",  " MZRQL:D",
                             "XMZRQL:E", "MZRQL:%", "MZRQL:_", "MZRQLX:F", "MZRQL::G", "MZRQL:H "};
    int n = 0;
    for (const char* origin : origins) {
        for (const char* type : {"V", "v", "A"}) {
            for (const char* online : {"Y", "N", "y"}) {
                // The running number makes every name unique, so a name tells its combination.
                // Each origin takes nine numbers, with type V and online Y first: MZRQL:A gives
                // N0, MZRQL: gives N9 and MZRQL:% gives N63.
                group.node("N" + std::to_string(n++), origin, type, online);
            }
        }
    }
    server_ = group.open();
    build();
    ASSERT_EQ(vex::buildNodeList(table_, &table_->Anchor), 1);
    std::vector<std::string> plugins;
    for (const vex::NodeEntry* node : walk()) {
        // Cuts the blank padding off, as rtrim does in the host's query. The generated names
        // contain no blank, so the first one found is padding.
        std::string thru = name(node->REALNODE);
        plugins.push_back(thru.substr(0, thru.find(' ')));
    }

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // Closes the database on every way out, including the ASSERTs below that leave the test early.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(db, &sqlite3_close);
    // Loads the same script into a separate database, so any difference between the two lists
    // comes from the rule and not from the data.
    ASSERT_EQ(sqlite3_exec(db, (group.schema() + group.rows()).c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    const std::string sql = "SELECT rtrim(THRUNODE) FROM W9SRV_INODESTS WHERE " + vexhost::onlineMemberNodeCondition();
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::vector<std::string> host;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        host.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    // Has to come before the database is closed, since sqlite3_close refuses while a statement is
    // still open.
    sqlite3_finalize(stmt);

    // The plug-ins' list runs newest first and the query has no ORDER BY, so both are sorted
    // before they are compared.
    std::ranges::sort(plugins);
    std::ranges::sort(host);
    EXPECT_EQ(host, plugins);
    // MZRQL:A, MZRQL:, MZRQL:%, MZRQL:_, MZRQL::G and MZRQL:H, each of type V and online Y.
    EXPECT_EQ(host.size(), 6u);
}

TEST_F(NodeListTest, TakesOnlyOnlineMembersOfTypeVAndWalksNewestFirst) {
    // Each added node breaks exactly one condition: not online, another type, another prefix, or
    // the prefix in lower case.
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
    for (const auto* node : nodes) {
        // The fields hold 32 characters and a terminator behind them, so index 32 is the
        // terminator's place.
        EXPECT_EQ(node->REALNODE[32], '\0');
        EXPECT_EQ(node->ORIGINNODE[32], '\0');
        EXPECT_EQ(node->Reserved, 0);
    }
    EXPECT_EQ(logOf(*server_).statements(), std::vector<std::string>{vex::kNodeStatusStatement});
    auto messages = capture.messages("buildNodeList");
    // One line for the statement and one for each of the three nodes taken; the four nodes left
    // out leave no line.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], std::string("NodeSTS SQL= ") + vex::kNodeStatusStatement + "\n");
    // The lines follow the order in which rows are fetched, so NODEA is traced first although it
    // stands last in the list.
    EXPECT_EQ(messages[1], "REALNODE  =\\" + padded("NODEA") + "\\\tORIGINNODE=\\" + padded("MZRQL:A") + "\\\n");
}

TEST_F(NodeListTest, ThirtyTwoCharacterNameIsStoredWholeAndTerminated) {
    const std::string longName = "NODE5678901234567890123456789012";
    // 46 characters, of which the first 32 are kept: the prefix and 26 of the 40 Zs.
    const std::string tooLong = "MZRQL:" + std::string(40, 'Z');
    ASSERT_EQ(longName.size(), 32u);
    server_ = vextest::GroupScript().node(longName, tooLong).open();
    build();
    EXPECT_EQ(vex::buildNodeList(table_, &table_->Anchor), 1);
    auto nodes = walk();
    ASSERT_EQ(nodes.size(), 1u);
    // Built without a length, so the comparison also fails if the terminator behind the 32nd
    // character is missing.
    EXPECT_EQ(std::string(nodes[0]->REALNODE), longName);
    EXPECT_EQ(std::string(nodes[0]->ORIGINNODE), tooLong.substr(0, 32));
}

TEST_F(NodeListTest, ShorterColumnLengthIsBlankPaddedOverOldElementBytes) {
    server_ = vextest::GroupScript().node("NODEA", "MZRQL:A").open();
    // Column 0 is the node name. The host reports length 3 for the five characters of NODEA, and
    // the reported length decides: the two places after NOD must hold blanks.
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
    // Armed after build(), so the table's header is not counted. The fault strikes once: the third
    // row gets its block again.
    heapfault::arm(2, false);  // the second row's block
    // The result is still 1, so a caller cannot tell from it that a node was lost; the trace is
    // the only sign.
    EXPECT_EQ(vex::buildNodeList(table_, &table_->Anchor), 1);
    auto nodes = walk();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(name(nodes[0]->REALNODE), padded("NODEC"));
    EXPECT_EQ(name(nodes[1]->REALNODE), padded("NODEA"));
    int nodeLines = 0;
    for (const auto& m : capture.messages("buildNodeList")) nodeLines += m.rfind("REALNODE  =", 0) == 0;
    EXPECT_EQ(nodeLines, 2);
    EXPECT_EQ(capture.count("RSLT block allocation failed\n"), 1);
}

// A failure before the rows are read gives 0 and an empty list. A failure of the close or of the
// drop comes after the list is complete, so the result stays 1 with all three entries.
TEST_F(NodeListTest, FailuresOfTheSqlLayer) {
    struct Case {
        Op failing;
        int32_t result;
        size_t entries;
        const char* message;
        std::vector<Op> after;  // the operations after create succeeded or failed
    };
    // The messages carry the SQL layer's status, not always the host's: create and drop pass the
    // 33 on, while open and close turn it into 64. Three rows take four fetches.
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
        faultsOf(*server_).clear();
        logOf(*server_).clear();
        faultsOf(*server_).failCall(c.failing, 1, 33);
        build();
        EXPECT_EQ(vex::buildNodeList(table_, &table_->Anchor), c.result) << vexhost::opName(c.failing);
        EXPECT_EQ(walk().size(), c.entries);
        EXPECT_EQ(capture.messages("buildNodeList"), std::vector<std::string>{c.message});
        std::vector<Op> calls = logOf(*server_).calls();
        // A create that succeeds makes four host calls; a refused path ends it after the first
        // with nothing to drop.
        std::vector<Op> expected =
            c.failing == Op::kCreatePath
                ? std::vector<Op>{Op::kCreatePath}
                : std::vector<Op>{Op::kCreatePath, Op::kCreatePlan, Op::kCreateRequest, Op::kGetInputSqlda};
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(calls, expected) << vexhost::opName(c.failing);
        // Also sets table_ to null, ready for the next case's build().
        EXPECT_EQ(vex::RSLTdestroy(&table_), 0);
        if (c.failing == Op::kDropPlan) {
            faultsOf(*server_).clear();
            EXPECT_EQ(liveHandles(*server_), 1);  // the plan whose drop the host refused
            // The refused plan stays alive in this server for good. A new server replaces it, or
            // TearDown would count that handle as a leak.
            server_.reset();
            server_ = threeMembers().open();
        }
    }
}

// The statement runs without error but its only node is offline. The 0 is the same result as for a
// failed create or open, so it means no list, not necessarily a failure.
TEST_F(NodeListTest, NoRowGivesNoData) {
    server_ = vextest::GroupScript().node("NODEA", "MZRQL:A", "V", "N").open();
    build();
    EXPECT_EQ(vex::buildNodeList(table_, &table_->Anchor), 0);
    EXPECT_TRUE(walk().empty());
}

}  // namespace
