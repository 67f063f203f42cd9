// A scrape of a group database file as vexexporter makes it, in the benchmark's own process: the
// group's source, its tables and a prepared scraper of some collectors, kept together.
#ifndef VEX_BENCH_SCRAPE_SESSION_H
#define VEX_BENCH_SCRAPE_SESSION_H

#include <memory>
#include <string>
#include <vector>

#include "host/tools/hub/group_source.h"
#include "host/tools/metrics/collectors_file.h"
#include "host/tools/metrics/metrics_scrape.h"
#include "host/vtab/group_vtab.h"

namespace vexbench {

// A session's scraper of its collectors: its source and tables kept with it.  Each session has a data
// server of its own; a pass activates its session's server first.
struct Scraping {
    vextools::GroupSource source;
    std::shared_ptr<vexvtab::GroupTables> tables;
    std::unique_ptr<vextools::GroupScraper> scraper;
};

// Opens the group file at `path`, registers its tables and prepares a scraper of `collectors` in `out`.
// False after a "check failed: LABEL: WHY" line on standard output.
bool openScraping(const std::string& label, const std::string& path,
                  const std::vector<vextools::CollectorDefinition>& collectors, Scraping* out);

// The collectors of a collectors file's `text`.  False after a "check failed: WHY" line on standard
// output, WHY its first mistake.
bool collectorsOf(const std::string& text, std::vector<vextools::CollectorDefinition>* out);

}  // namespace vexbench

#endif  // VEX_BENCH_SCRAPE_SESSION_H
