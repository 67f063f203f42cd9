// vex_scrape: a metrics scrape beside the plain query of both group tables, in one process, on the
// demonstration group and on generated groups; the variants interleaved in rounds.
//
//   plain   SELECT * FROM VEXGBPPL, then SELECT * FROM VEXGBPCL, every column of every row read, as a
//           user's query of both tables
//   scrape  one scrape as vexexporter serves it with the default collectors: the one statement over
//           VEXMEMBERS and both tables, the collectors over its rows (GroupScraper) and the exposition
//           text (renderMetrics)
//   more    the same scrape with eight collectors of an operator's beside the default ones (on a
//           session of its own), which share the fan-out
// Usage: vex_scrape [--rounds N]   (9 by default).  Prints the medians in microseconds and the ratios
// scrape/plain and more/scrape per group; the last two lines, the worst of each, are for scripts.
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

// Every column of every row of `sql`; the number of rows.
long readAll(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return -1;
    long rows = 0;
    std::size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        ++rows;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            (void)sqlite3_column_text(stmt, c);
            bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
        }
    }
    bool done = sqlite3_errcode(db) == SQLITE_DONE || sqlite3_errcode(db) == SQLITE_OK;
    sqlite3_finalize(stmt);
    return done && bytes > 0 ? rows : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Measured {
    std::string group;
    double plain;
    double scrape;
    double more;
};

// Eight collectors as an operator writes them, over the three tables the fan-out reads.
constexpr const char* kEightMore = R"(
  - name: vex_site_connections_not_active
    type: gauge
    help: Connections not ACTIVE per structure.
    sql: SELECT rtrim(STRUCTN) AS structure, count(*) AS value FROM VEXGBPCL WHERE CONSTAT <> 'ACTIVE' GROUP BY 1
    labels: [structure]
    value: value
  - name: vex_site_fast_invalidating
    type: gauge
    help: Structures whose XI_RATE is above 50.
    sql: SELECT rtrim(STRUCTN) AS structure, XI_RATE AS value FROM VEXGBPPL WHERE XI_RATE > 50
    labels: [structure]
    value: value
  - name: vex_site_low_hit_ratio
    type: gauge
    help: Structures whose hit percentage is below 95.
    sql: SELECT rtrim(STRUCTN) AS structure, RD_HIT_PCT AS value FROM VEXGBPPL WHERE RD_HIT_PCT < 95
    labels: [structure]
    value: value
  - name: vex_site_connections_per_system
    type: gauge
    help: Connections per connected system.
    sql: SELECT rtrim(SYSID) AS system, count(*) AS value FROM VEXGBPCL GROUP BY 1
    labels: [system]
    value: value
  - name: vex_site_members_down
    type: gauge
    help: Members that did not answer, per table.
    sql: SELECT TABLENAME AS "table", sum(ASKED <> 'Y' OR STATUS <> 0 OR ERROR IS NOT NULL) AS value FROM VEXMEMBERS GROUP BY 1
    labels: [table]
    value: value
  - name: vex_site_rows_fetched
    type: gauge
    help: Rows fetched from all members.
    sql: SELECT sum(ROWS) AS value FROM VEXMEMBERS
    value: value
  - name: vex_site_reads_per_group
    type: gauge
    help: Reads of all structures of a group.
    sql: SELECT rtrim(DSGROUP) AS "group", sum(RD_COUNT) AS value FROM VEXGBPPL GROUP BY 1
    labels: [group]
    value: value
  - name: vex_site_structure_bytes
    type: gauge
    help: Size of all structures of a group.
    sql: SELECT rtrim(DSGROUP) AS "group", sum(STRUCTS) * 1024 AS value FROM VEXGBPPL GROUP BY 1
    labels: [group]
    value: value
)";

// A session's scraper of `collectors`: its source and tables kept with it.
struct Scraping {
    vextools::GroupSource source;
    std::shared_ptr<vexvtab::GroupTables> tables;
    std::unique_ptr<vextools::GroupScraper> scraper;
};

bool openScraping(const std::string& label, const std::string& path, const std::string& collectorsText, Scraping* out) {
    std::string error;
    std::vector<vextools::CollectorDefinition> collectors;
    std::vector<std::string> mistakes;
    if (!vextools::openGroupSource(path, &out->source, &error)) {
        std::printf("check failed: %s: %s\n", label.c_str(), error.c_str());
        return false;
    }
    out->tables = vexvtab::GroupTables::load(out->source.server, VEX_PLUGIN_DIR, &error);
    if (out->tables == nullptr ||
        vexvtab::registerGroupTables(out->source.connection.get(), out->tables, &error) != 0) {
        std::printf("check failed: %s: %s\n", label.c_str(), error.c_str());
        return false;
    }
    if (!vextools::parseCollectors(collectorsText, &collectors, &mistakes)) {
        std::printf("check failed: %s\n", mistakes.front().c_str());
        return false;
    }
    out->scraper = std::make_unique<vextools::GroupScraper>(out->source.connection.get(), collectors,
                                                            vextools::ScraperOptions{std::chrono::seconds(60)});
    if (!out->scraper->prepare(&mistakes)) {
        std::printf("check failed: %s: %s\n", label.c_str(), mistakes.front().c_str());
        return false;
    }
    return true;
}

bool measure(const std::string& label, const std::string& path, int rounds, std::vector<Measured>* out) {
    const std::string builtin = vextools::readFile(VEX_DEFAULT_COLLECTORS).value_or("");
    // Two sessions, each its own data server (the last one opened is active: the plug-ins reach it),
    // on the same group: the default collectors, and the default ones and eight more.  Each pass
    // activates its session's server first.
    Scraping plainScraping;
    Scraping moreScraping;
    if (!openScraping(label, path, builtin, &plainScraping) ||
        !openScraping(label, path, builtin + kEightMore, &moreScraping))
        return false;
    sqlite3* db = plainScraping.source.connection.get();
    auto plain = [&] {
        plainScraping.source.server->activate();
        // main.: on the scraper's connection the bare names are its temporary copies of the scrape's rows.
        return readAll(db, "SELECT * FROM main.VEXGBPPL") >= 0 && readAll(db, "SELECT * FROM main.VEXGBPCL") >= 0;
    };
    auto scrapeWith = [](Scraping& scraping) {
        scraping.source.server->activate();
        vextools::ScrapeSample sample = scraping.scraper->scrape();
        std::string text = vextools::renderMetrics(sample, {1, 1, 0}, "bench");
        return std::all_of(sample.tables.begin(), sample.tables.end(), [](const auto& t) { return t.ok; }) &&
               std::all_of(sample.collectors.begin(), sample.collectors.end(), [](const auto& c) { return c.ok; }) &&
               text.find("vex_gbp_reads{") != std::string::npos;
    };
    auto scrape = [&] { return scrapeWith(plainScraping); };
    auto more = [&] { return scrapeWith(moreScraping); };
    if (!plain() || !scrape() || !more()) {
        std::printf("check failed: %s: a query or a scrape failed\n", label.c_str());
        return false;
    }
    std::vector<double> times[3];
    const std::function<bool()> variants[3] = {plain, scrape, more};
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
    // The plug-ins' errors only, with no unit banners, as in the tools.
    vexvtab::traceErrorsQuietly("vex_scrape", stderr);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    auto started = Clock::now();
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vex_scrape_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::vector<Measured> results;
    bool ok = measure("demo", VEX_DEMO_DB, rounds, &results);
    for (auto [members, structures] : {std::pair{4, 10}, std::pair{16, 40}, std::pair{32, 80}}) {
        std::string label = std::to_string(members) + "x" + std::to_string(structures);
        ok = ok && measure(label, makeGroup(dir, members, structures), rounds, &results);
    }
    std::filesystem::remove_all(dir);
    if (!ok) return 1;
    std::printf(
        "scrape against the plain query of both tables, and with 8 more collectors: medians of %d rounds, "
        "microseconds per pass\n",
        rounds);
    std::printf("%-8s %12s %12s %12s %8s %8s\n", "group", "plain", "scrape", "more", "s/plain", "more/s");
    double worst = 0;
    double worstMore = 0;
    for (const Measured& m : results) {
        std::printf("%-8s %12.1f %12.1f %12.1f %8.2f %8.2f\n", m.group.c_str(), m.plain, m.scrape, m.more,
                    m.scrape / m.plain, m.more / m.scrape);
        worst = std::max(worst, m.scrape / m.plain);
        worstMore = std::max(worstMore, m.more / m.scrape);
    }
    std::printf("measured in %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());
    std::printf("ratio scrape/plain worst=%.2f\n", worst);
    std::printf("ratio collectors8/builtin=%.2f\n", worstMore);
    return 0;
}
