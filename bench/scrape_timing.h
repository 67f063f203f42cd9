// What the scrape benchmarks share: the generated group database files they scrape, and the timing of
// a few variants of one pass, interleaved in rounds, as medians.
#ifndef VEX_BENCH_SCRAPE_TIMING_H
#define VEX_BENCH_SCRAPE_TIMING_H

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vexbench {

// A group database file in `dir` (made again when it is there) of `members` members, each reporting
// `structures` cache structures and the connection of every member to each; its path.
std::string makeScrapeGroup(const std::filesystem::path& dir, int members, int structures);

// The value of --rounds among the arguments (at least 1), else `fallback`.
int roundsArgument(int argc, char** argv, int fallback);

// Runs every variant once, a warm-up that must succeed, then `rounds` rounds of all of them, each round
// in another order so that no variant always follows the same one.  `medians` gets each variant's
// median time in microseconds, in the variants' order.  False, with `medians` untouched, as soon as a
// run returns false, and with no rounds or no variants.
bool timeInRounds(const std::vector<std::function<bool()>>& variants, int rounds, std::vector<double>* medians);

}  // namespace vexbench

#endif  // VEX_BENCH_SCRAPE_TIMING_H
