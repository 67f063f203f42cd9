// The groups an exporter serves: one group at /metrics (--db), its session, scraper and shared
// scrape; or many behind /probe?target=NAME (--targets FILE), each served so by a process of its own
// (target_process.h), so that targets are scraped in parallel and two requests of one target share
// its fan-out.
//
// A targets file (YAML) names each target's group database, a group's own or a hub database whose
// MEMBER_ENDPOINT names member agents; a relative path is taken from the file's directory:
//
//     targets:
//       plexa: /var/lib/vex/plexa.db
//       plexb: plexb_hub.db
#ifndef VEX_HOST_TOOLS_EXPORTER_TARGETS_H
#define VEX_HOST_TOOLS_EXPORTER_TARGETS_H

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/tools/exporter/status_page.h"
#include "host/tools/hub/hub_session.h"
#include "host/tools/metrics/metrics_scrape.h"

namespace vextools {

// One group served: its hub session, its scraper over the collectors, and the scrape its requests share.
class ServedGroup {
public:
    // Why a group was not opened: the hub's failure (one line, or none when its check printed its
    // own), or the collectors' mistakes found as they were compiled on it (kHubBadCommandLine).
    struct Failure {
        int status = 0;
        std::vector<std::string> lines;
        bool collectors = false;
    };
    // Opens the group of `hub` and prepares `collectors` on it (read once the hub's check has run, which
    // may load them).  Null and `*failure` when it cannot.
    static std::unique_ptr<ServedGroup> open(const HubOptions& hub, const std::vector<CollectorDefinition>& collectors,
                                             ScraperOptions options, Failure* failure);
    ServedGroup(const ServedGroup&) = delete;
    ServedGroup& operator=(const ServedGroup&) = delete;

    // The group's metrics for one request: its collectors' families and the scrape's own.
    std::string metrics(std::string_view version);
    // The status page's JSON for one request (status_page.h), of a scrape shared with the metrics'.
    std::string status(std::string_view version);
    ScrapeCounters counters() { return shared_->counters(); }

private:
    ServedGroup() = default;
    std::optional<ScrapeSample> reopenChanged();

    std::unique_ptr<HubSession> session_;
    // Kept to prepare them anew on a group opened again: the metrics' collectors, then the status
    // page's (the last statusCollectors().size(), left out of the metrics).
    std::vector<CollectorDefinition> collectors_;
    std::size_t metricsCollectors_ = 0;
    StatusBoard board_;
    ScraperOptions options_;
    std::unique_ptr<GroupScraper> scraper_;
    // The plug-in requests, counted per table: they end on the thread of the fan-out, one fan-out at a
    // time (SharedScrape).
    std::map<std::string, uint64_t> requests_;
    std::unique_ptr<SharedScrape> shared_;
};

// The targets of a targets file, in its order: name and group database path.
using TargetList = std::vector<std::pair<std::string, std::string>>;

// Parses a targets file's text; relative paths from `directory`.  False and `*mistakes`, each
// "line N: ...", when it holds any.
bool parseTargets(std::string_view text, const std::string& directory, TargetList* targets,
                  std::vector<std::string>* mistakes);
// Reads and parses the file at `path`; each mistake begins with the path.
bool loadTargets(const std::string& path, TargetList* targets, std::vector<std::string>* mistakes);

// What the serving exporter counts of a target: the probes asked, and those its process did not answer.
struct ProbeCounters {
    std::string target;
    uint64_t probes = 0;
    uint64_t failures = 0;
};

// The exporter's own metrics when it serves targets: the probes per target, and its build.
std::string renderTargetCounters(const std::vector<ProbeCounters>& targets, std::string_view version);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_EXPORTER_TARGETS_H
