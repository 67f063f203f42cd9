// vex_status_cost: what the status page's collectors add to a scrape, in one process, on the
// demonstration group and on generated groups; the variants interleaved in rounds.
//
//   builtin  one scrape with the default collectors and its exposition text: /metrics without the page
//   metrics  the same scrape with the page's collectors beside them, as vexexporter runs it, its history
//            recorded, and the exposition text of the metrics' collectors: what /metrics costs now
//   json     the same scrape, its history recorded and the page's JSON made: what /status.json costs
// Usage: vex_status_cost [--rounds N]   (9 by default).  Prints the medians in microseconds and the
// ratios metrics/builtin and json/builtin per group; the last two lines, the worst, are for scripts.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/tools/exporter/status_page.h"
#include "host/tools/hub/file_text.h"
#include "host/tools/metrics/metrics_scrape.h"
#include "host/vtab/quiet_trace.h"
#include "scrape_session.h"
#include "scrape_timing.h"

namespace {

struct Measured {
    std::string group;
    double builtin;
    double metrics;
    double json;
};

bool measure(const std::string& label, const std::string& path, int rounds, std::vector<Measured>* out) {
    std::vector<vextools::CollectorDefinition> builtin;
    if (!vexbench::collectorsOf(vextools::readFile(VEX_DEFAULT_COLLECTORS).value_or(""), &builtin)) return false;
    std::vector<vextools::CollectorDefinition> withPage = builtin;
    for (auto& collector : vextools::statusCollectors()) withPage.push_back(std::move(collector));
    // Two sessions, each its own data server; each pass activates its own first.
    vexbench::Scraping plain;
    vexbench::Scraping paged;
    if (!vexbench::openScraping(label, path, builtin, &plain) || !vexbench::openScraping(label, path, withPage, &paged))
        return false;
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
    std::vector<double> medians;
    if (!vexbench::timeInRounds({scrapeBuiltin, scrapeMetrics, scrapeJson}, rounds, &medians)) {
        std::printf("check failed: %s: a scrape failed\n", label.c_str());
        return false;
    }
    out->push_back({label, medians[0], medians[1], medians[2]});
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = vexbench::roundsArgument(argc, argv, 9);
    vexvtab::traceErrorsQuietly("vex_status_cost", stderr);
    std::vector<Measured> results;
    if (!vexbench::measureGroups("vex_status_cost", {{4, 10}, {16, 40}, {32, 80}},
                                 [&](const std::string& label, const std::string& path, const std::filesystem::path&) {
                                     return measure(label, path, rounds, &results);
                                 }))
        return 1;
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
