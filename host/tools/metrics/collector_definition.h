// What a collector is: one metric family made by one SQL statement over the group tables (VEXGBPPL,
// VEXGBPCL), VEXMEMBERS and the group database's own tables.  Each row of the statement is one
// sample: its label columns give the labels (named as the columns), its value column the value.
//
// The collectors file (collectors_file.h) holds a list of them; the metrics an exporter serves by
// default are the collectors file shipped with the tools' data (monitoring/vex_collectors.yml).
#ifndef VEX_HOST_TOOLS_METRICS_COLLECTOR_DEFINITION_H
#define VEX_HOST_TOOLS_METRICS_COLLECTOR_DEFINITION_H

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vextools {

struct CollectorDefinition {
    std::string name;                 // the family's name, vex_gbp_reads
    std::string type;                 // gauge or counter
    std::string help;                 // the family's HELP text
    std::string sql;                  // one SELECT
    std::vector<std::string> labels;  // columns of the statement's result, each a label of the same name
    std::string value;                // the column of the sample's value; a NULL value gives no sample
    // A result younger than this is served again instead of being collected anew; none: the
    // exporter's --min-interval.
    std::optional<std::chrono::milliseconds> minInterval;
    // The bound of the statement's own run over the scrape's rows; none: the scrape's deadline.
    std::optional<std::chrono::milliseconds> timeout;
    // Collected only in a scrape that asks the members for other collectors, its last result served
    // otherwise: a reader of the scrape's rows that never makes a fan-out of its own (the status page's).
    bool followsFanOut = false;
    int line = 0;     // where the collector begins in its file, for the mistakes found later
    int sqlLine = 0;  // where its sql begins
};

// A metric or label name as the exposition format takes it.
bool isMetricName(std::string_view name);
bool isLabelName(std::string_view name);

// The families the exporter writes of its own; no collector may take one of their names.
bool isOwnFamilyName(std::string_view name);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_METRICS_COLLECTOR_DEFINITION_H
