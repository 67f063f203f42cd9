// A scrape of the demonstration group through the default collectors, read against the group tables
// queried by hand on the same connection: each pool row's series hold the columns they name, and the
// members are asked once per table however many collectors read it.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "host/tools/hub/file_text.h"
#include "host/tools/hub/hub_session.h"
#include "host/tools/metrics/collectors_file.h"
#include "host/tools/metrics/metrics_scrape.h"

namespace {

std::string textAt(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
}

TEST(GroupScraper, EachPoolSeriesHoldsItsRowsColumns) {
    vextools::HubOptions options;
    options.plugins = VEX_PLUGIN_DIR;
    options.db = VEX_DEMO_DB;
    vextools::HubSession::Opened opened = vextools::HubSession::open(options);
    ASSERT_NE(opened.session, nullptr) << opened.failure.message;
    sqlite3* db = opened.session->connection();
    std::map<std::string, int> requests;
    opened.session->tables().onRequestEnd = [&](const vexvtab::RequestSummary& r) { ++requests[r.table]; };

    // The series each row should give, by hand.
    std::map<std::string, double> wanted;
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT rtrim(STRUCTN), rtrim(DSGROUP), rtrim(STRUCTST), RD_COUNT, RD_HIT_PCT, "
                                 "XI_RATE, STRUCTS FROM VEXGBPPL",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const std::string labels = "{group=\"" + textAt(stmt, 1) + "\",structure=\"" + textAt(stmt, 0) +
                                   "\",status=\"" + textAt(stmt, 2) + "\"}";
        wanted["vex_gbp_reads" + labels] = static_cast<double>(sqlite3_column_int64(stmt, 3));
        wanted["vex_gbp_read_hit_ratio" + labels] = static_cast<double>(sqlite3_column_int64(stmt, 4)) / 100;
        if (sqlite3_column_int64(stmt, 5) >= 0)
            wanted["vex_gbp_cross_invalidations_per_second" + labels] =
                static_cast<double>(sqlite3_column_int64(stmt, 5)) / 60;
        wanted["vex_gbp_structure_size_bytes" + labels] = static_cast<double>(sqlite3_column_int64(stmt, 6)) * 1024;
    }
    sqlite3_finalize(stmt);
    ASSERT_EQ(wanted.size(), 6u * 4u);
    requests.clear();

    std::vector<vextools::CollectorDefinition> collectors;
    std::vector<std::string> mistakes;
    ASSERT_TRUE(vextools::loadCollectors(VEX_DEFAULT_COLLECTORS, &collectors, &mistakes)) << mistakes.front();
    vextools::GroupScraper scraper(db, collectors, {std::chrono::minutes(1)});
    ASSERT_TRUE(scraper.prepare(&mistakes)) << mistakes.front();
    const std::string text = vextools::renderMetrics(scraper.scrape(), {}, "1");
    std::map<std::string, double> served;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const std::size_t space = line.rfind(' ');
        if (line.empty() || line[0] == '#' || space == std::string::npos) continue;
        if (wanted.contains(line.substr(0, space))) served[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    ASSERT_EQ(served.size(), wanted.size());
    for (const auto& [series, value] : wanted) {
        // Fifteen significant digits in the text.
        EXPECT_NEAR(served[series], value, std::abs(value) * 1e-14) << series;
    }
    // Fifteen collectors, ten of them over VEXGBPPL: one request per table.
    EXPECT_EQ(requests, (std::map<std::string, int>{{"VEXGBPCL", 1}, {"VEXGBPPL", 1}}));
}

}  // namespace
