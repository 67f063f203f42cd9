// The names a collector may take.
#include "host/tools/metrics/collector_definition.h"

#include <algorithm>
#include <array>

namespace vextools {
namespace {

bool isNameStart(char c, bool colon) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colon && c == ':');
}

bool isName(std::string_view name, bool colon) {
    if (name.empty() || !isNameStart(name.front(), colon)) return false;
    return std::ranges::all_of(name, [colon](char c) { return isNameStart(c, colon) || (c >= '0' && c <= '9'); });
}

// What the exposition writes beside the collectors' families (metrics_text.cpp).
constexpr std::array<std::string_view, 9> kOwnFamilies = {
    "vex_scrape_success",        "vex_scrape_duration_seconds", "vex_scrapes_total",
    "vex_scrape_fanouts_total",  "vex_scrape_failures_total",   "vex_collector_success",
    "vex_collector_age_seconds", "vex_table_requests_total",    "vex_build_info",
};

}  // namespace

bool isMetricName(std::string_view name) {
    return isName(name, true);
}

// Names beginning with __ are Prometheus's own.
bool isLabelName(std::string_view name) {
    return isName(name, false) && !name.starts_with("__");
}

bool isOwnFamilyName(std::string_view name) {
    return std::ranges::find(kOwnFamilies, name) != kOwnFamilies.end();
}

}  // namespace vextools
