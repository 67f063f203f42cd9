// One scrape of a group for the metrics: one fan-out per group table over the members, read once
// into tables of the connection's own, and the collectors run over them; and the sharing of one such
// scrape among the requests that arrive while it runs.
//
//   GroupScraper   runs the fan-out and the collectors on its connection and gathers a ScrapeSample
//   SharedScrape   hands every request the sample of a scrape: the one in progress when the request
//                  arrives, or a new one; so two scrapes never run at once on the database
//
// The fan-out is one statement over VEXMEMBERS and both group tables, as one statement shows each
// member's outcome for the requests it made (member_table.h).  Its rows go into temporary tables of
// the same names on the scraper's connection (TEMP.VEXMEMBERS, TEMP.VEXGBPPL, TEMP.VEXGBPCL), which
// the collectors' statements name without a schema: however many collectors read a table, its
// members are asked once per scrape.  Only the columns that some collector reads are kept (the
// statements are compiled once against the group tables themselves to learn which).
#ifndef VEX_HOST_TOOLS_METRICS_SCRAPE_H
#define VEX_HOST_TOOLS_METRICS_SCRAPE_H

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/tools/metrics/collector_definition.h"
#include "host/tools/metrics/metrics_text.h"

namespace vextools {

struct ScraperOptions {
    // Bounds the fan-out (the tool's own statement between its steps; each member statement through the
    // data server's deadline, which the caller sets to the same), and each collector without a timeout.
    std::chrono::milliseconds deadline{10000};
    // A collector without a min_interval of its own serves its last result for this long; 0: never.
    std::chrono::milliseconds minInterval{0};
};

class GroupScraper {
public:
    // `db` has the group tables registered and is guarded as the hubs guard it; the scraper installs
    // an authorizer of its own on it that admits the same for the collectors' statements.
    GroupScraper(sqlite3* db, std::vector<CollectorDefinition> collectors, ScraperOptions options);
    ~GroupScraper();
    GroupScraper(const GroupScraper&) = delete;
    GroupScraper& operator=(const GroupScraper&) = delete;

    // Compiles the collectors and the fan-out: false and `*mistakes`, each "line N: collector 'NAME':
    // ..." (a statement that does not compile, is not one read-only SELECT, or lacks a label or value
    // column), when any fails.  Once, before the first scrape.
    bool prepare(std::vector<std::string>* mistakes);

    // One scrape; one at a time (SharedScrape sees to it in the exporter).  The collectors whose last
    // result is younger than their minimum interval serve it again; the members are asked only when a
    // collector that reads the group tables or VEXMEMBERS is due.
    ScrapeSample scrape();

    struct Compiled;

private:
    struct Fanout;
    bool makeFanOut(std::vector<std::string>* mistakes);
    bool makePartTable(std::size_t part, std::vector<std::string>* kept, std::vector<std::string>* mistakes);
    bool fanOut(std::chrono::steady_clock::time_point started);
    int copyRows(sqlite3_stmt* select, std::size_t* reached);
    void recordOutcomes(std::size_t failed, const std::string& error);
    CollectorResult collect(Compiled& collector, std::chrono::steady_clock::time_point now);

    sqlite3* db_;
    ScraperOptions options_;
    std::vector<std::unique_ptr<Compiled>> collectors_;
    std::unique_ptr<Fanout> fanout_;
    // The last fan-out's outcome per table and its time, served with every sample.
    std::vector<TableOutcome> tables_;
    double fanoutSeconds_ = 0;
};

class SharedScrape {
public:
    using FanOut = std::function<ScrapeSample()>;
    explicit SharedScrape(FanOut fanOut) : fanOut_(std::move(fanOut)) {}

    struct Result {
        std::shared_ptr<const ScrapeSample> sample;
        ScrapeCounters counters;  // as they stood when this request's scrape ended
    };
    // The sample for one request, counted as a scrape.  Called from any thread.
    Result get();
    // The counters so far, without a scrape.
    ScrapeCounters counters();

private:
    FanOut fanOut_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool running_ = false;
    uint64_t generation_ = 0;  // scrapes ended
    std::shared_ptr<const ScrapeSample> last_;
    ScrapeCounters counters_;
};

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_METRICS_SCRAPE_H
