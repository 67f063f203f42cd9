// What the scrape benchmarks share: the generated group database files they scrape, and the timing of
// a few variants of one pass, interleaved in rounds, as medians.
#ifndef VEX_BENCH_SCRAPE_TIMING_H
#define VEX_BENCH_SCRAPE_TIMING_H

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "group_data.h"

namespace vexbench {

// What a benchmark measures of one group: its label ("demo", or "MxS" for a generated one), its
// database file, and a folder the benchmark may write in.  False when the measure failed (after its own
// "check failed" line).
using GroupMeasure =
    std::function<bool(const std::string& label, const std::string& path, const std::filesystem::path& dir)>;

// Measures the demonstration group, then a generated group of each of `sizes`: each member reporting
// `structures` cache structures and the connection of every member to each.  The generated files and
// the measures' own are kept in a folder of `program`'s own under the temporary directory, removed
// after.  False as soon as a measure is false, or after a "check failed" line where a group could not
// be made.
bool measureGroups(const std::string& program, const std::vector<GroupSize>& sizes, const GroupMeasure& measure);

// The value of --rounds among the arguments (at least 1), else `fallback`.
int roundsArgument(int argc, char** argv, int fallback);

// Runs every variant once, a warm-up that must succeed, then `rounds` rounds of all of them, each round
// in another order so that no variant always follows the same one.  `medians` gets each variant's
// median time in microseconds, in the variants' order.  False, with `medians` untouched, as soon as a
// run returns false, and with no rounds or no variants.
bool timeInRounds(const std::vector<std::function<bool()>>& variants, int rounds, std::vector<double>* medians);

}  // namespace vexbench

#endif  // VEX_BENCH_SCRAPE_TIMING_H
