// vex_probe: /probe of one of 10 targets of one exporter (--targets) against /metrics of an exporter
// of that group alone, both real vexexporter processes on 127.0.0.1, the requests interleaved in
// rounds, on the demonstration group and on a generated group of 16 members and 40 structures.
//
// Usage: vex_probe [--rounds N]   (15 by default).  Prints the medians in microseconds per request and
// the ratio probe/single per group; the last line, the worst, is for scripts.
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/tools/hub/file_text.h"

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

// The group of `members` x `structures` as vex_scrape makes it.
std::string makeGroup(const fs::path& dir, int members, int structures) {
    fs::path path = dir / "generated.db";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::string sql = vextools::readFile(VEX_GROUP_SCHEMA).value_or("") + "BEGIN;";
    auto name = [](const char* prefix, int n) {
        char text[32];
        std::snprintf(text, sizeof text, "%s%02d", prefix, n % 100);
        return std::string(text);
    };
    for (int m = 0; m < members; ++m) {
        const std::string sys = name("SYS", m);
        const std::string node = name("RQL", m) + ":" + sys + ":RQL";
        const std::string origin = "MZRQL:" + name("RQL", m) + ":" + sys;
        sql += "INSERT INTO W9SRV_INODESTS VALUES ('" + node + "','" + origin + "','V','Y','RQ','V510','h');";
        sql += "INSERT INTO MEMBER_NODE VALUES ('" + node + "');";
        for (int s = 0; s < structures; ++s) {
            const std::string structure = name("DSNL_GBP", s);
            sql += "INSERT INTO VEX_LGB_POOL VALUES ('" + node + "','" + origin + "'," + std::to_string(1000 + m) +
                   ",900,90,5,60,4096,1024,8192," + std::to_string(members) + ",'" + sys + "','" + structure +
                   "','DSNL','1261222145500000','ACTIVE','CACHE','DSNL');";
            for (int c = 0; c < members; ++c) {
                sql += "INSERT INTO VEX_LGBP_CONN VALUES ('" + node + "','" + origin + "','1261222145500000','" +
                       name("SYS", c) + "','ACTIVE','" + structure + "','DSNL','DSNL','CF01','JOB','RQ','DSNL');";
            }
        }
    }
    sql += "COMMIT;";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path.string();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One GET: its time in microseconds, or a negative number when it did not answer 200 with the pool's series.
double timed(httplib::Client& client, const std::string& path) {
    auto start = Clock::now();
    auto response = client.Get(path.c_str());
    double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    bool ok = response && response->status == 200 && response->body.find("vex_gbp_reads{") != std::string::npos;
    return ok ? micros : -1;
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
    std::vector<double> singleTimes;
    std::vector<double> probeTimes;
    // A warm-up request each, then the rounds, the order alternating.
    if (timed(singleClient, "/metrics") < 0 || timed(manyClient, "/probe?target=t4") < 0) {
        std::printf("check failed: %s: a scrape failed\n", label.c_str());
        return false;
    }
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 2; ++k) {
            const bool probe = (k == 0) == (r % 2 == 0);
            double micros = probe ? timed(manyClient, "/probe?target=t4") : timed(singleClient, "/metrics");
            if (micros < 0) {
                std::printf("check failed: %s: a scrape failed\n", label.c_str());
                return false;
            }
            (probe ? probeTimes : singleTimes).push_back(micros);
        }
    }
    out->push_back({label, median(singleTimes), median(probeTimes)});
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    auto started = Clock::now();
    fs::path dir = fs::temp_directory_path() / ("vex_probe_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<Measured> results;
    bool ok = measure("demo", VEX_DEMO_DB, dir, rounds, &results) &&
              measure("16x40", makeGroup(dir, 16, 40), dir, rounds, &results);
    fs::remove_all(dir);
    if (!ok) return 1;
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
