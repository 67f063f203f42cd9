// The group tables as Prometheus metrics, in the text exposition format (version 0.0.4): what one
// scrape gathered (metrics_scrape.h), written as metric families with HELP and TYPE.
//
// Every name has the prefix vex_ and its base unit; the read hit percentage is a ratio from 0 to 1.
// A pool row gives one gauge per numeric column, labelled group, structure and status; connections are
// counted per group, structure and status; each member asked has up, rows and duration series per
// table, and a remote member (one its agent answers for) a health series per node and address; the
// scrape's own duration, success per table and failures, and a build-info series.
//
// The members' sample time (TIMESTAMP) is a gauge of its own, vex_gbp_sample_timestamp_seconds, and
// never the series' timestamp: a scraped series with a timestamp of its own goes stale by the
// member's clock, and the node exporter's textfile collector refuses timestamps altogether.
#ifndef VEX_HOST_TOOLS_METRICS_TEXT_H
#define VEX_HOST_TOOLS_METRICS_TEXT_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/plugin_facts.h"

namespace vextools {

// A pool row's labels and gauges, the trailing blanks of its names removed; its columns are the pool
// table's facts (host/common/plugin_facts.h) by their metric role.
struct PoolSample {
    std::string group;      // the group label's column (DSGROUP)
    std::string structure;  // the structure label's (STRUCTN)
    std::string status;     // the status label's (STRUCTST)
    // The gauges' columns, in the order of their facts (vexhost::poolGaugeIndex).
    std::array<int64_t, vexhost::kPoolGaugeCount> values{};
    std::string timestamp;  // the sample time's column (TIMESTAMP), CYYMMDDHHMMSSmmm
};

// Connections of one group, structure and status.
struct ConnectionCount {
    std::string group;      // DSGROUPN
    std::string structure;  // STRUCTN
    std::string status;     // CONSTAT
    int64_t count = 0;
};

// How one member answered one table's fan-out.
struct MemberSample {
    std::string table;
    std::string node;
    bool up = false;  // asked and answered
    int64_t rows = 0;
    double seconds = 0;
    std::string address{};  // where its agent listens, for a remote member; empty for a local one
    bool healthy = false;   // a remote member's last health answer was SERVING
};

// One table's part of a scrape: whether its statement ran to its end, and why not.
struct TableOutcome {
    std::string table;
    bool ok = false;
    std::string error;
    bool read = true;  // false: not read at all, as an earlier part of the scrape failed
};

struct ScrapeSample {
    std::vector<PoolSample> pools;
    std::vector<ConnectionCount> connections;
    std::vector<MemberSample> members;
    std::vector<TableOutcome> tables;
    double seconds = 0;  // the whole scrape
    // Requests made so far on each table's plug-in, for a process that counts them (the exporter).
    std::vector<std::pair<std::string, uint64_t>> requests;
};

// What the process has counted over its scrapes (an exporter keeps these across scrapes; a one-off
// file has a single scrape).
struct ScrapeCounters {
    uint64_t scrapes = 0;   // requests for the metrics
    uint64_t fanouts = 0;   // scrapes that asked the members (requests that came together share one)
    uint64_t failures = 0;  // fan-outs in which a table's statement failed
};

// The members' 16-character sample time CYYMMDDHHMMSSmmm (C: century after 1900) as seconds since the
// epoch, the time being read as UTC; nothing when the text is not such a time.
std::optional<double> memberTimeSeconds(std::string_view text);
// The same as ISO-8601 text, "2026-12-22T14:55:00.000Z"; nothing when the text is not such a time.
std::optional<std::string> memberTimeIso(std::string_view text);

// The exposition text of a scrape.  `version` goes into vex_build_info.
std::string renderMetrics(const ScrapeSample& sample, const ScrapeCounters& counters, std::string_view version);

// A label value escaped as the format wants (backslash, double quote and line feed), and always valid
// UTF-8: a byte that does not begin a well-formed sequence (a stray or missing continuation byte, an
// overlong form, a surrogate, past U+10FFFF), and a control character other than the line feed, is
// each written as U+FFFD, whatever the members sent.
std::string escapeLabelValue(std::string_view value);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_METRICS_TEXT_H
