// vex_probe: /probe of one of 10 targets of one exporter (--targets) against /metrics of an exporter
// of that group alone, both real vexexporter processes on 127.0.0.1, the requests interleaved in
// rounds, on the demonstration group and on a generated group of 16 members and 40 structures.
//
// Usage: vex_probe [--rounds N]   (15 by default).  Prints the medians in microseconds per request and
// the ratio probe/single per group; the last line, the worst, is for scripts.
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/tools/hub/file_text.h"
#include "scrape_timing.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// An exporter process with `args`, on a port the system chooses; stopped with the object.
class Exporter {
public:
    Exporter(std::vector<std::string> args, const fs::path& err) : err_(err) {
        args.insert(args.begin(), {VEXEXPORTER, "--web.listen-address", "127.0.0.1:0"});
        pid_ = fork();
        if (pid_ == 0) {
            std::FILE* out = std::freopen(err.c_str(), "w", stderr);
            (void)out;
            std::vector<char*> argv;
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(VEXEXPORTER, argv.data());
            _exit(127);
        }
        for (int i = 0; i < 200 && port_ == 0; ++i) {
            std::string text = vextools::readFile(err.string()).value_or("");
            std::size_t at = text.find("listening on http://127.0.0.1:");
            if (at != std::string::npos && text.find('\n', at) != std::string::npos)
                port_ = std::atoi(text.c_str() + at + 30);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Exporter() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Exporter(const Exporter&) = delete;
    Exporter& operator=(const Exporter&) = delete;
    int port() const { return port_; }

private:
    fs::path err_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// One GET: whether it answered 200 with the pool's series.
bool answers(httplib::Client& client, const std::string& path) {
    auto response = client.Get(path.c_str());
    return response && response->status == 200 && response->body.find("vex_gbp_reads{") != std::string::npos;
}

struct Measured {
    std::string group;
    double single;
    double probe;
};

bool measure(const std::string& label, const std::string& db, const fs::path& dir, int rounds,
             std::vector<Measured>* out) {
    std::string targets = "targets:\n";
    for (int i = 0; i < 10; ++i) {
        const fs::path copy = dir / (label + "_t" + std::to_string(i) + ".db");
        fs::copy_file(db, copy, fs::copy_options::overwrite_existing);
        targets += "  t" + std::to_string(i) + ": " + copy.string() + "\n";
    }
    {
        std::ofstream file(dir / "targets.yml");
        file << targets;
    }
    Exporter single({"--db", db}, dir / (label + "_single.err"));
    Exporter many({"--targets", (dir / "targets.yml").string()}, dir / (label + "_many.err"));
    if (single.port() == 0 || many.port() == 0) {
        std::printf("check failed: %s: an exporter did not listen\n", label.c_str());
        return false;
    }
    httplib::Client singleClient("127.0.0.1", single.port());
    httplib::Client manyClient("127.0.0.1", many.port());
    // The order alternates from round to round, the probe first in the first.
    std::vector<double> medians;
    if (!vexbench::timeInRounds({[&] { return answers(manyClient, "/probe?target=t4"); },
                                 [&] { return answers(singleClient, "/metrics"); }},
                                rounds, &medians)) {
        std::printf("check failed: %s: a scrape failed\n", label.c_str());
        return false;
    }
    out->push_back({label, medians[1], medians[0]});
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = vexbench::roundsArgument(argc, argv, 15);
    auto started = Clock::now();
    std::vector<Measured> results;
    if (!vexbench::measureGroups("vex_probe", {{16, 40}},
                                 [&](const std::string& label, const std::string& db, const fs::path& dir) {
                                     return measure(label, db, dir, rounds, &results);
                                 }))
        return 1;
    std::printf(
        "/probe of one of 10 targets against /metrics of the group alone: medians of %d rounds, "
        "microseconds per request\n",
        rounds);
    std::printf("%-8s %12s %12s %8s\n", "group", "single", "probe", "ratio");
    double worst = 0;
    for (const Measured& m : results) {
        std::printf("%-8s %12.1f %12.1f %8.2f\n", m.group.c_str(), m.single, m.probe, m.probe / m.single);
        worst = std::max(worst, m.probe / m.single);
    }
    std::printf("measured in %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());
    std::printf("ratio probe/single=%.2f\n", worst);
    return 0;
}
