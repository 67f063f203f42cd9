// vex_status_cost: what the status page's collectors add to a scrape, in one process, on the
// demonstration group and on generated groups; the variants interleaved in rounds.
//
//   builtin  one scrape with the default collectors and its exposition text: /metrics without the page
//   metrics  the same scrape with the page's collectors beside them, as vexexporter runs it, its history
//            recorded, and the exposition text of the metrics' collectors: what /metrics costs now
//   json     the same scrape, its history recorded and the page's JSON made: what /status.json costs
// Usage: vex_status_cost [--rounds N]   (9 by default).  Prints the medians in microseconds and the
// ratios metrics/builtin and json/builtin per group; the last two lines, the worst, are for scripts.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/tools/exporter/status_page.h"
#include "host/tools/hub/file_text.h"
#include "host/tools/hub/group_source.h"
#include "host/tools/metrics/collectors_file.h"
#include "host/tools/metrics/metrics_scrape.h"
#include "host/vtab/group_vtab.h"
#include "host/vtab/quiet_trace.h"

namespace {

using Clock = std::chrono::steady_clock;

// A group database file of `members` members, each reporting `structures` cache structures and the
// connection of every member to each.
std::string makeGroup(const std::filesystem::path& dir, int members, int structures) {
    std::filesystem::path path = dir / ("group_" + std::to_string(members) + "x" + std::to_string(structures) + ".db");
    std::filesystem::remove(path);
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

// A session's scraper of `collectors`: its source and tables kept with it.
struct Scraping {
    vextools::GroupSource source;
    std::shared_ptr<vexvtab::GroupTables> tables;
    std::unique_ptr<vextools::GroupScraper> scraper;
};

bool openScraping(const std::string& path, const std::vector<vextools::CollectorDefinition>& collectors,
                  Scraping* out) {
    std::string error;
    std::vector<std::string> mistakes;
    if (!vextools::openGroupSource(path, &out->source, &error)) {
        std::printf("check failed: %s\n", error.c_str());
        return false;
    }
    out->tables = vexvtab::GroupTables::load(out->source.server, VEX_PLUGIN_DIR, &error);
    if (out->tables == nullptr ||
        vexvtab::registerGroupTables(out->source.connection.get(), out->tables, &error) != 0) {
        std::printf("check failed: %s\n", error.c_str());
        return false;
    }
    out->scraper = std::make_unique<vextools::GroupScraper>(out->source.connection.get(), collectors,
                                                            vextools::ScraperOptions{std::chrono::seconds(60)});
    if (!out->scraper->prepare(&mistakes)) {
        std::printf("check failed: %s\n", mistakes.front().c_str());
        return false;
    }
    return true;
}

struct Measured {
    std::string group;
    double builtin;
    double metrics;
    double json;
};

bool measure(const std::string& label, const std::string& path, int rounds, std::vector<Measured>* out) {
    std::vector<vextools::CollectorDefinition> builtin;
    std::vector<std::string> mistakes;
    if (!vextools::parseCollectors(vextools::readFile(VEX_DEFAULT_COLLECTORS).value_or(""), &builtin, &mistakes)) {
        std::printf("check failed: %s\n", mistakes.front().c_str());
        return false;
    }
    std::vector<vextools::CollectorDefinition> withPage = builtin;
    for (auto& collector : vextools::statusCollectors()) withPage.push_back(std::move(collector));
    // Two sessions, each its own data server; each pass activates its own first.
    Scraping plain;
    Scraping paged;
    if (!openScraping(path, builtin, &plain) || !openScraping(path, withPage, &paged)) return false;
    vextools::StatusBoard board;
    auto scrapeBuiltin = [&] {
        plain.source.server->activate();
        vextools::ScrapeSample sample = plain.scraper->scrape();
        return vextools::renderMetrics(sample, {1, 1, 0}, "bench").find("vex_gbp_reads{") != std::string::npos;
    };
    auto scrapeMetrics = [&] {
        paged.source.server->activate();
        vextools::ScrapeSample sample = paged.scraper->scrape();
        board.record(sample, 1);
        sample.collectors.resize(builtin.size());
        return vextools::renderMetrics(sample, {1, 1, 0}, "bench").find("vex_gbp_reads{") != std::string::npos;
    };
    auto scrapeJson = [&] {
        paged.source.server->activate();
        vextools::ScrapeSample sample = paged.scraper->scrape();
        board.record(sample, 1);
        return board.json(sample, "bench").find("\"state\":\"up\"") != std::string::npos;
    };
    if (!scrapeBuiltin() || !scrapeMetrics() || !scrapeJson()) {
        std::printf("check failed: %s: a scrape failed\n", label.c_str());
        return false;
    }
    std::vector<double> times[3];
    const std::function<bool()> variants[3] = {scrapeBuiltin, scrapeMetrics, scrapeJson};
    for (int r = 0; r < rounds; ++r) {
        // Each round in another order, so that no variant always follows the same one.
        for (int k = 0; k < 3; ++k) {
            const int variant = (k + r) % 3;
            auto start = Clock::now();
            bool ok = variants[variant]();
            double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            if (!ok) return false;
            times[variant].push_back(micros);
        }
    }
    out->push_back({label, median(times[0]), median(times[1]), median(times[2])});
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 9;
    vexvtab::traceErrorsQuietly("vex_status_cost", stderr);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vex_status_cost_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::vector<Measured> results;
    bool ok = measure("demo", VEX_DEMO_DB, rounds, &results);
    for (auto [members, structures] : {std::pair{4, 10}, std::pair{16, 40}, std::pair{32, 80}}) {
        std::string label = std::to_string(members) + "x" + std::to_string(structures);
        ok = ok && measure(label, makeGroup(dir, members, structures), rounds, &results);
    }
    std::filesystem::remove_all(dir);
    if (!ok) return 1;
    std::printf("a scrape with the status page's collectors against without: medians of %d rounds, microseconds\n",
                rounds);
    std::printf("%-8s %12s %12s %12s %8s %8s\n", "group", "builtin", "metrics", "json", "m/b", "j/b");
    double worstMetrics = 0;
    double worstJson = 0;
    for (const Measured& m : results) {
        std::printf("%-8s %12.1f %12.1f %12.1f %8.2f %8.2f\n", m.group.c_str(), m.builtin, m.metrics, m.json,
                    m.metrics / m.builtin, m.json / m.builtin);
        worstMetrics = std::max(worstMetrics, m.metrics / m.builtin);
        worstJson = std::max(worstJson, m.json / m.builtin);
    }
    std::printf("ratio metrics-with-page/builtin worst=%.2f\n", worstMetrics);
    std::printf("ratio status-json/builtin worst=%.2f\n", worstJson);
    return 0;
}
