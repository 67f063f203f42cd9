// Members that die, stall or lie: each failure reaches the plug-in as a failing fetch with its status
// and reason, nothing waits past the statement deadline, the rows of the members that answered are
// kept, and the next request after the member is back is whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "host/dataserver/data_server_testing.h"
#include "host/dataserver/statement_watch.h"
#include "support/loaded_tables.h"
#include "support/remote_group.h"

namespace vextest {
namespace {

class MemberFaultTest : public LoadedTablesTest {
protected:
    // The pass of `table` over the same rows loaded locally.
    vexhost::QueryResult localPass(const GroupScript& script, const TableTraits& table) {
        auto server = script.open(false);
        vexhost::QueryResult result = query(table);
        return result;
    }
};

// One member with many rows, so that the agent is still writing when it dies.
GroupScript bigMember(const std::vector<MemberNode>& nodes, int rows) {
    GroupScript script;
    nodeList(script, nodes);
    for (int r = 0; r < rows; ++r) {
        PoolValues pool;
        pool.origin = nodes[0].origin;
        pool.structn = "DSNA_GBP" + std::to_string(r);
        script.pool(nodes[0].thrunode, pool);
    }
    return script;
}

std::string failureReasons(const vexhost::StatementWatch& watch) {
    std::string out;
    for (const vexhost::StatementFailure& f : watch.failures())
        out += f.node + " " + std::to_string(f.status) + " " + f.reason + "\n";
    return out;
}

// The agent sends its first batch and then stalls, so that it is surely still streaming when the test
// kills it, however fast the machine would have sent the rest.
TEST_F(MemberFaultTest, AgentKilledWhileItStreams) {
    const std::vector<MemberNode> nodes = memberNodes(1);
    const int kRows = 6000;
    GroupScript script = bigMember(nodes, kRows);
    RemoteGroup group(nodes, script, "killed", {}, {}, {"stalls"});
    vexhost::QueryResult whole = localPass(script, kPoolTraits);
    ASSERT_EQ(whole.rows.size(), static_cast<std::size_t>(kRows));
    group.server().activate();

    vexhost::StatementWatch watch;
    int fetched = 0;
    watch.onFetched = [&](const std::string& node) {
        if (!node.empty() && ++fetched == 100) group.agent(0).process().signal(SIGKILL);
    };
    vexhost::QueryResult cut = query(kPoolTraits);
    EXPECT_EQ(cut.startStatus, 0);
    EXPECT_EQ(cut.terminateStatus, 0);
    ASSERT_EQ(watch.failures().size(), 1u) << failureReasons(watch);
    const vexhost::StatementFailure& failure = watch.failures()[0];
    EXPECT_EQ(failure.node, nodes[0].thrunode);
    EXPECT_EQ(failure.status, vexhost::kHostSqlError);
    EXPECT_NE(failure.reason.find("UNAVAILABLE"), std::string::npos) << failure.reason;
    EXPECT_GE(cut.rows.size(), 100u);
    EXPECT_LT(cut.rows.size(), static_cast<std::size_t>(kRows));
    std::printf("host: %s\n", lastError(group.server()).c_str());
    EXPECT_EQ(liveHandles(group.server()), 0);

    group.restart(0);
    vexhost::QueryResult again = query(kPoolTraits);
    EXPECT_EQ(again.rows, whole.rows);
    EXPECT_EQ(group.route().remoteHealth().at(0).lastError, failure.reason.substr(failure.reason.find("at ")));
}

TEST_F(MemberFaultTest, AgentStoppedPastTheDeadline) {
    const std::vector<MemberNode> nodes = memberNodes(2);
    GroupScript script;
    nodeList(script, nodes);
    memberRowsFor(script, nodes, 7, 20);
    RemoteGroup group(nodes, script, "stopped");
    vexhost::QueryResult whole = localPass(script, kConnTraits);
    group.server().activate();
    group.server().setStatementDeadline(std::chrono::milliseconds(300));

    // Stopped once its statement is planned: it answered its health check, and then answers nothing.
    vexhost::StatementWatch watch;
    watch.onPlanned = [&](const std::string& node) {
        if (node == nodes[1].thrunode) group.agent(1).process().signal(SIGSTOP);
    };
    vexhost::QueryResult stalled = query(kConnTraits);
    ASSERT_EQ(watch.failures().size(), 1u) << failureReasons(watch);
    EXPECT_EQ(watch.failures()[0].node, nodes[1].thrunode);
    EXPECT_EQ(watch.failures()[0].status, vexhost::kHostSqlError);
    EXPECT_NE(watch.failures()[0].reason.find("DEADLINE_EXCEEDED"), std::string::npos) << watch.failures()[0].reason;
    std::printf("host: %s\n", lastError(group.server()).c_str());
    // The other member's rows are all there, and none of the stopped one's.
    EXPECT_FALSE(stalled.rows.empty());
    EXPECT_LT(stalled.rows.size(), whole.rows.size());

    watch.onPlanned = nullptr;
    group.agent(1).process().signal(SIGCONT);
    group.server().setStatementDeadline(std::chrono::seconds(10));
    EXPECT_EQ(query(kConnTraits).rows, whole.rows);
}

TEST_F(MemberFaultTest, AgentsThatSendWhatNoMemberSends) {
    struct Case {
        const char* mode;
        const char* reason;
    };
    const Case cases[] = {
        {"columns", "columns, the statement has"},     {"oversize", "holds 40 bytes, more than its width 32"},
        {"types", "is CHAR, the value is an integer"}, {"garbage", "DATA_LOSS: the rows ended before their last batch"},
        {"cells", "a batch that does not add up: "},   {"huge", "RESOURCE_EXHAUSTED: "},
    };
    const std::vector<MemberNode> nodes = memberNodes(2);
    GroupScript script;
    nodeList(script, nodes);
    memberRowsFor(script, nodes, 3, 10);
    // The rows of the honest member alone: the liar's are never taken for anybody's.
    GroupScript honest;
    nodeList(honest, nodes);
    memberRowsFor(honest, {nodes[0]}, 3, 10);
    for (const TableTraits& table : kBothTables) {
        vexhost::QueryResult expected = localPass(honest, table);
        ASSERT_FALSE(expected.rows.empty());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(table.unit) + " " + c.mode);
            RemoteGroup group(nodes, script, c.mode, {}, {}, {"", c.mode});
            vexhost::StatementWatch watch;
            vexhost::QueryResult got = query(table);
            ASSERT_EQ(watch.failures().size(), 1u) << failureReasons(watch);
            EXPECT_EQ(watch.failures()[0].node, nodes[1].thrunode);
            EXPECT_EQ(watch.failures()[0].status, vexhost::kHostSqlError);
            EXPECT_NE(watch.failures()[0].reason.find(c.reason), std::string::npos) << watch.failures()[0].reason;
            EXPECT_EQ(got.rows, expected.rows);
            EXPECT_EQ(got.terminateStatus, 0);
            std::printf("%s %s host: %s\n", table.unit, c.mode, lastError(group.server()).c_str());
            EXPECT_EQ(liveHandles(group.server()), 0);
        }
    }
}

// The node list shows a node whose agent does not answer its health check as offline: the plug-in
// does not ask it, and the other members' rows are the whole answer, with no failure.
TEST_F(MemberFaultTest, ANodeWhoseAgentIsDownIsNotOnline) {
    const std::vector<MemberNode> nodes = memberNodes(3);
    GroupScript script;
    nodeList(script, nodes);
    memberRowsFor(script, nodes, 5, 6);
    vexremote::RouteOptions options;
    options.healthTtl = std::chrono::milliseconds(0);
    RemoteGroup group(nodes, script, "health", {}, options);
    // The same rows, with the second node offline in the node list itself.
    GroupScript withoutSecond;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        withoutSecond.node(nodes[i].thrunode, nodes[i].origin, "V", i == 1 ? "N" : "Y");
    memberRowsFor(withoutSecond, nodes, 5, 6);
    vexhost::QueryResult expected = localPass(withoutSecond, kPoolTraits);
    group.server().activate();

    group.agent(1).process().signal(SIGKILL);
    ASSERT_TRUE(group.agent(1).process().waitFor(std::chrono::seconds(5)));
    vexhost::StatementWatch watch;
    std::vector<std::string> asked;
    watch.onPlanned = [&](const std::string& node) {
        if (!node.empty()) asked.push_back(node);
    };
    vexhost::QueryResult got = query(kPoolTraits);
    EXPECT_TRUE(watch.failures().empty()) << failureReasons(watch);
    EXPECT_EQ(asked, (std::vector<std::string>{nodes[2].thrunode, nodes[0].thrunode}));
    EXPECT_EQ(got.rows, expected.rows);
    std::vector<vexhost::RemoteNodeHealth> health = group.route().remoteHealth();
    ASSERT_EQ(health.size(), 3u);
    EXPECT_EQ(health[0].health, "SERVING");
    EXPECT_EQ(health[1].node, nodes[1].thrunode);
    EXPECT_EQ(health[1].address, group.agent(1).address());
    EXPECT_TRUE(health[1].health.starts_with("UNAVAILABLE") || health[1].health.starts_with("DEADLINE_EXCEEDED"))
        << health[1].health;
    EXPECT_NE(health[1].lastError.find("health check at " + group.agent(1).address()), std::string::npos)
        << health[1].lastError;
    std::printf("health of %s: %s; last error: %s\n", health[1].node.c_str(), health[1].health.c_str(),
                health[1].lastError.c_str());

    // Back on its port, it is asked again.
    const vexhost::QueryResult all = localPass(script, kPoolTraits);
    group.server().activate();
    group.restart(1);
    // The hub sees it back once its channel has reconnected (within the route's reconnect backoff, at
    // most a second; the bound is far past it, for a loaded machine, and costs nothing when it is back).
    for (int i = 0; i < 600 && !group.route().online(nodes[1].thrunode); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    asked.clear();
    EXPECT_EQ(query(kPoolTraits).rows, all.rows);
    EXPECT_EQ(asked.size(), 3u);
}

}  // namespace
}  // namespace vextest
