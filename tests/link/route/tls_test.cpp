// Mutual TLS between the hub and an agent, with certificates that openssl makes for the test: the
// right pair serves the pass, a hub whose certificate another authority signed is refused by the
// agent, and an agent whose certificate another authority signed is refused by the hub.
#include <gtest/gtest.h>

#include "host/dataserver/data_server_testing.h"
#include "host/dataserver/statement_watch.h"
#include "support/loaded_tables.h"
#include "support/remote_group.h"
#include "support/test_certificates.h"

namespace vextest {
namespace {

class MemberTlsTest : public LoadedTablesTest {
protected:
    void SetUp() override {
        LoadedTablesTest::SetUp();
        ASSERT_TRUE(makeAuthority(certs_, "ca", {"agent", "hub"})) << "openssl could not make the certificates";
        ASSERT_TRUE(makeAuthority(certs_, "otherca", {"rogueagent", "roguehub"}));
        nodeList(script_, nodes_);
        memberRowsFor(script_, nodes_, 21, 8);
    }
    std::vector<std::string> agentTls(const std::string& leaf) const {
        return {"--tls-cert", certs_.file(leaf + ".pem"), "--tls-key", certs_.file(leaf + ".key"),
                "--tls-ca",   certs_.file("ca.pem")};
    }
    vexremote::RouteOptions hubTls(const std::string& leaf) const {
        vexremote::RouteOptions options;
        options.tls = {certs_.file(leaf + ".pem"), certs_.file(leaf + ".key"), certs_.file("ca.pem")};
        options.healthTtl = std::chrono::milliseconds(0);
        return options;
    }
    // One statement straight through the route: its status and reason.
    static std::pair<int32_t, std::string> ask(RemoteGroup& group, const MemberNode& node) {
        std::vector<vexhost::ColumnValue> row;
        std::string error;
        auto stream = group.route().start(node.thrunode, "SELECT STRUCTN FROM VEX.LGB_POOL AT('" + node.thrunode + "')",
                                          std::chrono::seconds(2));
        int32_t status = stream->next(&row, &error);
        return {status, error};
    }

    ScratchDir certs_{"certs"};
    std::vector<MemberNode> nodes_ = memberNodes(2);
    GroupScript script_;
};

TEST_F(MemberTlsTest, TheRightCertificatesServeThePass) {
    vexhost::QueryResult expected;
    {
        auto local = script_.open(false);
        expected = query(kConnTraits);
    }
    RemoteGroup group(nodes_, script_, "tls", agentTls("agent"), hubTls("hub"));
    vexhost::StatementWatch watch;
    EXPECT_EQ(query(kConnTraits).rows, expected.rows);
    EXPECT_TRUE(watch.failures().empty());
    EXPECT_EQ(group.route().remoteHealth().at(0).health, "SERVING");
}

TEST_F(MemberTlsTest, EachSideRefusesACertificateOfAnotherAuthority) {
    struct Case {
        const char* title;
        const char* agentLeaf;
        const char* hubLeaf;
    };
    const Case cases[] = {{"a hub the agent does not trust", "agent", "roguehub"},
                          {"an agent the hub does not trust", "rogueagent", "hub"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        RemoteGroup group(nodes_, script_, "tlsrefused", agentTls(c.agentLeaf), hubTls(c.hubLeaf));
        auto [status, reason] = ask(group, nodes_[0]);
        EXPECT_EQ(status, vexhost::kHostSqlError);
        EXPECT_NE(reason.find("UNAVAILABLE"), std::string::npos) << reason;
        EXPECT_FALSE(group.route().online(nodes_[0].thrunode));
        std::printf("%s: %s\n", c.title, reason.c_str());
        // The node list shows neither member online, so the pass asks nobody and fails nothing.
        vexhost::StatementWatch watch;
        vexhost::QueryResult pass = query(kConnTraits);
        EXPECT_TRUE(pass.rows.empty());
        EXPECT_TRUE(watch.failures().empty());
    }
}

// The agent's own certificate, signed by the same authority, does not pass for a hub's: one for server
// authentication only fails the handshake, and one without extended key usage (which TLS takes for
// any use) is refused by the agent, unless the agent is told its name.
TEST_F(MemberTlsTest, OnlyAClientCertificateOrTheNamedOnePassesForAHub) {
    ASSERT_TRUE(makeAuthority(certs_, "ca", {"agent", "hub", "plain"}));
    struct Case {
        const char* title;
        const char* agentLeaf;
        const char* hubLeaf;
        std::vector<std::string> agentExtra;
        const char* refusal;  // in the reason of the refusal; null: served
    };
    const Case cases[] = {
        {"the agent's certificate as the hub's", "agent", "agent", {}, "UNAVAILABLE"},
        {"an agent certificate without usage as the hub's", "plain", "plain", {}, "PERMISSION_DENIED"},
        {"the same, named by --tls-client-name", "plain", "plain", {"--tls-client-name", "plain"}, nullptr},
        {"a client certificate of another name than the one named",
         "agent",
         "hub",
         {"--tls-client-name", "plain"},
         "PERMISSION_DENIED"},
        {"a client certificate", "agent", "hub", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<std::string> args = agentTls(c.agentLeaf);
        args.insert(args.end(), c.agentExtra.begin(), c.agentExtra.end());
        RemoteGroup group(nodes_, script_, "tlsusage", args, hubTls(c.hubLeaf));
        auto [status, reason] = ask(group, nodes_[0]);
        if (c.refusal == nullptr) {
            EXPECT_EQ(status, vexhost::kHostOk) << reason;
        } else {
            EXPECT_EQ(status, vexhost::kHostSqlError);
            EXPECT_NE(reason.find(c.refusal), std::string::npos) << reason;
        }
    }
}

TEST_F(MemberTlsTest, APlaintextHubIsRefusedByATlsAgent) {
    vexremote::RouteOptions plain;
    plain.healthTtl = std::chrono::milliseconds(0);
    RemoteGroup group(nodes_, script_, "tlsplain", agentTls("agent"), plain);
    auto [status, reason] = ask(group, nodes_[0]);
    EXPECT_EQ(status, vexhost::kHostSqlError);
    EXPECT_NE(reason.find("UNAVAILABLE"), std::string::npos) << reason;
}

}  // namespace
}  // namespace vextest
