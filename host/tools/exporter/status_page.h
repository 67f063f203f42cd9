// The exporter's status page: the group at a glance for a person, at / in a browser, its data from
// /status.json.
//
//   statusCollectors()  the collectors that read the page's rows (VEXMEMBERS, the hit ratios, the
//                       cross-invalidation rates, the connections by status), run by the group's own
//                       scraper beside the metrics' collectors and collected only in a scrape that asks
//                       the members anyway (CollectorDefinition::followsFanOut): the page adds no
//                       fan-out of its own, and its rows are those of the metrics' scrape
//   StatusBoard         the hit ratios of the last scrapes (a bounded history) and the JSON of one scrape
//   webAsset()          the page's files (its HTML, script and style, and the charting library fetched
//                       at build time), compiled into the program so that nothing it loads comes from
//                       elsewhere
//
// The JSON of /status.json:
//   {"version", "time" (seconds since the epoch), "scrapeSeconds", "tables": [{"table", "ok", "error"}],
//    "members": [{"node", "state" (up | offline | down | unknown), "online", "endpoint", "health",
//                 "error", "tables": [{"table", "up", "error"}]}],
//    "structures": [{"group", "structure", "status", "hitRatio", "xiPerSecond", "connections": {STATUS: N}}],
//    "attention": [{"level" (critical | warning), "what", "why"}],   the most pressing first
//    "history": {"time": [...], "series": [{"name", "values": [ratio or null, ...]}]},
//    "missing": [collector names whose rows this scrape did not have, and why]}
#ifndef VEX_HOST_TOOLS_EXPORTER_STATUS_PAGE_H
#define VEX_HOST_TOOLS_EXPORTER_STATUS_PAGE_H

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/tools/metrics/collector_definition.h"
#include "host/tools/metrics/metrics_text.h"

namespace vextools {

// The status page's collectors, to be run after the metrics' own (their results are the sample's last
// statusCollectors().size() collectors).
std::vector<CollectorDefinition> statusCollectors();

// One sample line of a collector's exposition text: its labels, unescaped, and its value.
struct SampleLine {
    std::map<std::string, std::string> labels;
    double value = 0;
};
// The sample lines of a family's text (HELP and TYPE lines skipped); a line that is not a sample, as
// the exposition writes one, is left out.
std::vector<SampleLine> parseSampleLines(std::string_view text);

// The read hit ratio of each structure ("GROUP/STRUCTURE") in one scrape.
struct HistoryPoint {
    double time = 0;  // seconds since the epoch
    std::vector<std::pair<std::string, double>> ratios;
};

class StatusBoard {
public:
    // At most `scrapes` points kept, each of at most `structures` structures (the first by name).
    explicit StatusBoard(std::size_t scrapes = 60, std::size_t structures = 16)
        : maxPoints_(scrapes), maxStructures_(structures) {}

    // Keeps the hit ratios of one scrape, its status collectors the sample's last ones, taken at `time`.
    // Called once per scrape, from the scrape's thread.
    void record(const ScrapeSample& sample, double time);
    // The JSON of the page for `sample` (the scrape that a request was given), with the history so far.
    std::string json(const ScrapeSample& sample, std::string_view version) const;
    std::size_t points() const;

private:
    mutable std::mutex mutex_;
    std::size_t maxPoints_;
    std::size_t maxStructures_;
    std::deque<HistoryPoint> history_;
    double lastTime_ = 0;
};

// The JSON of /status.json for an exporter of many targets: {"targets": [NAME, ...]}.
std::string targetListJson(const std::vector<std::pair<std::string, std::string>>& targets);

// A file of the page by its name under /assets/ (or "index.html", the page itself): its bytes and
// its content type; nothing for a name it does not have.
struct WebAsset {
    std::string_view body;
    std::string_view contentType;
};
std::optional<WebAsset> webAsset(std::string_view name);
// Whether the charting library was fetched into this build (without it the page shows no chart).
bool webHasChart();

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_EXPORTER_STATUS_PAGE_H
