// vexquery as the hub of agents in their own processes: the same output as over the group loaded
// whole, and a member that lies as a failing statement with its one line and exit status 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "support/remote_group.h"
#include "support/test_certificates.h"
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

// The members' own database, members.db of `dir`: the node list and `rowsEach` rows of `seed` for each
// member, which their agents serve.
bool writeMembersDatabase(const ScratchDir& dir, const std::vector<MemberNode>& nodes, unsigned seed, int rowsEach,
                          std::string* error) {
    GroupScript members;
    nodeList(members, nodes);
    memberRowsFor(members, nodes, seed, rowsEach);
    return writeDatabase(dir.file("members.db"), members.schema(), members.rows(), error);
}

TEST(VexqueryRemoteTest, AgentsAnswerAsTheLocalGroupDoes) {
    ScratchDir dir("vexquery");
    const std::vector<MemberNode> nodes = memberNodes(3);
    std::string error;
    ASSERT_TRUE(writeMembersDatabase(dir, nodes, 41, 10, &error)) << error;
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
    std::string error;
    ASSERT_TRUE(writeMembersDatabase(dir, nodes, 43, 4, &error)) << error;
    AgentProcess up(VEXMEMBER, {"--db", dir.file("members.db"), "--node", nodes[0].thrunode}, dir, "up");
    AgentProcess down(VEXMEMBER, {"--db", dir.file("members.db"), "--node", nodes[1].thrunode}, dir, "down");
    const std::string hub = hubDatabase(dir, nodes, {up.address(), down.address()});
    down.process().stop();
    ToolRun run = runProgram(
        VEXQUERY, {"--db", hub, "--format", "csv",
                   "SELECT NODE, ONLINE, ASKED, ENDPOINT, substr(HEALTH, 1, 7) AS H, LAST_ERROR IS NULL AS OK "
                   "FROM VEXMEMBERS WHERE TABLENAME = 'VEXGBPPL' ORDER BY NODE"});
    // The stopped agent's member is left out, and said to be (the test above holds the line).
    EXPECT_EQ(run.status, 6) << run.err;
    const std::string downHealth = "UNAVAIL";  // nothing listens at its address
    // The stopped agent's node is offline, as the node list showed it to the plug-ins, though the group
    // database says it is online.
    EXPECT_EQ(run.out, "NODE,ONLINE,ASKED,ENDPOINT,H,OK\r\n" + nodes[0].thrunode + ",Y,Y," + up.address() +
                           ",SERVING,1\r\n" + nodes[1].thrunode + ",N,N," + down.address() + "," + downHealth +
                           ",0\r\n");
}

// A member whose agent does not answer is never left out in silence: for each way an agent can fail
// its health check, vexquery names the member and why on one line and exits 6 (0 with --partial-ok),
// VEXMEMBERS holds its failure (the README's check, STATUS <> 0, finds it), and a hub whose only member
// it is exits 4 with a line that says what the health check answered.  The other member is the hub's
// own, read from its database.
TEST(VexqueryRemoteTest, AMemberWhoseAgentDoesNotAnswerIsNamedWithWhy) {
    ScratchDir dir("vexquerymissing");
    ASSERT_TRUE(makeAuthority(dir, "ca", {"agent", "hub"})) << "openssl could not make the certificates";
    ASSERT_TRUE(makeAuthority(dir, "otherca", {"rogueagent", "roguehub"}));
    const std::vector<MemberNode> nodes = memberNodes(2);
    std::string error;
    ASSERT_TRUE(writeMembersDatabase(dir, nodes, 47, 4, &error)) << error;
    auto tlsOf = [&](const std::string& leaf, const std::string& prefix) {
        return std::vector<std::string>{"--" + prefix + "cert",  dir.file(leaf + ".pem"), "--" + prefix + "key",
                                        dir.file(leaf + ".key"), "--" + prefix + "ca",    dir.file("ca.pem")};
    };
    struct Case {
        const char* title;
        std::vector<std::string> agentArgs;  // beyond its database and node
        std::vector<std::string> hubArgs;
        std::string why;  // what the line and HEALTH say after the address
    };
    const std::string refusedAt = "refused";
    const Case cases[] = {
        {"down", {}, {}, "UNAVAILABLE: connection refused (no agent listens at "},
        {"stopped",
         {},
         {},
         "DEADLINE_EXCEEDED: the agent takes connections but does not answer (stopped, or too busy)"},
        {"agent certificate of another authority", tlsOf("rogueagent", "tls-"), tlsOf("hub", "member-"),
         "UNAVAILABLE: TLS: the agent's certificate is not signed by the hub's authority (--member-ca)"},
        {"no hub certificate",
         tlsOf("agent", "tls-"),
         {},
         "UNAVAILABLE: the agent closed the connection: it takes TLS, and the hub gave no certificate "
         "(--member-cert, --member-key, --member-ca)"},
        {"hub certificate the agent refuses", tlsOf("agent", "tls-"), tlsOf("roguehub", "member-"),
         "UNAVAILABLE: TLS: the agent closed the handshake: it refuses the hub's certificate (--member-cert)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<std::string> agentArgs = {"--db", dir.file("members.db"), "--node", nodes[1].thrunode};
        agentArgs.insert(agentArgs.end(), c.agentArgs.begin(), c.agentArgs.end());
        AgentProcess agent(VEXMEMBER, agentArgs, dir, "agent" + std::to_string(&c - cases));
        ASSERT_NE(agent.port(), 0) << agent.log();
        const std::string address = agent.address();
        if (std::string(c.title) == "down") agent.process().stop();
        if (std::string(c.title) == "stopped") agent.process().signal(SIGSTOP);
        const std::string why = c.why + (std::string(c.title) == "down" ? address + ")" : "");

        // The hub: node 0's rows its own, node 1 at the agent.
        GroupScript hub;
        nodeList(hub, nodes);
        memberRowsFor(hub, {nodes[0]}, 48, 4);
        hub.statements("INSERT INTO MEMBER_ENDPOINT VALUES (" + quoteLiteral(nodes[1].thrunode) + ", " +
                       quoteLiteral(address) + ");");
        ASSERT_TRUE(writeDatabase(dir.file("hub.db"), hub.schema(), hub.rows(), &error)) << error;
        auto vexquery = [&](std::vector<std::string> args) {
            std::vector<std::string> all = {"--db", dir.file("hub.db")};
            all.insert(all.end(), c.hubArgs.begin(), c.hubArgs.end());
            all.insert(all.end(), args.begin(), args.end());
            return runProgram(VEXQUERY, all);
        };
        const std::string line = "vexquery: VEXGBPPL: member " + nodes[1].thrunode + " not asked: its agent at " +
                                 address + " does not answer its health check: " + why + "\n";
        ToolRun count = vexquery({"--format", "csv", "--no-header", "SELECT count(*) > 0 FROM VEXGBPPL"});
        EXPECT_EQ(count.status, 6);
        EXPECT_EQ(count.out, "1\r\n");  // node 0's rows, read all the same
        EXPECT_EQ(count.err, line);
        ToolRun partial =
            vexquery({"--partial-ok", "--format", "csv", "--no-header", "SELECT count(*) > 0 FROM VEXGBPPL"});
        EXPECT_EQ(partial.status, 0);
        EXPECT_EQ(partial.err, line);
        ToolRun table = vexquery({"--partial-ok", "--format", "csv", "--no-header",
                                  "SELECT NODE, ONLINE, ASKED, STATUS, HEALTH FROM VEXMEMBERS WHERE STATUS <> 0"});
        EXPECT_EQ(table.status, 0) << table.err;
        const std::string health = why.find(",") == std::string::npos ? why : "\"" + why + "\"";  // as CSV has it
        EXPECT_EQ(table.out,
                  nodes[1].thrunode + ",N,N,8," + health + "\r\n" + nodes[1].thrunode + ",N,N,8," + health + "\r\n");

        // The agent's member alone: no member to ask, and the line says what its health check answered.
        GroupScript alone;
        nodeList(alone, {nodes[1]});
        alone.statements("INSERT INTO MEMBER_ENDPOINT VALUES (" + quoteLiteral(nodes[1].thrunode) + ", " +
                         quoteLiteral(address) + ");");
        ASSERT_TRUE(writeDatabase(dir.file("hub.db"), alone.schema(), alone.rows(), &error)) << error;
        ToolRun none = vexquery({"SELECT count(*) FROM VEXGBPPL"});
        EXPECT_EQ(none.status, 4);
        EXPECT_EQ(none.err,
                  "vexquery: VEXGBPPL: the node list has no online member node (NODETYPE 'V', W9ONLINE 'Y', ORIGINNODE "
                  "beginning MZRQL:): it has 1 online whose agent does not answer its health check (" +
                      nodes[1].thrunode + " at " + address + ": " + why + ")\n");
        agent.process().signal(SIGCONT);
    }
}

// Reads what arrives at `terminal` until `text` has come or the other side is closed, at most a minute.
void readTerminal(int terminal, std::string* got, const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while ((text.empty() || got->find(text) == std::string::npos) && std::chrono::steady_clock::now() < until) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 100) != 1) continue;
        char buffer[512];
        ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) return;  // EIO: nothing holds the terminal's other side any more
        got->append(buffer, static_cast<std::size_t>(n));
    }
}

// A single member that holds up its statement until the test lets it go: with standard error a
// terminal, the progress line names the member while the tool waits, and is gone before the tool ends.
TEST(VexqueryRemoteTest, TheProgressLineNamesAMemberThatHoldsUpItsStatement) {
    ScratchDir dir("vexqueryprogress");
    const std::vector<MemberNode> nodes = memberNodes(1);
    std::string error;
    ASSERT_TRUE(writeMembersDatabase(dir, nodes, 53, 6, &error)) << error;
    AgentProcess agent(VEXMEMBER, {"--db", dir.file("members.db"), "--node", nodes[0].thrunode}, dir, "agent");
    const std::string release = dir.file("release");
    AgentProcess waiting(LYING_MEMBER, {"waits", "--relay", agent.address(), "--release", release}, dir, "waits");
    ASSERT_NE(waiting.port(), 0) << waiting.log();
    const std::string hub = hubDatabase(dir, nodes, {waiting.address()});
    const std::string sql = "SELECT count(*) FROM VEXGBPPL";

    // Everything the child needs is made before the fork (the test's other threads may hold the
    // allocator's lock then): standard output to a file, standard error the terminal.
    const std::string outPath = dir.file("out");
    std::vector<std::string> args = {VEXQUERY, "--db", hub, "--timeout", "120", "--format", "csv", "--no-header", sql};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int terminal = -1;
    int side = -1;
    ASSERT_EQ(openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    ASSERT_GE(nothing, 0);
    const pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(nothing, 0);
        dup2(out, 1);
        dup2(side, 2);
        close(terminal);
        execv(VEXQUERY, argv.data());
        _exit(127);
    }
    close(side);
    close(out);
    close(nothing);
    ASSERT_GT(child, 0);

    const std::string asking = "VEXGBPPL: asking member 1 of 1 (" + nodes[0].thrunode + "), ";
    std::string shown;
    readTerminal(terminal, &shown, asking);
    const bool named = shown.find(asking) != std::string::npos;
    // Let go of the member whatever was seen, for the tool to end.
    std::ofstream{release}.put('\n');
    readTerminal(terminal, &shown, "");
    close(terminal);
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);

    EXPECT_TRUE(named) << shown;
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    // Only the line, rewritten as the seconds went by, then cleared.
    const std::regex lineThenCleared("(\r" + std::regex_replace(asking, std::regex(R"([()])"), R"(\$&)") +
                                     "[0-9]+ s\x1b\\[K)+\r\x1b\\[K");
    EXPECT_TRUE(std::regex_match(shown, lineThenCleared)) << shown;
    ToolRun local = runProgram(VEXQUERY, {"--db", dir.file("members.db"), "--format", "csv", "--no-header", sql});
    EXPECT_EQ(local.status, 0) << local.err;
    EXPECT_EQ(vextools::readFile(outPath).value_or(""), local.out);
}

}  // namespace
}  // namespace vextest
