// A data-sharing group whose members are agents in their own processes: the rows of each member in a
// database file of its own agent, the hub's database holding the node list and the endpoints only.
// The same group can be loaded whole into one local database, for the answers to be compared.
#ifndef VEX_TESTS_SUPPORT_REMOTE_GROUP_H
#define VEX_TESTS_SUPPORT_REMOTE_GROUP_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/dataserver/data_server.h"
#include "host/link/route/member_route_grpc.h"
#include "support/agent_process.h"
#include "support/group_fixture.h"
#include "support/remote_link.h"

namespace vextest {

struct MemberNode {
    std::string thrunode;  // RQLA1:SYSA:RQL
    std::string origin;    // MZRQL:RQLA1:SYSA
};

inline std::vector<MemberNode> memberNodes(int count) {
    std::vector<MemberNode> out;
    for (int i = 1; i <= count; ++i) {
        std::string sys = "SYS" + std::to_string(i);
        out.push_back({"RQLA" + std::to_string(i) + ":" + sys + ":RQL", "MZRQL:RQLA" + std::to_string(i) + ":" + sys});
    }
    return out;
}

// Each member's rows, drawn from `seed`: structures of two groups, some of them not caches, timestamps
// that differ between members, values that fill or overflow their columns, counts beyond 32 bits, and
// rows that another origin reported (which no member statement takes).
inline void memberRowsFor(GroupScript& script, const std::vector<MemberNode>& nodes, unsigned seed, int rowsEach) {
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const char* const groups[] = {"DSNA", "DSNB"};
    const char* const types[] = {"CACHE", "CACHE", "CACHE", "LOCK"};
    const char* const states[] = {"ACTIVE", "FAILED", "", "QUIESCED"};
    for (const MemberNode& node : nodes) {
        for (int r = 0; r < rowsEach; ++r) {
            const std::string group = groups[pick(2)];
            PoolValues pool;
            pool.origin = pick(8) == 0 ? "MZRQL:OTHER:SYSZ" : node.origin;
            pool.dsgroup = group;
            pool.idname = group;
            pool.structn = group + "_GBP" + std::to_string(pick(6)) + (pick(10) == 0 ? "_LONGER_THAN_16" : "");
            pool.structt = types[pick(4)];
            pool.structst = states[pick(4)];
            pool.timestamp = "12612221" + std::to_string(10000000 + pick(89999999));
            pool.smfid = node.thrunode.substr(6, 4);
            for (int32_t& c : pool.counts) {
                // Any 32-bit pattern, negative ones included (unsigned arithmetic wraps, as the column does).
                c = static_cast<int32_t>(static_cast<uint32_t>(random()) - (pick(4) == 0 ? 0x40000000u : 0u));
            }
            script.pool(node.thrunode, pool);
            ConnValues conn;
            conn.origin = pool.origin;
            conn.idname = group;
            conn.dsgroupn = group;
            conn.structn = pool.structn;
            conn.sysid = "SYS" + std::to_string(1 + pick(5));
            conn.constat = states[pick(4)];
            conn.timestamp = pool.timestamp;
            conn.jobname = pick(5) == 0 ? "" : "JOB" + std::to_string(pick(1000));
            script.conn(node.thrunode, conn);
        }
    }
}

inline void nodeList(GroupScript& script, const std::vector<MemberNode>& nodes) {
    for (const MemberNode& node : nodes) script.node(node.thrunode, node.origin);
}

// The hub of a remote group: agents started on the members' databases, and a server whose group
// database names their endpoints, routed to them.
class RemoteGroup {
public:
    // `lying`: for each node, empty for a real agent, or the mode of a lying one (lying_member.cpp); a
    // liar that `stalls` relays a real agent of its own.
    RemoteGroup(const std::vector<MemberNode>& nodes, const GroupScript& memberRows, const std::string& name,
                std::vector<std::string> agentArgs = {}, vexremote::RouteOptions options = {},
                std::vector<std::string> lying = {}, const RemoteLink* link = nullptr, std::size_t guessWindow = 0)
        : dir_(name), nodes_(nodes), agentArgs_(std::move(agentArgs)), memberDb_(dir_.file("members.db")), link_(link) {
        std::string error;
        // Every agent is given the same file: each one serves its own node's rows of it, and nothing else.
        EXPECT_TRUE(writeDatabase(memberDb_, memberRows.schema(), memberRows.rows(), &error)) << error;
        GroupScript hub;
        nodeList(hub, nodes);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (i < lying.size() && !lying[i].empty()) {
                std::vector<std::string> liarArgs{lying[i]};
                if (lying[i] == "stalls") {
                    // It relays the first batch of a real agent of its node, on a port of its own.
                    relayed_.push_back(startAgent(i, "127.0.0.1:0"));
                    liarArgs.insert(liarArgs.end(), {"--relay", relayed_.back()->address()});
                }
                agents_.push_back(
                    std::make_unique<AgentProcess>(LYING_MEMBER, liarArgs, dir_, "liar" + std::to_string(i)));
            } else {
                agents_.push_back(
                    startAgent(i, std::string(link_ != nullptr ? RemoteLink::kMemberAddress : "127.0.0.1") + ":0"));
            }
            EXPECT_NE(agents_.back()->port(), 0) << agents_.back()->log();
            hub.statements("INSERT INTO MEMBER_ENDPOINT VALUES (" + quoteLiteral(nodes[i].thrunode) + ", " +
                           quoteLiteral(agents_.back()->address()) + ");");
        }
        sequential_ = hub.open(true, {.guessMemberStatements = false});
        server_ = hub.open(true, {.guessWindow = guessWindow});
        if (server_ == nullptr || sequential_ == nullptr) return;
        route_ = vexremote::GrpcMemberRoute::create(server_->memberEndpoints(&error), options, &error);
        EXPECT_NE(route_, nullptr) << error;
        server_->routeMembers(route_);
        sequential_->routeMembers(route_);
    }

    // Stops node i's agent and starts a real one on its port.
    void restart(std::size_t i) {
        const std::string address = agents_[i]->address();
        agents_[i]->process().stop();
        agents_[i] = startAgent(i, address);
        EXPECT_NE(agents_[i]->port(), 0) << agents_[i]->log();
    }

    // The hub's server, the active one unless a test activates the other: it guesses member statements
    // (with the window given), and its twin over the same route sends each at its turn.
    vexhost::DataServer& server() { return *server_; }
    vexhost::DataServer& sequential() { return *sequential_; }
    const std::string& memberDb() const { return memberDb_; }
    vexremote::GrpcMemberRoute& route() { return *route_; }
    AgentProcess& agent(std::size_t i) { return *agents_[i]; }
    const ScratchDir& dir() const { return dir_; }

private:
    std::unique_ptr<AgentProcess> startAgent(std::size_t i, const std::string& listen) {
        std::vector<std::string> args = {"--db", memberDb_, "--node", nodes_[i].thrunode, "--listen", listen};
        args.insert(args.end(), agentArgs_.begin(), agentArgs_.end());
        const std::string name = "agent" + std::to_string(i) + "-" + std::to_string(++starts_);
        if (link_ == nullptr) return std::make_unique<AgentProcess>(VEXMEMBER, args, dir_, name);
        // In the members' namespace, the test's own: a plaintext listener there is asked for by name.
        args.insert(args.begin(), {"netns", "exec", link_->memberNamespace(), VEXMEMBER});
        args.push_back("--plaintext");
        return std::make_unique<AgentProcess>("/usr/sbin/ip", args, dir_, name, RemoteLink::kMemberAddress);
    }

    ScratchDir dir_;
    std::vector<MemberNode> nodes_;
    std::vector<std::string> agentArgs_;
    std::string memberDb_;
    const RemoteLink* link_ = nullptr;
    int starts_ = 0;
    std::vector<std::unique_ptr<AgentProcess>> agents_;
    std::vector<std::unique_ptr<AgentProcess>> relayed_;  // the real agents behind liars that stall
    std::unique_ptr<vexhost::DataServer> sequential_;
    std::unique_ptr<vexhost::DataServer> server_;
    std::shared_ptr<vexremote::GrpcMemberRoute> route_;
};

}  // namespace vextest

#endif  // VEX_TESTS_SUPPORT_REMOTE_GROUP_H
