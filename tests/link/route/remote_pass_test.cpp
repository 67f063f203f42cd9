// A whole pass of both tables over members that are agents in their own processes equals, row for row
// and byte for byte, the pass over the same group loaded into the hub's own database.
#include <gtest/gtest.h>

#include "host/dataserver/data_server_faults.h"
#include "host/dataserver/data_server_testing.h"
#include "host/dataserver/host_ops.h"
#include "host/dataserver/member_guess.h"
#include "support/loaded_tables.h"
#include "support/remote_group.h"

namespace vextest {
namespace {

class RemotePassTest : public LoadedTablesTest {};

TEST_F(RemotePassTest, FourRemoteMembersGiveTheRowsOfTheLocalGroup) {
    const std::vector<MemberNode> nodes = memberNodes(4);
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        GroupScript members;
        nodeList(members, nodes);
        memberRowsFor(members, nodes, seed, 3 + static_cast<int>(seed) * 4);

        GroupScript local;
        nodeList(local, nodes);
        memberRowsFor(local, nodes, seed, 3 + static_cast<int>(seed) * 4);
        server_ = local.open();
        ASSERT_NE(server_, nullptr);
        std::vector<vexhost::QueryResult> expected;
        for (const TableTraits& table : kBothTables) expected.push_back(query(table));
        server_.reset();

        RemoteGroup remote(nodes, members, "pass");
        std::size_t t = 0;
        for (const TableTraits& table : kBothTables) {
            vexhost::QueryResult got = query(table);
            const vexhost::QueryResult& want = expected[t++];
            EXPECT_EQ(got.startStatus, 0) << table.unit;
            EXPECT_EQ(lastError(remote.server()), "") << table.unit;
            EXPECT_EQ(got.processStatuses, want.processStatuses) << table.unit;
            ASSERT_GT(want.rows.size(), 0u) << table.unit;
            EXPECT_EQ(got.rows, want.rows) << table.unit;
            EXPECT_EQ(got.terminateStatus, 0);
        }
        EXPECT_EQ(liveHandles(remote.server()), 0);
    }
}

// With the guess on, the first member statement of a pass sends the others' at once; the rows the host
// receives are those of the sequential pass, pass after pass, on many groups, and every guess is used.
TEST_F(RemotePassTest, GuessedStatementsGiveTheRowsOfTheSequentialPass) {
    const std::vector<MemberNode> nodes = memberNodes(6);
    for (unsigned seed = 11; seed <= 16; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        GroupScript members;
        nodeList(members, nodes);
        memberRowsFor(members, nodes, seed, 2 + static_cast<int>(seed % 5) * 5);
        // All guesses at once, and two at a time, the next sent as one is used.
        RemoteGroup remote(nodes, members, "guess", {}, {}, {}, nullptr, seed % 2 == 0 ? 0 : 2);
        for (const TableTraits& table : kBothTables) {
            for (const std::vector<vexhost::QueryFilter>& filters :
                 {std::vector<vexhost::QueryFilter>{}, {equalityFilter("IDNAME", "DSNB")}}) {
                remote.sequential().activate();
                vexhost::QueryResult sequential = query(table, filters);
                remote.server().activate();
                const vexhost::GuessCounts before = guessCounts(remote.server());
                vexhost::QueryResult guessed = query(table, filters);
                const vexhost::GuessCounts after = guessCounts(remote.server());
                EXPECT_EQ(guessed.processStatuses, sequential.processStatuses) << table.unit;
                EXPECT_EQ(guessed.rows, sequential.rows) << table.unit;
                EXPECT_EQ(after.sent - before.sent, static_cast<long long>(nodes.size()) - 1) << table.unit;
                EXPECT_EQ(after.used - before.used, after.sent - before.sent) << table.unit;
                EXPECT_EQ(after.open, 0) << table.unit;
            }
        }
        EXPECT_EQ(liveHandles(remote.server()), 0);
        EXPECT_EQ(liveHandles(remote.sequential()), 0);
    }
}

// A guess that nothing asks for is cancelled by the next pass's node list; one for a member whose agent
// fails is used, and fails as its statement sent in turn would.
TEST_F(RemotePassTest, GuessesEndWithTheirPass) {
    const std::vector<MemberNode> nodes = memberNodes(4);
    GroupScript members;
    nodeList(members, nodes);
    memberRowsFor(members, nodes, 31, 6);
    RemoteGroup remote(nodes, members, "guessend", {}, {}, {"", "oversize", "", ""});
    remote.sequential().activate();
    vexhost::QueryResult sequential = query(kPoolTraits);
    remote.server().activate();
    vexhost::QueryResult guessed = query(kPoolTraits);
    EXPECT_EQ(guessed.rows, sequential.rows);
    EXPECT_EQ(guessCounts(remote.server()).open, 0);

    // A pass of the pool table whose second member statement is refused: that member's guess is left,
    // and cancelled when the connection table's pass plans its node list.
    faultsOf(remote.server()).failCall(vexhost::Op::kCreatePlan, 3, 8);
    query(kPoolTraits);
    faultsOf(remote.server()).clear();
    const vexhost::GuessCounts cut = guessCounts(remote.server());
    vexhost::QueryResult next = query(kConnTraits);
    const vexhost::GuessCounts after = guessCounts(remote.server());
    std::printf("after the cut pass: %lld open; after the next: %lld open, %lld cancelled\n", cut.open, after.open,
                after.cancelled);
    EXPECT_GT(after.cancelled, 0);
    EXPECT_EQ(after.open, 0);
    EXPECT_FALSE(next.rows.empty());
}

TEST(GuessedTextTest, OnlyTheNodesNamesChange) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"SELECT A FROM VEX.LGB_POOL AT('N1') WHERE ORIGINNODE ='MZ:N1                   ' AND X = 'N1x'",
         "SELECT A FROM VEX.LGB_POOL AT('N22') WHERE ORIGINNODE ='MZ:N22                  ' AND X = 'N1x'"},
        {"SELECT A FROM VEX.LGB_POOL AT('N1') WHERE ORIGINNODE ='MZ:N1' -- 'N1'",
         "SELECT A FROM VEX.LGB_POOL AT('N22') WHERE ORIGINNODE ='MZ:N22' -- 'N1'"},
        {"SELECT A FROM VEX.LGB_POOL AT('O''B') WHERE B = 'MZ:N1'", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vexhost::statementFor(c.text, "N1", "MZ:N1", "N22", "MZ:N22"), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace vextest
