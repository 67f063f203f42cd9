// vexexporter as the hub of agents in their own processes: its metrics those of the same group loaded
// whole, a killed agent's node not up while the others stay right, mutual TLS towards the agents, and
// TLS files that do not load as one line and exit 3.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "support/exporter_process.h"
#include "support/remote_group.h"
#include "support/test_certificates.h"
#include "support/tool_run.h"

namespace vextest {
namespace {

using Samples = std::map<std::string, double>;

// The series that say what the group holds: everything but the times a scrape took, the agents' health
// (a remote group's own) and the exporter's counters, which `keepCounters` keeps.
Samples groupSeries(const Samples& all, bool keepCounters) {
    static const std::set<std::string> kDropped = {"vex_member_duration_seconds", "vex_scrape_duration_seconds",
                                                   "vex_member_agent_healthy"};
    Samples out;
    for (const auto& [series, value] : all) {
        const std::string family = series.substr(0, series.find('{'));
        if (kDropped.contains(family)) continue;
        if (!keepCounters && (family.starts_with("vex_scrape") || family.ends_with("_total"))) continue;
        out[series] = value;
    }
    return out;
}

std::string up(const std::string& table, const std::string& node) {
    return "{table=\"" + table + "\",node=\"" + node + "\"}";
}

std::string healthOf(const MemberNode& node, const std::string& address) {
    return "vex_member_agent_healthy{node=\"" + node.thrunode + "\",address=\"" + address + "\"}";
}

// One scrape: the status and the samples.
std::pair<int, Samples> scrape(const ExporterProcess& exporter, std::string* body = nullptr) {
    httplib::Client client("127.0.0.1", exporter.port());
    client.set_read_timeout(std::chrono::seconds(20));
    auto response = client.Get("/metrics");
    if (!response) return {-1, {}};
    if (body != nullptr) *body = response->body;
    return {response->status, samplesOf(response->body)};
}

// Two agents and one node of the hub's own database: the agents' rows in their file, the local node's
// in the hub's; the same rows in one database for the local answer, and again with the second agent's
// node offline, for the answer once that agent is gone.
class ExporterRemote : public ::testing::Test {
protected:
    void SetUp() override {
        GroupScript agentRows;
        nodeList(agentRows, nodes_);
        memberRowsFor(agentRows, {nodes_[0], nodes_[1]}, 51, 8);
        std::string error;
        ASSERT_TRUE(writeDatabase(dir_.file("agents.db"), agentRows.schema(), agentRows.rows(), &error)) << error;
        for (std::size_t i = 0; i < 2; ++i) {
            std::vector<std::string> args = {"--db", dir_.file("agents.db"), "--node", nodes_[i].thrunode};
            args.insert(args.end(), agentArgs_.begin(), agentArgs_.end());
            agents_.push_back(std::make_unique<AgentProcess>(VEXMEMBER, args, dir_, "agent" + std::to_string(i)));
            ASSERT_NE(agents_.back()->port(), 0) << agents_.back()->log();
        }
        GroupScript localRows;
        memberRowsFor(localRows, {nodes_[2]}, 52, 8);
        GroupScript memberRows;
        memberRowsFor(memberRows, {nodes_[0], nodes_[1]}, 51, 8);

        GroupScript hub;
        nodeList(hub, nodes_);
        hub.statements(localRows.rows());
        for (std::size_t i = 0; i < 2; ++i) {
            hub.statements("INSERT INTO MEMBER_ENDPOINT VALUES (" + quoteLiteral(nodes_[i].thrunode) + ", " +
                           quoteLiteral(agents_[i]->address()) + ");");
        }
        ASSERT_TRUE(writeDatabase(dir_.file("hub.db"), hub.schema(), hub.rows(), &error)) << error;

        GroupScript whole;
        nodeList(whole, nodes_);
        whole.statements(memberRows.rows()).statements(localRows.rows());
        ASSERT_TRUE(writeDatabase(dir_.file("whole.db"), whole.schema(), whole.rows(), &error)) << error;
        GroupScript withoutSecond;
        withoutSecond.node(nodes_[0].thrunode, nodes_[0].origin)
            .node(nodes_[1].thrunode, nodes_[1].origin, "V", "N")
            .node(nodes_[2].thrunode, nodes_[2].origin)
            .statements(memberRows.rows())
            .statements(localRows.rows());
        ASSERT_TRUE(writeDatabase(dir_.file("without.db"), withoutSecond.schema(), withoutSecond.rows(), &error))
            << error;
    }

    ScratchDir dir_{"exporter"};
    std::vector<MemberNode> nodes_ = memberNodes(3);
    std::vector<std::string> agentArgs_;  // the agents' options beyond their database and node
    std::vector<std::unique_ptr<AgentProcess>> agents_;
};

TEST_F(ExporterRemote, ScrapesTheAgentsAsTheLocalGroupAndOutlivesOneThatIsKilled) {
    ExporterProcess local(VEXEXPORTER, {"--db", dir_.file("whole.db")}, dir_.file("local.err"));
    ExporterProcess remote(VEXEXPORTER, {"--db", dir_.file("hub.db")}, dir_.file("remote.err"));
    ASSERT_TRUE(local.started()) << local.err();
    ASSERT_TRUE(remote.started()) << remote.err();

    std::string body;
    auto [localStatus, localSamples] = scrape(local);
    auto [remoteStatus, remoteSamples] = scrape(remote, &body);
    ASSERT_EQ(localStatus, 200);
    ASSERT_EQ(remoteStatus, 200);
    // Not a vacuous match: every member answered with rows, the agents' among them.
    for (const MemberNode& node : nodes_) {
        for (const char* table : {"VEXGBPPL", "VEXGBPCL"}) {
            EXPECT_EQ(remoteSamples["vex_member_up" + up(table, node.thrunode)], 1) << node.thrunode << table;
            EXPECT_GT(remoteSamples["vex_member_rows" + up(table, node.thrunode)], 0) << node.thrunode << table;
        }
    }
    EXPECT_EQ(groupSeries(remoteSamples, true), groupSeries(localSamples, true));
    // The agents' health, one series each; the hub's own node has none.
    EXPECT_EQ(remoteSamples[healthOf(nodes_[0], agents_[0]->address())], 1);
    EXPECT_EQ(remoteSamples[healthOf(nodes_[1], agents_[1]->address())], 1);
    EXPECT_EQ(body.find("vex_member_agent_healthy{node=\"" + nodes_[2].thrunode), std::string::npos);
    EXPECT_EQ(localSamples.count(healthOf(nodes_[0], agents_[0]->address())), 0u);
    {
        std::ofstream out(dir_.file("metrics.txt"));
        out << body;
    }
    ToolRun promtool = runProgram("/bin/sh", {"-c", "promtool check metrics < " + dir_.file("metrics.txt") + " 2>&1"});
    EXPECT_EQ(promtool.status, 0) << promtool.out;
    EXPECT_EQ(promtool.out, "");

    // The second agent dies.  A scrape while its last health answer stands asks it, and its failed call
    // fails its table's part, counted as a failure; either way its node is not up.
    agents_[1]->process().signal(SIGKILL);
    ASSERT_TRUE(agents_[1]->process().waitFor(std::chrono::seconds(5)));
    auto [soonStatus, soon] = scrape(remote);
    ASSERT_EQ(soonStatus, 200);
    for (const char* table : {"VEXGBPPL", "VEXGBPCL"}) {
        ASSERT_EQ(soon.count("vex_member_up" + up(table, nodes_[1].thrunode)), 1u) << table;
        EXPECT_EQ(soon["vex_member_up" + up(table, nodes_[1].thrunode)], 0) << table;
    }
    const bool soonFailed =
        soon["vex_scrape_success{table=\"VEXGBPPL\"}"] == 0 || soon["vex_scrape_success{table=\"VEXGBPCL\"}"] == 0;
    EXPECT_EQ(soon["vex_scrape_failures_total"], soonFailed ? 1 : 0);
    std::printf("after the kill, the next scrape %s\n",
                soonFailed ? "asked the agent, and its table's part failed" : "found the node offline");

    // Past that answer's second, the health check finds the agent gone: the node list shows its node
    // offline, and the scrape is that of the group with the node offline.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    auto [laterStatus, later] = scrape(remote);
    ASSERT_EQ(laterStatus, 200);
    EXPECT_EQ(later[healthOf(nodes_[1], agents_[1]->address())], 0);
    EXPECT_EQ(later[healthOf(nodes_[0], agents_[0]->address())], 1);
    EXPECT_EQ(later["vex_scrape_success{table=\"VEXGBPPL\"}"], 1);
    EXPECT_EQ(later["vex_scrape_success{table=\"VEXGBPCL\"}"], 1);
    EXPECT_EQ(later["vex_scrape_failures_total"], soon["vex_scrape_failures_total"]);
    ExporterProcess without(VEXEXPORTER, {"--db", dir_.file("without.db")}, dir_.file("without.err"));
    ASSERT_TRUE(without.started()) << without.err();
    auto [withoutStatus, withoutSamples] = scrape(without);
    ASSERT_EQ(withoutStatus, 200);
    EXPECT_EQ(withoutSamples["vex_member_up" + up("VEXGBPPL", nodes_[1].thrunode)], 0);
    EXPECT_EQ(groupSeries(later, false), groupSeries(withoutSamples, false));

    EXPECT_EQ(remote.stop(), std::optional<int>(0)) << remote.err();
    EXPECT_EQ(local.stop(), std::optional<int>(0)) << local.err();
    EXPECT_EQ(without.stop(), std::optional<int>(0)) << without.err();
}

// A hub whose first member asked (the plug-ins ask the node list from its end, the last node) or another
// is answered by an agent that holds every call open until the hub gives it up; the other members'
// rows in the hub's own database.  The scrape's slowness is the test's own.
class ExporterRemoteDeadline : public ::testing::Test {
protected:
    // `members` nodes, the one at `held` behind the holding agent: hub.db.
    void makeHub(int members, std::size_t held) {
        nodes_ = memberNodes(members);
        holder_ = std::make_unique<AgentProcess>(LYING_MEMBER, std::vector<std::string>{"holds"}, dir_, "held");
        ASSERT_NE(holder_->port(), 0) << holder_->log();
        std::vector<MemberNode> local = nodes_;
        local.erase(local.begin() + static_cast<std::ptrdiff_t>(held));
        GroupScript hub;
        nodeList(hub, nodes_);
        memberRowsFor(hub, local, 53, 8);
        hub.statements("INSERT INTO MEMBER_ENDPOINT VALUES (" + quoteLiteral(nodes_[held].thrunode) + ", " +
                       quoteLiteral(holder_->address()) + ");");
        std::string error;
        ASSERT_TRUE(writeDatabase(dir_.file("hub.db"), hub.schema(), hub.rows(), &error)) << error;
    }

    ScratchDir dir_{"deadline"};
    std::vector<MemberNode> nodes_;
    std::unique_ptr<AgentProcess> holder_;
};

// A scrape that runs past its deadline stops there: its tables count as failed, and the exporter goes
// on serving.
TEST_F(ExporterRemoteDeadline, AScrapePastItsDeadlineFailsItsTables) {
    ASSERT_NO_FATAL_FAILURE(makeHub(2, 0));
    ExporterProcess exporter(VEXEXPORTER, {"--db", dir_.file("hub.db"), "--scrape-timeout", "0.2"}, dir_.file("err"));
    ASSERT_TRUE(exporter.started()) << exporter.err();
    for (int round = 1; round <= 2; ++round) {
        std::string body;
        auto [status, samples] = scrape(exporter, &body);
        ASSERT_EQ(status, 200) << "scrape " << round;
        EXPECT_EQ(samples["vex_scrape_success{table=\"VEXGBPPL\"}"], 0) << "scrape " << round;
        EXPECT_EQ(samples["vex_scrape_success{table=\"VEXGBPCL\"}"], 0) << "scrape " << round;
        EXPECT_EQ(samples["vex_scrape_failures_total"], round);
        EXPECT_EQ(samples["vex_member_up" + up("VEXGBPPL", nodes_[0].thrunode)], 0) << "scrape " << round;
        EXPECT_EQ(body.find("vex_gbp_reads{"), std::string::npos) << "scrape " << round;
        // Ended by its own deadline, not by the 10 s that a member statement has by default.
        EXPECT_LT(samples["vex_scrape_duration_seconds"], 5) << "scrape " << round;
    }
    EXPECT_EQ(exporter.stop(), std::optional<int>(0)) << exporter.err();
}

// The agent of the member asked first says nothing until the hub gives its call up at the scrape's
// deadline: the members after it are then not asked at all, their nodes not up, and the scrape ends
// there instead of reading every member after its deadline.
TEST_F(ExporterRemoteDeadline, AScrapeAsksNoMemberAfterItsDeadline) {
    ASSERT_NO_FATAL_FAILURE(makeHub(3, 2));
    ExporterProcess exporter(VEXEXPORTER, {"--db", dir_.file("hub.db"), "--scrape-timeout", "0.5"},
                             dir_.file("stalled.err"));
    ASSERT_TRUE(exporter.started()) << exporter.err();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        auto [status, samples] = scrape(exporter);
        ASSERT_EQ(status, 200);
        for (const char* table : {"VEXGBPPL", "VEXGBPCL"}) {
            EXPECT_EQ(samples["vex_scrape_success{table=\"" + std::string(table) + "\"}"], 0) << table;
            for (const MemberNode& node : nodes_) {
                ASSERT_EQ(samples.count("vex_member_up" + up(table, node.thrunode)), 1u) << node.thrunode << table;
                EXPECT_EQ(samples["vex_member_up" + up(table, node.thrunode)], 0) << node.thrunode << table;
                EXPECT_EQ(samples["vex_member_rows" + up(table, node.thrunode)], 0) << node.thrunode << table;
            }
        }
    }
    EXPECT_EQ(exporter.stop(), std::optional<int>(0)) << exporter.err();
}

// Targets are scraped in parallel, each by its own process: while one target's scrape is held by a
// member that never answers (until its deadline), another target answers, and a second probe of the
// held target shares its fan-out (both reach its process at once).  The hold is the test's own: the
// held scrape cannot end before its 4 s deadline.
TEST(ExporterRemoteTargets, AHeldTargetHoldsUpNoOther) {
    ScratchDir dir("targets_held");
    const std::vector<MemberNode> nodes = memberNodes(2);
    AgentProcess held(LYING_MEMBER, {"holds"}, dir, "held");
    ASSERT_NE(held.port(), 0) << held.log();
    GroupScript hub;
    nodeList(hub, nodes);
    memberRowsFor(hub, {nodes[1]}, 53, 8);
    hub.statements("INSERT INTO MEMBER_ENDPOINT VALUES (" + quoteLiteral(nodes[0].thrunode) + ", " +
                   quoteLiteral(held.address()) + ");");
    GroupScript local;
    nodeList(local, nodes);
    memberRowsFor(local, nodes, 54, 8);
    std::string error;
    ASSERT_TRUE(writeDatabase(dir.file("hub.db"), hub.schema(), hub.rows(), &error)) << error;
    ASSERT_TRUE(writeDatabase(dir.file("local.db"), local.schema(), local.rows(), &error)) << error;
    {
        std::ofstream targets(dir.file("targets.yml"));
        targets << "targets:\n  held: hub.db\n  quick: local.db\n";
    }
    ExporterProcess exporter(VEXEXPORTER, {"--targets", dir.file("targets.yml"), "--scrape-timeout", "4"},
                             dir.file("err"));
    ASSERT_TRUE(exporter.started()) << exporter.err();
    std::atomic<int> heldDone{0};
    auto heldProbe = [&] {
        httplib::Client client("127.0.0.1", exporter.port());
        client.set_read_timeout(std::chrono::seconds(30));
        auto response = client.Get("/probe?target=held");
        ++heldDone;
        EXPECT_TRUE(response && response->status == 200);
        if (response) {
            EXPECT_NE(response->body.find("vex_scrape_success{table=\"VEXGBPPL\"} 0\n"), std::string::npos);
            Samples samples = samplesOf(response->body);
            EXPECT_EQ(samples["vex_scrapes_total"], 2) << response->body;
            EXPECT_EQ(samples["vex_scrape_fanouts_total"], 1) << response->body;
        }
    };
    std::thread heldScrape(heldProbe);
    std::thread heldAgain(heldProbe);
    httplib::Client client("127.0.0.1", exporter.port());
    client.set_read_timeout(std::chrono::seconds(30));
    auto quick = client.Get("/probe?target=quick");
    const bool heldStillRunning = heldDone.load() == 0;
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->status, 200);
    EXPECT_NE(quick->body.find("vex_scrape_success{table=\"VEXGBPPL\"} 1\n"), std::string::npos) << quick->body;
    EXPECT_TRUE(heldStillRunning);
    heldScrape.join();
    heldAgain.join();
    EXPECT_EQ(exporter.stop(std::chrono::milliseconds(20000)), std::optional<int>(0)) << exporter.err();
}

// The agents' TLS options are vexquery's; files that do not make credentials stop the exporter before
// it listens, with one line and exit 3.
TEST_F(ExporterRemote, TlsFilesThatDoNotLoadAreOneLineAndExitThree) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const std::string missing = dir_.file("missing.pem");
    const Case cases[] = {
        {{"--member-cert", missing}, "vexexporter: mutual TLS needs a certificate, its key and an authority\n"},
        {{"--member-cert", missing, "--member-key", missing, "--member-ca", missing},
         "vexexporter: cannot read " + missing + "\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--db", dir_.file("hub.db"), "--web.listen-address", "127.0.0.1:0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // An exporter that serves after all is stopped when the wait ends, and fails the case.
        ChildProcess exporter(VEXEXPORTER, args, dir_.file("tls.err"));
        EXPECT_TRUE(exporter.waitFor(std::chrono::seconds(10))) << c.line;
        EXPECT_EQ(exporter.stop(), 3) << c.line;
        EXPECT_EQ(vextools::readFile(dir_.file("tls.err")).value_or(""), c.line);
    }
}

// Agents that take only hubs with a certificate of their authority: the exporter given one scrapes
// them, one given a certificate of another authority finds them unhealthy and their nodes not up.
class ExporterRemoteTls : public ExporterRemote {
protected:
    void SetUp() override {
        ASSERT_TRUE(makeAuthority(certs_, "ca", {"agent", "hub"})) << "openssl could not make the certificates";
        ASSERT_TRUE(makeAuthority(certs_, "otherca", {"roguehub"}));
        agentArgs_ = {"--tls-cert", certs_.file("agent.pem"), "--tls-key", certs_.file("agent.key"),
                      "--tls-ca",   certs_.file("ca.pem")};
        ExporterRemote::SetUp();
    }
    std::vector<std::string> hubArgs(const std::string& leaf) const {
        return {"--db",         dir_.file("hub.db"),        "--member-cert", certs_.file(leaf + ".pem"),
                "--member-key", certs_.file(leaf + ".key"), "--member-ca",   certs_.file("ca.pem")};
    }

    ScratchDir certs_{"exportercerts"};
};

TEST_F(ExporterRemoteTls, TheHubsCertificateServesTheScrapeAndAnotherIsRefused) {
    ExporterProcess local(VEXEXPORTER, {"--db", dir_.file("whole.db")}, dir_.file("local.err"));
    ExporterProcess hub(VEXEXPORTER, hubArgs("hub"), dir_.file("hub.err"));
    ExporterProcess rogue(VEXEXPORTER, hubArgs("roguehub"), dir_.file("rogue.err"));
    ASSERT_TRUE(local.started()) << local.err();
    ASSERT_TRUE(hub.started()) << hub.err();
    ASSERT_TRUE(rogue.started()) << rogue.err();
    auto [localStatus, localSamples] = scrape(local);
    auto [hubStatus, hubSamples] = scrape(hub);
    auto [rogueStatus, rogueSamples] = scrape(rogue);
    ASSERT_EQ(localStatus, 200);
    ASSERT_EQ(hubStatus, 200);
    ASSERT_EQ(rogueStatus, 200);
    EXPECT_EQ(groupSeries(hubSamples, true), groupSeries(localSamples, true));
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(hubSamples[healthOf(nodes_[i], agents_[i]->address())], 1) << i;
        EXPECT_GT(hubSamples["vex_member_rows" + up("VEXGBPPL", nodes_[i].thrunode)], 0) << i;
        ASSERT_EQ(rogueSamples.count(healthOf(nodes_[i], agents_[i]->address())), 1u) << i;
        EXPECT_EQ(rogueSamples[healthOf(nodes_[i], agents_[i]->address())], 0) << i;
        EXPECT_EQ(rogueSamples["vex_member_up" + up("VEXGBPPL", nodes_[i].thrunode)], 0) << i;
    }
    EXPECT_EQ(rogueSamples["vex_member_up" + up("VEXGBPPL", nodes_[2].thrunode)], 1);
    EXPECT_EQ(hub.stop(), std::optional<int>(0)) << hub.err();
    EXPECT_EQ(rogue.stop(), std::optional<int>(0)) << rogue.err();
    EXPECT_EQ(local.stop(), std::optional<int>(0)) << local.err();
}

}  // namespace
}  // namespace vextest
