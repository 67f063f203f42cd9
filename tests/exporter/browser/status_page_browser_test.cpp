// The status page as a person sees it, in a real browser (chromium, driven by status_page_check.js over
// loopback): a group of two member agents and a node of the hub's own, its members shown up, one agent
// stopped and its node shown down within one refresh, the chart drawn, nothing in the console, and a
// screenshot kept; and with --targets (status_page_targets_check.js), the list of targets and a
// target's page reached by its link.
//
// The test and the script speak over the script's standard streams, a line each way: the script says
// "up" once the page shows every member up, the test stops the agent and says "stopped", and the
// script says "ok" or "failed: WHY" at its end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/agent_process.h"
#include "support/exporter_process.h"
#include "support/group_fixture.h"
#include "support/remote_group.h"

namespace vextest {
namespace {

// The browser's script as a child, its standard input and output ours, its standard error a file.
class BrowserScript {
public:
    explicit BrowserScript(const std::vector<std::string>& args, const std::string& errPath) {
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        int toChild[2] = {-1, -1};
        int fromChild[2] = {-1, -1};
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = fork();
        if (pid_ == 0) {
            // The script, and the browser it starts in its own process group, go with the test.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            dup2(err, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        if (err >= 0) close(err);
        in_ = toChild[1];
        out_ = fromChild[0];
    }
    ~BrowserScript() {
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    BrowserScript(const BrowserScript&) = delete;
    BrowserScript& operator=(const BrowserScript&) = delete;

    // The script's next line, waited for at most `bound`; empty when none comes (it ended, or the bound).
    std::string readLine(std::chrono::milliseconds bound) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (true) {
            const std::size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd ready{out_, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[512];
            const ssize_t got = read(out_, chunk, sizeof chunk);
            if (got <= 0) return {};
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }
    bool say(const std::string& line) {
        const std::string text = line + "\n";
        return write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // Its exit status, waited for at most `bound` (then killed: -1).
    int wait(std::chrono::milliseconds bound) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// Each node's rows: three structures, one healthy, one whose hit ratio is low, one lower still with a
// connection that failed, so that the page has something to point at.
void statusRows(GroupScript& script, const MemberNode& node) {
    struct Shown {
        const char* group;
        const char* structure;
        int hitPercent;
        int xiPerMinute;
        const char* connection;
    };
    const Shown shown[] = {{"DSNA", "DSNA_GBP0", 96, 120, "ACTIVE"},
                           {"DSNA", "DSNA_GBP1", 74, 600, "ACTIVE"},
                           {"DSNB", "DSNB_GBP0", 41, 30, "FAILPERS"}};
    for (const Shown& s : shown) {
        PoolValues pool;
        pool.origin = node.origin;
        pool.dsgroup = s.group;
        pool.idname = s.group;
        pool.structn = s.structure;
        pool.smfid = node.thrunode.substr(6, 4);
        pool.counts = {10000, s.hitPercent * 100, s.hitPercent, 500, s.xiPerMinute, 2000, 1000, 4096, 3};
        script.pool(node.thrunode, pool);
        ConnValues conn;
        conn.origin = node.origin;
        conn.idname = s.group;
        conn.dsgroupn = s.group;
        conn.structn = s.structure;
        conn.sysid = node.thrunode.substr(6, 4);
        conn.constat = s.connection;
        script.conn(node.thrunode, conn);
    }
}

TEST(StatusPageBrowser, MembersUpThenOneDownWithinARefreshAndTheChartDraws) {
    ScratchDir dir("status-page");
    const std::vector<MemberNode> nodes = memberNodes(3);
    GroupScript agentRows;
    nodeList(agentRows, nodes);
    statusRows(agentRows, nodes[0]);
    statusRows(agentRows, nodes[1]);
    std::string error;
    ASSERT_TRUE(writeDatabase(dir.file("agents.db"), agentRows.schema(), agentRows.rows(), &error)) << error;
    std::vector<std::unique_ptr<AgentProcess>> agents;
    for (std::size_t i = 0; i < 2; ++i) {
        agents.push_back(std::make_unique<AgentProcess>(
            VEXMEMBER, std::vector<std::string>{"--db", dir.file("agents.db"), "--node", nodes[i].thrunode}, dir,
            "agent" + std::to_string(i)));
        ASSERT_NE(agents.back()->port(), 0) << agents.back()->log();
    }
    GroupScript hub;
    nodeList(hub, nodes);
    statusRows(hub, nodes[2]);
    for (std::size_t i = 0; i < 2; ++i) {
        hub.statements("INSERT INTO MEMBER_ENDPOINT VALUES (" + quoteLiteral(nodes[i].thrunode) + ", " +
                       quoteLiteral(agents[i]->address()) + ");");
    }
    ASSERT_TRUE(writeDatabase(dir.file("hub.db"), hub.schema(), hub.rows(), &error)) << error;

    ExporterProcess exporter(VEXEXPORTER, {"--db", dir.file("hub.db")}, dir.file("exporter.err"));
    ASSERT_TRUE(exporter.started()) << exporter.err();

    std::filesystem::create_directories(VEX_ARTEFACTS_DIR);
    const std::string screenshot = std::string(VEX_ARTEFACTS_DIR) + "/status-page.png";
    std::filesystem::remove(screenshot);
    const std::string url = "http://127.0.0.1:" + std::to_string(exporter.port()) + "/?refresh=1";
    const std::string stopped = nodes[1].thrunode;
    BrowserScript script({VEX_NODE, VEX_BROWSER_SCRIPT, VEX_PLAYWRIGHT, VEX_CHROMIUM, url, screenshot, stopped},
                         dir.file("script.err"));
    const auto scriptLog = [&] { return vextools::readFile(dir.file("script.err")).value_or(""); };

    ASSERT_EQ(script.readLine(std::chrono::seconds(60)), "up") << scriptLog() << exporter.err();
    agents[1]->process().stop();
    ASSERT_TRUE(script.say("stopped"));
    EXPECT_EQ(script.readLine(std::chrono::seconds(60)), "ok") << scriptLog() << exporter.err();
    EXPECT_EQ(script.wait(std::chrono::seconds(20)), 0) << scriptLog();
    EXPECT_TRUE(std::filesystem::exists(screenshot));
    EXPECT_GT(std::filesystem::file_size(screenshot), 10000u);
    std::printf("%sscreenshot of the status page: %s\n", scriptLog().c_str(), screenshot.c_str());
    EXPECT_EQ(exporter.stop(), std::optional<int>(0)) << exporter.err();
}

// With --targets, the page at / lists them, and a target's link opens its own page.
TEST(StatusPageBrowser, TheTargetsListLinksToEachTargetsPage) {
    ScratchDir dir("status-targets");
    for (const char* name : {"plexa", "plexb"}) {
        std::filesystem::copy_file(VEX_DEMO_DB, dir.file(std::string(name) + ".db"));
    }
    {
        std::ofstream targets(dir.file("targets.yml"));
        targets << "targets:\n  plexa: plexa.db\n  plexb: plexb.db\n";
    }
    ExporterProcess exporter(VEXEXPORTER, {"--targets", dir.file("targets.yml")}, dir.file("exporter.err"));
    ASSERT_TRUE(exporter.started()) << exporter.err();
    const std::string url = "http://127.0.0.1:" + std::to_string(exporter.port()) + "/";
    BrowserScript script({VEX_NODE, VEX_TARGETS_SCRIPT, VEX_PLAYWRIGHT, VEX_CHROMIUM, url, "plexa", "plexb"},
                         dir.file("script.err"));
    EXPECT_EQ(script.readLine(std::chrono::seconds(60)), "ok")
        << vextools::readFile(dir.file("script.err")).value_or("") << exporter.err();
    EXPECT_EQ(script.wait(std::chrono::seconds(20)), 0);
    EXPECT_EQ(exporter.stop(), std::optional<int>(0)) << exporter.err();
}

}  // namespace
}  // namespace vextest
