// vexquery as the hub of agents in their own processes: the same output as over the group loaded
// whole, and a member that lies as a failing statement with its one line and exit status 1.
#include <gtest/gtest.h>

#include "member/remote_group.h"
#include "support/tool_run.h"

namespace vextest {
namespace {

const char kJoin[] =
    "SELECT rtrim(p.STRUCTN) AS S, p.RD_COUNT, count(c.SYSID) AS N FROM VEXGBPPL p LEFT JOIN VEXGBPCL c "
    "USING (IDNAME, STRUCTN) GROUP BY p.IDNAME, p.STRUCTN ORDER BY 1, 2";

// A hub database file naming the agents' addresses, beside the node list.
std::string hubDatabase(const ScratchDir& dir, const std::vector<MemberNode>& nodes,
                        const std::vector<std::string>& addresses) {
    GroupScript hub;
    nodeList(hub, nodes);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        hub.statements("INSERT INTO MEMBER_ENDPOINT VALUES (" + quoteLiteral(nodes[i].thrunode) + ", " +
                       quoteLiteral(addresses[i]) + ");");
    }
    std::string error;
    EXPECT_TRUE(writeDatabase(dir.file("hub.db"), hub.schema(), hub.rows(), &error)) << error;
    return dir.file("hub.db");
}

TEST(VexqueryRemoteTest, AgentsAnswerAsTheLocalGroupDoes) {
    ScratchDir dir("vexquery");
    const std::vector<MemberNode> nodes = memberNodes(3);
    GroupScript members;
    nodeList(members, nodes);
    memberRowsFor(members, nodes, 41, 10);
    std::string error;
    ASSERT_TRUE(writeDatabase(dir.file("members.db"), members.schema(), members.rows(), &error)) << error;
    std::vector<std::unique_ptr<AgentProcess>> agents;
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        agents.push_back(std::make_unique<AgentProcess>(
            VEXMEMBER, std::vector<std::string>{"--db", dir.file("members.db"), "--node", nodes[i].thrunode}, dir,
            "a" + std::to_string(i)));
        addresses.push_back(agents.back()->address());
    }
    const std::string hub = hubDatabase(dir, nodes, addresses);
    ToolRun local = runProgram(VEXQUERY, {"--db", dir.file("members.db"), kJoin});
    ToolRun remote = runProgram(VEXQUERY, {"--db", hub, kJoin});
    EXPECT_EQ(local.status, 0) << local.err;
    EXPECT_EQ(remote.status, 0) << remote.err;
    EXPECT_GT(lines(local.out).size(), 3u);
    EXPECT_EQ(remote.out, local.out);
}

TEST(VexqueryRemoteTest, AMemberThatLiesIsOneLineAndExitOne) {
    ScratchDir dir("vexqueryliar");
    const std::vector<MemberNode> nodes = memberNodes(1);
    AgentProcess liar(LYING_MEMBER, {"columns"}, dir, "liar");
    const std::string hub = hubDatabase(dir, nodes, {liar.address()});
    ToolRun run = runProgram(VEXQUERY, {"--db", hub, "SELECT count(*) FROM VEXGBPPL"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "vexquery: VEXGBPPL: member RQLA1:SYS1:RQL failed: the member sent a row of 16 columns, the statement "
              "has 17 (status 8)\n");
}

// VEXMEMBERS shows each remote node's agent: its address, its last health answer, its last error.
TEST(VexqueryRemoteTest, TheMemberTableShowsEachAgentsHealth) {
    ScratchDir dir("vexquerymembers");
    const std::vector<MemberNode> nodes = memberNodes(2);
    GroupScript members;
    nodeList(members, nodes);
    memberRowsFor(members, nodes, 43, 4);
    std::string error;
    ASSERT_TRUE(writeDatabase(dir.file("members.db"), members.schema(), members.rows(), &error)) << error;
    AgentProcess up(VEXMEMBER, {"--db", dir.file("members.db"), "--node", nodes[0].thrunode}, dir, "up");
    AgentProcess down(VEXMEMBER, {"--db", dir.file("members.db"), "--node", nodes[1].thrunode}, dir, "down");
    const std::string hub = hubDatabase(dir, nodes, {up.address(), down.address()});
    down.process().stop();
    ToolRun run = runProgram(
        VEXQUERY, {"--db", hub, "--format", "csv",
                   "SELECT NODE, ONLINE, ASKED, ENDPOINT, substr(HEALTH, 1, 7) AS H, LAST_ERROR IS NULL AS OK "
                   "FROM VEXMEMBERS WHERE TABLENAME = 'VEXGBPPL' ORDER BY NODE"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string downHealth = "DEADLIN";  // a check waits for a connection until its deadline
    // The stopped agent's node is offline, as the node list showed it to the plug-ins, though the group
    // database says it is online.
    EXPECT_EQ(run.out, "NODE,ONLINE,ASKED,ENDPOINT,H,OK\r\n" + nodes[0].thrunode + ",Y,Y," + up.address() +
                           ",SERVING,1\r\n" + nodes[1].thrunode + ",N,N," + down.address() + "," + downHealth +
                           ",0\r\n");
}

}  // namespace
}  // namespace vextest
