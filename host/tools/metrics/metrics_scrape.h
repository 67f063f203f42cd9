// One scrape of the group tables for the metrics: a statement per table on a connection that has the
// group tables (each statement is one fan-out over the members), bounded by a deadline, and the
// sharing of one such fan-out among the requests that arrive while it runs.
//
//   GroupScraper   runs the statements on its connection and gathers a ScrapeSample
//   SharedScrape   hands every request the sample of a fan-out: the one in progress when the request
//                  arrives, or a new one; so two fan-outs never run at once on the database
#ifndef VEX_HOST_TOOLS_METRICS_SCRAPE_H
#define VEX_HOST_TOOLS_METRICS_SCRAPE_H

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "host/tools/metrics/metrics_text.h"

namespace vextools {

class GroupScraper {
public:
    // `db` has the group tables registered; `deadline` bounds the statements of a scrape: the tool's
    // own between their steps, and each member statement through the data server's deadline, which the
    // caller sets to the same (DataServer::setStatementDeadline).
    GroupScraper(sqlite3* db, std::chrono::milliseconds deadline) : db_(db), deadline_(deadline) {}
    GroupScraper(const GroupScraper&) = delete;
    GroupScraper& operator=(const GroupScraper&) = delete;
    // One scrape; one at a time (SharedScrape sees to it in the exporter).
    ScrapeSample scrape();

private:
    struct Finalize {
        void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
    };

    sqlite3* db_;
    std::chrono::milliseconds deadline_;
    // The scrape's statement, compiled once and run again by each scrape: an exporter scrapes the
    // same statement for as long as it serves.  It goes before the connection does.
    std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

class SharedScrape {
public:
    using FanOut = std::function<ScrapeSample()>;
    explicit SharedScrape(FanOut fanOut) : fanOut_(std::move(fanOut)) {}

    struct Result {
        std::shared_ptr<const ScrapeSample> sample;
        ScrapeCounters counters;  // as they stood when this request's fan-out ended
    };
    // The sample for one request, counted as a scrape.  Called from any thread.
    Result get();

private:
    FanOut fanOut_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool running_ = false;
    uint64_t generation_ = 0;  // fan-outs ended
    std::shared_ptr<const ScrapeSample> last_;
    ScrapeCounters counters_;
};

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_METRICS_SCRAPE_H
