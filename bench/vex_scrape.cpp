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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/tools/hub/file_text.h"
#include "host/tools/metrics/metrics_scrape.h"
#include "host/vtab/quiet_trace.h"
#include "scrape_session.h"
#include "scrape_timing.h"

namespace {

using Clock = std::chrono::steady_clock;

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

bool measure(const std::string& label, const std::string& path, int rounds, std::vector<Measured>* out) {
    const std::string builtin = vextools::readFile(VEX_DEFAULT_COLLECTORS).value_or("");
    // Two sessions, each its own data server (the last one opened is active: the plug-ins reach it),
    // on the same group: the default collectors, and the default ones and eight more.  Each pass
    // activates its session's server first.
    std::vector<vextools::CollectorDefinition> builtinCollectors;
    std::vector<vextools::CollectorDefinition> moreCollectors;
    if (!vexbench::collectorsOf(builtin, &builtinCollectors) ||
        !vexbench::collectorsOf(builtin + kEightMore, &moreCollectors))
        return false;
    vexbench::Scraping plainScraping;
    vexbench::Scraping moreScraping;
    if (!vexbench::openScraping(label, path, builtinCollectors, &plainScraping) ||
        !vexbench::openScraping(label, path, moreCollectors, &moreScraping))
        return false;
    sqlite3* db = plainScraping.source.connection.get();
    auto plain = [&] {
        plainScraping.source.server->activate();
        // main.: on the scraper's connection the bare names are its temporary copies of the scrape's rows.
        return readAll(db, "SELECT * FROM main.VEXGBPPL") >= 0 && readAll(db, "SELECT * FROM main.VEXGBPCL") >= 0;
    };
    auto scrapeWith = [](vexbench::Scraping& scraping) {
        scraping.source.server->activate();
        vextools::ScrapeSample sample = scraping.scraper->scrape();
        std::string text = vextools::renderMetrics(sample, {1, 1, 0}, "bench");
        return std::all_of(sample.tables.begin(), sample.tables.end(), [](const auto& t) { return t.ok; }) &&
               std::all_of(sample.collectors.begin(), sample.collectors.end(), [](const auto& c) { return c.ok; }) &&
               text.find("vex_gbp_reads{") != std::string::npos;
    };
    auto scrape = [&] { return scrapeWith(plainScraping); };
    auto more = [&] { return scrapeWith(moreScraping); };
    std::vector<double> medians;
    if (!vexbench::timeInRounds({plain, scrape, more}, rounds, &medians)) {
        std::printf("check failed: %s: a query or a scrape failed\n", label.c_str());
        return false;
    }
    out->push_back({label, medians[0], medians[1], medians[2]});
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = vexbench::roundsArgument(argc, argv, 9);
    // The plug-ins' errors only, with no unit banners, as in the tools.
    vexvtab::traceErrorsQuietly("vex_scrape", stderr);
    auto started = Clock::now();
    std::vector<Measured> results;
    if (!vexbench::measureGroups("vex_scrape", {{4, 10}, {16, 40}, {32, 80}},
                                 [&](const std::string& label, const std::string& path, const std::filesystem::path&) {
                                     return measure(label, path, rounds, &results);
                                 }))
        return 1;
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
