/*
 * Sets up a scrape in stages that build on each other: the group file is opened first, its server
 * is used to load the tables, the tables are registered on its connection, and the scraper is then
 * made on that same connection. The first stage that fails stops the work with a line on standard
 * output. Collector definitions are parsed separately and passed in.
 */
#include "scrape_session.h"

#include <chrono>
#include <cstdio>

namespace vexbench {

namespace {

// The first of `mistakes`, or a line of its own where a refusal came with none.
const char* firstOf(const std::vector<std::string>& mistakes) {
    return mistakes.empty() ? "refused with no reason given" : firstOf(mistakes);
}

}  // namespace

bool openScraping(const std::string& label, const std::string& path,
                  const std::vector<vextools::CollectorDefinition>& collectors, Scraping* out) {
    std::string error;
    std::vector<std::string> mistakes;
    if (!vextools::openGroupSource(path, &out->source, &error)) {
        std::printf("check failed: %s: %s\n", label.c_str(), error.c_str());
        return false;
    }
    out->tables = vexvtab::GroupTables::load(out->source.server, VEX_PLUGIN_DIR, &error);
    // The null test must come first, since registration is given the loaded tables; either failure
    // leaves its text in the same error string.
    if (out->tables == nullptr ||
        vexvtab::registerGroupTables(out->source.connection.get(), out->tables, &error) != 0) {
        std::printf("check failed: %s: %s\n", label.c_str(), error.c_str());
        return false;
    }
    out->scraper = std::make_unique<vextools::GroupScraper>(out->source.connection.get(), collectors,
                                                            vextools::ScraperOptions{std::chrono::seconds(60)});
    // On failure the parts already built stay in the caller's object, which should then not be
    // used for scraping.
    if (!out->scraper->prepare(&mistakes)) {
        std::printf("check failed: %s: %s\n", label.c_str(), firstOf(mistakes));
        return false;
    }
    return true;
}

bool collectorsOf(const std::string& text, std::vector<vextools::CollectorDefinition>* out) {
    std::vector<std::string> mistakes;
    if (!vextools::parseCollectors(text, out, &mistakes)) {
        std::printf("check failed: %s\n", firstOf(mistakes));
        return false;
    }
    return true;
}

}  // namespace vexbench
