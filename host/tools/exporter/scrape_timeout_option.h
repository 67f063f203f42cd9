// The check of vexexporter's --scrape-timeout: a number of seconds the scrape can keep.
#ifndef VEX_HOST_TOOLS_EXPORTER_SCRAPE_TIMEOUT_OPTION_H
#define VEX_HOST_TOOLS_EXPORTER_SCRAPE_TIMEOUT_OPTION_H

#include <CLI/CLI.hpp>
#include <cmath>
#include <string>

namespace vextools {

constexpr double kShortestScrapeTimeout = 0.01;  // a millisecond's rounding stays small against it
constexpr double kLongestScrapeTimeout = 3600;

// From 0.01 to 3600 seconds.  CLI11's range check lets NaN through (every comparison with it is
// false), and a NaN deadline would become an undefined conversion to milliseconds: refused here.
inline CLI::Validator scrapeTimeoutCheck() {
    return {[](std::string& text) -> std::string {
                double seconds = 0;
                if (!CLI::detail::lexical_cast(text, seconds) || !std::isfinite(seconds) ||
                    seconds < kShortestScrapeTimeout || seconds > kLongestScrapeTimeout) {
                    return "not a number of seconds from 0.01 to 3600";
                }
                return {};
            },
            "SECONDS in [0.01 - 3600]", "scrape timeout"};
}

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_EXPORTER_SCRAPE_TIMEOUT_OPTION_H
