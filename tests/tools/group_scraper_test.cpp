// A scrape of the demonstration group, read against the group tables queried by hand on the same
// connection: each pool row's labels, gauges and sample time come from the columns they name.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/tools/hub/hub_session.h"
#include "host/tools/metrics/metrics_scrape.h"

namespace {

std::string textAt(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
}

TEST(GroupScraper, EachPoolSampleHoldsItsRowsColumns) {
    vextools::HubOptions options;
    options.plugins = VEX_PLUGIN_DIR;
    options.db = VEX_DEMO_DB;
    vextools::HubSession::Opened opened = vextools::HubSession::open(options);
    ASSERT_NE(opened.session, nullptr) << opened.failure.message;
    sqlite3* db = opened.session->connection();

    struct Row {
        std::string group, status, timestamp;
        int64_t reads, hitPercent, rate, size;
    };
    std::map<std::string, Row> rows;  // by structure
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT rtrim(STRUCTN), rtrim(DSGROUP), rtrim(STRUCTST), TIMESTAMP, RD_COUNT, "
                                 "RD_HIT_PCT, XI_RATE, STRUCTS FROM VEXGBPPL",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        rows[textAt(stmt, 0)] = {textAt(stmt, 1),
                                 textAt(stmt, 2),
                                 textAt(stmt, 3),
                                 sqlite3_column_int64(stmt, 4),
                                 sqlite3_column_int64(stmt, 5),
                                 sqlite3_column_int64(stmt, 6),
                                 sqlite3_column_int64(stmt, 7)};
    }
    sqlite3_finalize(stmt);
    ASSERT_EQ(rows.size(), 6u);

    vextools::GroupScraper scraper(db, std::chrono::minutes(1));
    vextools::ScrapeSample sample = scraper.scrape();
    ASSERT_EQ(sample.pools.size(), rows.size());
    for (const vextools::PoolSample& pool : sample.pools) {
        SCOPED_TRACE(pool.structure);
        ASSERT_EQ(rows.count(pool.structure), 1u);
        const Row& row = rows[pool.structure];
        EXPECT_EQ(pool.group, row.group);
        EXPECT_EQ(pool.status, row.status);
        EXPECT_EQ(pool.timestamp, row.timestamp);
        EXPECT_TRUE(vextools::memberTimeSeconds(pool.timestamp).has_value());
        EXPECT_EQ(pool.values[vexhost::poolGaugeIndex("RD_COUNT")], row.reads);
        EXPECT_EQ(pool.values[vexhost::poolGaugeIndex("RD_HIT_PCT")], row.hitPercent);
        EXPECT_EQ(pool.values[vexhost::poolGaugeIndex("XI_RATE")], row.rate);
        EXPECT_EQ(pool.values[vexhost::poolGaugeIndex("STRUCTS")], row.size);
    }
    EXPECT_FALSE(sample.connections.empty());
}

}  // namespace
