// Reading a collectors file (YAML, through yaml-cpp):
//
//     collectors:
//       - name: vex_gbp_connections_not_active
//         type: gauge                    # or counter (its name then ends in _total)
//         help: Connections to a structure that are not ACTIVE.
//         sql: |
//           SELECT rtrim(STRUCTN) AS structure, count(*) AS value
//           FROM VEXGBPCL WHERE CONSTAT <> 'ACTIVE' GROUP BY 1
//         labels: [structure]            # optional: none
//         value: value
//         min_interval: 30s              # optional: the exporter's --min-interval
//         timeout: 2s                    # optional: the scrape's deadline
//
// Durations are a number of seconds or a number with ms, s, m or h.  Every mistake is found, each
// with its line: an unknown or missing key, a wrong type, a name that is not a metric name or is
// taken, a label that is not a label name.  What only SQLite can tell (a statement that does not
// compile, a label that is not one of its columns) is found when the collectors are prepared on the
// group's connection (GroupScraper::prepare), with the collector's line too.
#ifndef VEX_HOST_TOOLS_METRICS_COLLECTORS_FILE_H
#define VEX_HOST_TOOLS_METRICS_COLLECTORS_FILE_H

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/tools/metrics/collector_definition.h"

namespace vextools {

// Parses the text of a collectors file.  False and `*mistakes`, each "line N: ..." (the first
// line is 1), when it holds any.
bool parseCollectors(std::string_view text, std::vector<CollectorDefinition>* collectors,
                     std::vector<std::string>* mistakes);

// Reads and parses the file at `path`; each mistake begins with the path ("FILE, line N: ...").
bool loadCollectors(const std::string& path, std::vector<CollectorDefinition>* collectors,
                    std::vector<std::string>* mistakes);

// The collectors file shipped as the default, found in the tools' data (monitoring/vex_collectors.yml);
// empty when it is not there.
std::string defaultCollectorsPath();

// A duration as the collectors and targets files write them: "30s", "500ms", "2m", "1h", or a number of
// seconds; nothing for anything else or for a duration that is not above zero.
std::optional<std::chrono::milliseconds> parseDuration(std::string_view text);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_METRICS_COLLECTORS_FILE_H
