// A whole pass of both tables over members that are agents in their own processes equals, row for row
// and byte for byte, the pass over the same group loaded into the hub's own database.
#include <gtest/gtest.h>

#include "member/remote_group.h"
#include "support/loaded_tables.h"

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
            EXPECT_EQ(remote.server().lastError(), "") << table.unit;
            EXPECT_EQ(got.processStatuses, want.processStatuses) << table.unit;
            ASSERT_GT(want.rows.size(), 0u) << table.unit;
            EXPECT_EQ(got.rows, want.rows) << table.unit;
            EXPECT_EQ(got.terminateStatus, 0);
        }
        EXPECT_EQ(remote.server().liveHandles(), 0);
    }
}

}  // namespace
}  // namespace vextest
