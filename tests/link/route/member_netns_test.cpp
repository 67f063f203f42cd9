// Members behind a real link: agents in a network namespace of the test's own, the hub in another,
// joined by vde_switch and wirefilter with delay, jitter and loss; partitions made with nftables.
// Each test runs its body in a child process that joins the hub's namespace before anything of gRPC
// starts in it, bounded in time; where the machine cannot make namespaces, the tests skip and say why.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <thread>

#include "host/dataserver/data_server_testing.h"
#include "host/dataserver/statement_watch.h"
#include "support/loaded_tables.h"
#include "support/remote_group.h"

namespace vextest {
namespace {

class MemberNetnsTest : public LoadedTablesTest {
protected:
    // Runs `body` in a child in the hub's namespace of `link`; its failures are the test's.
    void inHub(const RemoteLink& link, const std::function<void()>& body) {
        std::fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
            std::string error;
            if (!link.enterHub(&error)) {
                std::printf("%s\n", error.c_str());
                _exit(2);
            }
            body();
            std::fflush(stdout);
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = -1;
        for (int i = 0; i < 1200; ++i) {  // at most two minutes
            if (waitpid(child, &status, WNOHANG) == child) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (i == 1199) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                ADD_FAILURE() << "the hub's side did not end in two minutes";
            }
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the hub's side failed (status " << status << ")";
    }

    vexhost::QueryResult localPass(const GroupScript& script, const TableTraits& table) {
        auto server = script.open(false);
        return query(table);
    }
};

TEST_F(MemberNetnsTest, DelayJitterAndLossLeaveThePassWhole) {
    RemoteLink link("3+2", 0, 3);
    if (!link.up()) GTEST_SKIP() << "no namespaces here: " << link.why();
    const std::vector<MemberNode> nodes = memberNodes(4);
    GroupScript script;
    nodeList(script, nodes);
    memberRowsFor(script, nodes, 51, 40);
    const vexhost::QueryResult pool = localPass(script, kPoolTraits);
    const vexhost::QueryResult conn = localPass(script, kConnTraits);
    inHub(link, [&] {
        // A lost SYN is sent again after a second: the health check waits for more than that, or a member
        // whose first packet was lost would be offline for the pass.
        vexremote::RouteOptions options;
        options.healthTimeout = std::chrono::milliseconds(3000);
        RemoteGroup group(nodes, script, "netns", {}, options, {}, &link);
        for (bool guess : {false, true}) {
            (guess ? group.server() : group.sequential()).activate();
            vexhost::StatementWatch watch;
            EXPECT_EQ(query(kPoolTraits).rows, pool.rows) << guess;
            EXPECT_EQ(query(kConnTraits).rows, conn.rows) << guess;
            EXPECT_TRUE(watch.failures().empty());
        }
    });
}

TEST_F(MemberNetnsTest, APartitionEndsTheStatementsAndTheNextPassAfterItIsWhole) {
    RemoteLink link("1", 1);
    if (!link.up()) GTEST_SKIP() << "no namespaces here: " << link.why();
    const std::vector<MemberNode> nodes = memberNodes(3);
    GroupScript script;
    nodeList(script, nodes);
    memberRowsFor(script, nodes, 52, 10);
    const vexhost::QueryResult whole = localPass(script, kPoolTraits);
    inHub(link, [&] {
        vexremote::RouteOptions options;
        options.healthTtl = std::chrono::milliseconds(0);
        options.healthTimeout = std::chrono::milliseconds(150);  // within the node list's own deadline
        RemoteGroup group(nodes, script, "partition", {}, options, {}, &link);
        group.server().activate();
        group.server().setStatementDeadline(std::chrono::milliseconds(500));
        EXPECT_EQ(query(kPoolTraits).rows, whole.rows);

        // Cut off once the first member statement is planned (the node list saw every agent healthy).
        vexhost::StatementWatch watch;
        bool cut = false;
        watch.onPlanned = [&](const std::string& node) {
            if (!node.empty() && !cut) cut = link.partition();
        };
        vexhost::QueryResult during = query(kPoolTraits);
        watch.onPlanned = nullptr;
        EXPECT_TRUE(cut);
        EXPECT_TRUE(during.rows.empty());
        ASSERT_EQ(watch.failures().size(), nodes.size());
        for (const vexhost::StatementFailure& f : watch.failures()) {
            EXPECT_NE(f.reason.find("DEADLINE_EXCEEDED"), std::string::npos) << f.reason;
        }
        std::printf("partitioned: %s\n", watch.failures()[0].reason.c_str());

        // While it lasts, the node list shows the members offline: nobody is asked.
        vexhost::StatementWatch quiet;
        EXPECT_TRUE(query(kPoolTraits).rows.empty());
        EXPECT_TRUE(quiet.failures().empty());

        EXPECT_TRUE(link.heal()) << link.why();
        for (int i = 0; i < 100 && !group.route().online(nodes[0].thrunode); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(query(kPoolTraits).rows, whole.rows);
    });
}

}  // namespace
}  // namespace vextest
