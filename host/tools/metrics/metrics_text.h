// The group's metrics in the Prometheus text exposition format (version 0.0.4): the collectors'
// families of one scrape (metrics_scrape.h), then the exporter's own, each with HELP and TYPE.
//
// The collectors shipped as the default (data/monitoring/vex_collectors.yml) give the group's set:
// every name with the prefix vex_ and its base unit, the read hit percentage as a ratio from 0 to 1;
// a pool row one gauge per numeric column, labelled group, structure and status; connections counted
// per group, structure and status; each member asked up, rows and duration series per table, and a
// remote member (one its agent answers for) a health series per node and address.  The members'
// sample time (TIMESTAMP) is a gauge of its own, vex_gbp_sample_timestamp_seconds, and never the
// series' timestamp: a scraped series with a timestamp of its own goes stale by the member's clock, and
// the node exporter's textfile collector refuses timestamps altogether.
//
// The exporter's own: the last fan-out's success per table and its duration, the requests, fan-outs
// and failed fan-outs counted, each collector's success and the age of the result it served, the
// requests made on each plug-in, and a build-info series.
#ifndef VEX_HOST_TOOLS_METRICS_TEXT_H
#define VEX_HOST_TOOLS_METRICS_TEXT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vextools {

// How one table's part of the last fan-out went: whether it was read to its end, and why not.
struct TableOutcome {
    std::string table;
    bool ok = false;
    std::string error;
    bool read = true;  // false: not read at all, as an earlier part of the fan-out failed
};

// One collector's family in a scrape.
struct CollectorResult {
    std::string name;
    bool ok = false;
    std::string error;      // why it failed, one line
    std::string text;       // its HELP, TYPE and samples; empty when it has no sample
    double ageSeconds = 0;  // how old the result is: 0 when this scrape collected it
};

struct ScrapeSample {
    std::vector<CollectorResult> collectors;  // in the order of the collectors file
    std::vector<TableOutcome> tables;         // the last fan-out's
    double seconds = 0;                       // the last fan-out's time
    bool fannedOut = false;                   // whether this scrape asked the members
    // Requests made so far on each table's plug-in, for a process that counts them (the exporter).
    std::vector<std::pair<std::string, uint64_t>> requests;
};

// What the process has counted over its scrapes (an exporter keeps these across scrapes; a one-off
// file has a single scrape).
struct ScrapeCounters {
    uint64_t scrapes = 0;   // requests for the metrics
    uint64_t fanouts = 0;   // scrapes that asked the members (requests that came together share one)
    uint64_t failures = 0;  // fan-outs in which a table's part failed
};

// The members' 16-character sample time CYYMMDDHHMMSSmmm (C: century after 1900) as seconds since the
// epoch, the time being read as UTC; nothing when the text is not such a time.
std::optional<double> memberTimeSeconds(std::string_view text);
// The same as ISO-8601 text, "2026-12-22T14:55:00.000Z"; nothing when the text is not such a time.
std::optional<std::string> memberTimeIso(std::string_view text);

// The exposition text of a scrape: the collectors' families, then the exporter's own.  `version` goes
// into vex_build_info.
std::string renderMetrics(const ScrapeSample& sample, const ScrapeCounters& counters, std::string_view version);

// A sample value as the format writes it: integers exactly, other numbers in the shortest form that
// reads back the same, infinities as +Inf and -Inf.
std::string sampleValue(double value);

// Writes exposition families, HELP and TYPE before their samples.
class Exposition {
public:
    void family(std::string_view name, std::string_view type, std::string_view help);
    // A sample of the current family: labels as name, value pairs, their values escaped here.
    void sample(std::initializer_list<std::pair<std::string_view, std::string_view>> labels, const std::string& value);
    void append(std::string_view text) { text_.append(text); }
    std::string take() { return std::move(text_); }

private:
    std::string text_;
    std::string name_;
};

// A label value escaped as the format wants (backslash, double quote and line feed), and always valid
// UTF-8: a byte that does not begin a well-formed sequence (a stray or missing continuation byte, an
// overlong form, a surrogate, past U+10FFFF), and a control character other than the line feed, is
// each written as U+FFFD, whatever the members sent.
std::string escapeLabelValue(std::string_view value);
// The same, appended to `*out` (a scrape writes its samples' labels so, a copy fewer each).
void appendLabelValue(std::string_view value, std::string* out);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_METRICS_TEXT_H
