// vex_remote: a pass of each group table over 32 remote members, each an agent in its own process
// behind a link with a delay, against the embedded pass on the same rows.
//
// Usage: vex_remote [--rounds N] [--delays D1,D2,...]   (9 rounds, delays 1,5 ms unless told)
//
// For each delay it makes a link of that delay between two network namespaces (tests' remote_link.h; where
// the machine cannot, the agents listen on 127.0.0.1 and the delay printed is 0), starts the agents in
// the members' namespace, and in a child process that has joined the hub's namespace measures, in N
// interleaved rounds: the embedded pass (every member in the hub's database), the remote pass with
// the statements sent in turn, and with the guess on (member_guess.h); the round trip of one empty
// member statement; and the calls made one after the other per pass.  Every pass's rows are checked
// against the embedded pass's first.  The last lines, one per table and delay, are for scripts
// (medians, milliseconds):
//   remote TABLE 32 delay=Dms sequential=S guess=G embedded=E roundtrip=R
// Exit status 0, 1 when a check or the set-up failed, 2 for a bad command line.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/group_data.h"
#include "host/dataserver/data_server.h"
#include "host/dataserver/data_server_testing.h"
#include "host/dataserver/host_request.h"
#include "host/dataserver/plugin_loader.h"
#include "host/link/route/member_route_grpc.h"
#include "host/rastrc/rastrc.h"
#include "host/tools/hub/file_text.h"
#include "host/vtab/table_layouts.h"
#include "support/agent_process.h"
#include "support/remote_link.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMembers = 32;
constexpr int kStructures = 10;

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Table {
    vexbench::TableKind kind;
    const vexhost::TableLayout& layout;
    const char* hostTable;
};

// The agents of one group: one process per member, in the members' namespace when there is a link.
struct Agents {
    std::vector<std::unique_ptr<vextest::AgentProcess>> processes;
    std::vector<std::string> addresses;
};

Agents startAgents(const vexbench::GroupData& group, const std::string& db, const vextest::RemoteLink* link,
                   const vextest::ScratchDir& dir, const std::string& name) {
    Agents agents;
    for (std::size_t i = 0; i < group.thrunodes.size(); ++i) {
        const std::string host = link != nullptr ? vextest::RemoteLink::kMemberAddress : "127.0.0.1";
        std::vector<std::string> args = {"--db", db, "--node", group.thrunodes[i], "--listen", host + ":0"};
        std::string program = VEXMEMBER;
        if (link != nullptr) {
            args.insert(args.begin(), {"netns", "exec", link->memberNamespace(), VEXMEMBER});
            args.push_back("--plaintext");  // the members' namespace is the benchmark's own
            program = "/usr/sbin/ip";
        }
        agents.processes.push_back(
            std::make_unique<vextest::AgentProcess>(program, args, dir, name + std::to_string(i)));
        agents.addresses.push_back(host + ":" + std::to_string(agents.processes.back()->port()));
    }
    return agents;
}

std::string endpointRows(const vexbench::GroupData& group, const Agents& agents) {
    std::string rows;
    for (std::size_t i = 0; i < group.thrunodes.size(); ++i) {
        rows += "INSERT INTO MEMBER_ENDPOINT VALUES ('" + group.thrunodes[i] + "', '" + agents.addresses[i] + "');\n";
    }
    return rows;
}

// Measures both tables at one delay; its summary lines go to `summary`.  False when a check failed.
bool measure(int delayMs, const vextest::RemoteLink* link, int rounds, std::FILE* summary) {
    const std::string schema = vextools::readFile(VEX_SOURCE_DIR "/data/group_schema.sql").value_or("");
    const Table tables[] = {{vexbench::TableKind::kPool, vexhost::poolTableLayout(), "VEX.GBPOOL"},
                            {vexbench::TableKind::kConn, vexhost::connectionTableLayout(), "VEX.GBPCONN"}};
    vextest::ScratchDir dir("bench");
    for (const Table& table : tables) {
        const vexbench::GroupData group = vexbench::makeGroup(table.kind, {kMembers, kStructures});
        std::string error;
        const std::string db = dir.file(std::string(table.layout.table) + ".db");
        if (!vextest::writeDatabase(db, schema, group.script, &error, false)) {
            std::printf("cannot build the members' database: %s\n", error.c_str());
            return false;
        }
        Agents agents = startAgents(group, db, link, dir, table.layout.table);
        for (const auto& agent : agents.processes) {
            if (agent->port() == 0) {
                std::printf("an agent did not start: %s\n", agent->log().c_str());
                return false;
            }
        }
        auto plugin =
            vexhost::Plugin::load(std::string(VEX_PLUGIN_DIR) + "/" + table.layout.library, table.layout.table, &error);
        // The same hub twice: one sends each member statement at its turn, one guesses them.
        vexhost::Status opened;
        std::unique_ptr<vexhost::DataServer> embedded, sequential, hub;
        const std::string hubRows = group.script + endpointRows(group, agents);
        embedded = vexhost::DataServer::open({.schema = schema, .rows = group.script}, &opened);
        if (embedded != nullptr) {
            sequential =
                vexhost::DataServer::open({.schema = schema, .rows = hubRows, .guessMemberStatements = false}, &opened);
        }
        if (sequential != nullptr) hub = vexhost::DataServer::open({.schema = schema, .rows = hubRows}, &opened);
        if (!opened.ok()) error = opened.message();
        if (plugin == nullptr || embedded == nullptr || sequential == nullptr || hub == nullptr) {
            std::printf("set-up: %s\n", error.c_str());
            return false;
        }
        auto route = vexremote::GrpcMemberRoute::create(hub->memberEndpoints(&error), {}, &error);
        hub->routeMembers(route);
        sequential->routeMembers(route);

        auto pass = [&](vexhost::DataServer& server, std::vector<std::string>* rows) {
            server.activate();
            vexhost::HostRequest request(table.hostTable, {});
            Clock::time_point start = Clock::now();
            vexhost::QueryResult result = vexhost::runQuery(*plugin, request, table.layout.rowSize);
            double ms = msSince(start);
            *rows = std::move(result.rows);
            return ms;
        };
        std::vector<std::string> expected;
        std::vector<std::string> rows;
        pass(*embedded, &expected);
        pass(*sequential, &rows);  // the first: channels connect, health answers arrive
        bool same = rows == expected;
        std::vector<double> embeddedMs, sequentialMs, guessMs, roundTripMs;
        long long usedBefore = guessCounts(*hub).used;
        for (int r = 0; r < rounds && same; ++r) {
            embeddedMs.push_back(pass(*embedded, &rows));
            same = same && rows == expected;
            sequentialMs.push_back(pass(*sequential, &rows));
            same = same && rows == expected;
            guessMs.push_back(pass(*hub, &rows));
            same = same && rows == expected;
            // One empty member statement: a round trip of the link and of the call.
            std::vector<vexhost::ColumnValue> row;
            const std::string node = group.thrunodes[static_cast<std::size_t>(r) % group.thrunodes.size()];
            Clock::time_point start = Clock::now();
            auto stream = route->start(node, "SELECT STRUCTN FROM VEX.LGB_POOL AT('" + node + "') WHERE 1 = 0",
                                       std::chrono::seconds(5));
            int32_t status = stream->next(&row, &error);
            roundTripMs.push_back(msSince(start));
            same = same && status == vexhost::kHostNoMoreRows;
        }
        if (!same) {
            std::printf("%s: a remote pass did not give the embedded pass's rows\n", table.layout.table);
            return false;
        }
        const long long usedPerPass = rounds > 0 ? (guessCounts(*hub).used - usedBefore) / rounds : 0;
        const double s = median(sequentialMs), g = median(guessMs), e = median(embeddedMs), rt = median(roundTripMs);
        std::printf("%s: %d members, %zu rows a pass, link delay %d ms each way\n", table.layout.table, kMembers,
                    expected.size(), delayMs);
        std::printf("  embedded %.2f ms, sequential %.2f ms, guess %.2f ms, one call's round trip %.2f ms\n", e, s, g,
                    rt);
        std::printf(
            "  calls one after the other per pass: sequential %d, guess %lld (the first member's, then %lld "
            "at once); guess <= 3 round trips + 2 x embedded: %s\n",
            kMembers, kMembers - usedPerPass + (usedPerPass > 0 ? 1 : 0), usedPerPass,
            g <= 3 * rt + 2 * e ? "yes" : "no");
        std::fprintf(summary, "remote %s %d delay=%dms sequential=%.2f guess=%.2f embedded=%.2f roundtrip=%.2f\n",
                     table.layout.table, kMembers, delayMs, s, g, e, rt);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 9;
    std::vector<int> delays = {1, 5};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--delays") == 0 && i + 1 < argc) {
            delays.clear();
            for (const char* p = argv[++i]; *p != 0;) {
                delays.push_back(std::atoi(p));
                while (*p != 0 && *p != ',') ++p;
                if (*p == ',') ++p;
            }
        } else {
            std::fprintf(stderr, "usage: vex_remote [--rounds N] [--delays D1,D2,...]\n");
            return 2;
        }
    }
    if (rounds < 1 || delays.empty()) return 2;
    rastrc_configure("*=NONE");
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    std::string summary;
    int index = 0;
    for (int delay : delays) {
        vextest::RemoteLink link(std::to_string(delay), index++);
        if (!link.up()) std::printf("no delayed link (%s): the agents listen on 127.0.0.1\n", link.why().c_str());
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return 1;
        (void)std::fflush(stdout);
        // The measurement runs in a child that joins the hub's namespace before anything of gRPC starts.
        pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
            close(pipeFds[0]);
            std::FILE* out = fdopen(pipeFds[1], "w");
            std::string error;
            if (link.up() && !link.enterHub(&error)) {
                std::printf("%s\n", error.c_str());
                _exit(1);
            }
            bool ok = measure(link.up() ? delay : 0, link.up() ? &link : nullptr, rounds, out);
            (void)std::fflush(stdout);
            (void)std::fclose(out);
            _exit(ok ? 0 : 1);
        }
        close(pipeFds[1]);
        // Until the child ends (its summary is a few lines, well within the pipe), or a stop signal,
        // after which the child goes, its agents with it, and the link is taken down on return.
        int status = 0;
        for (;;) {
            siginfo_t info;
            timespec tick{0, 50 * 1000 * 1000};
            if (sigtimedwait(&stopSignals, &info, &tick) > 0) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                std::printf("stopped by signal %d\n", info.si_signo);
                return 1;
            }
            if (waitpid(child, &status, WNOHANG) == child) break;
        }
        char buffer[512];
        ssize_t got = 0;
        while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
            summary.append(buffer, static_cast<std::size_t>(got));
        close(pipeFds[0]);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
    std::printf("%s", summary.c_str());
    return 0;
}
