// The scrape benchmarks' rounds and groups: every variant run in its turn and its median where its
// figure is printed, a failure that stops the measure, and the generated groups of the sizes asked.
#include "scrape_timing.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace vexbench {
namespace {

// Variants that say which of them ran, in a list the test reads after.
std::vector<std::function<bool()>> recordingVariants(int count, std::vector<int>* ran, int failAtRun = -1) {
    std::vector<std::function<bool()>> variants;
    for (int v = 0; v < count; ++v) {
        variants.push_back([v, ran, failAtRun] {
            ran->push_back(v);
            return static_cast<int>(ran->size()) != failAtRun + 1;
        });
    }
    return variants;
}

TEST(TimeInRounds, EachRoundRunsEveryVariantOnceInAnotherOrderAfterAWarmUp) {
    for (int count : {1, 2, 3, 5}) {
        for (int rounds : {1, 2, 7}) {
            std::vector<int> ran;
            std::vector<double> medians;
            ASSERT_TRUE(timeInRounds(recordingVariants(count, &ran), rounds, &medians));
            // The warm-up in the variants' order, then round r begins with variant r mod count.
            std::vector<int> expected;
            for (int v = 0; v < count; ++v) expected.push_back(v);
            for (int r = 0; r < rounds; ++r) {
                for (int k = 0; k < count; ++k) expected.push_back((k + r) % count);
            }
            EXPECT_EQ(ran, expected) << count << " variants, " << rounds << " rounds";
            ASSERT_EQ(medians.size(), static_cast<std::size_t>(count));
            for (double median : medians) EXPECT_GE(median, 0.0);
        }
    }
}

// The median of each variant is its own: each busy for a least time of its own, measured by the clock
// the medians are, has a median of at least that.  Only lower bounds, which a loaded machine keeps.
TEST(TimeInRounds, EachMedianIsTheTimeOfItsOwnVariant) {
    const auto busyFor = [](int micros) {
        return [micros] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
            while (std::chrono::steady_clock::now() < until) {
            }
            return true;
        };
    };
    const int least[3] = {1000, 9000, 3000};
    std::vector<double> medians;
    ASSERT_TRUE(timeInRounds({busyFor(least[0]), busyFor(least[1]), busyFor(least[2])}, 3, &medians));
    ASSERT_EQ(medians.size(), 3u);
    for (int v = 0; v < 3; ++v) EXPECT_GE(medians[v], least[v]) << "variant " << v;
}

TEST(TimeInRounds, AFailedRunStopsTheMeasureAndLeavesTheMediansAlone) {
    // Run 1 is in the warm-up, run 5 in the second round of two variants.
    for (int failAt : {1, 5}) {
        std::vector<int> ran;
        std::vector<double> medians = {-7.0};
        EXPECT_FALSE(timeInRounds(recordingVariants(2, &ran, failAt), 4, &medians)) << failAt;
        EXPECT_EQ(ran.size(), static_cast<std::size_t>(failAt + 1)) << failAt;
        EXPECT_EQ(medians, std::vector<double>{-7.0}) << failAt;
    }
    std::vector<int> ran;
    std::vector<double> medians;
    EXPECT_FALSE(timeInRounds(recordingVariants(2, &ran), 0, &medians));
    EXPECT_FALSE(timeInRounds({}, 3, &medians));
    EXPECT_TRUE(ran.empty());
}

long countOf(const std::string& path, const std::string& table) {
    sqlite3* db = nullptr;
    long count = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        const std::string sql = "SELECT count(*) FROM " + table;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return count;
}

TEST(MeasureGroups, TheDemonstrationGroupThenEachSizeInOneFolderRemovedAfter) {
    struct Seen {
        std::string label;
        long members, pools, connections;
        std::filesystem::path dir;
    };
    std::vector<Seen> seen;
    ASSERT_TRUE(measureGroups("scrape_timing_test", {{2, 3}, {5, 1}},
                              [&](const std::string& label, const std::string& path, const std::filesystem::path& dir) {
                                  seen.push_back({label, countOf(path, "MEMBER_NODE"), countOf(path, "VEX_LGB_POOL"),
                                                  countOf(path, "VEX_LGBP_CONN"), dir});
                                  return std::filesystem::is_directory(dir);
                              }));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].label, "demo");
    EXPECT_GT(seen[0].pools, 0);
    EXPECT_EQ(seen[1].label, "2x3");
    EXPECT_EQ(seen[2].label, "5x1");
    // M members of S structures each, every member connected to each structure of every member.
    for (const auto& [at, m, s] : {std::tuple{1, 2L, 3L}, std::tuple{2, 5L, 1L}}) {
        EXPECT_EQ(seen[at].members, m) << seen[at].label;
        EXPECT_EQ(seen[at].pools, m * s) << seen[at].label;
        EXPECT_EQ(seen[at].connections, m * m * s) << seen[at].label;
    }
    EXPECT_EQ(seen[1].dir, seen[0].dir);
    EXPECT_EQ(seen[2].dir, seen[0].dir);
    EXPECT_FALSE(std::filesystem::exists(seen[0].dir));
}

TEST(MeasureGroups, AFailedMeasureIsTheLastAndTheFolderIsRemoved) {
    std::vector<std::string> labels;
    std::filesystem::path folder;
    EXPECT_FALSE(measureGroups("scrape_timing_test", {{1, 1}, {2, 2}},
                               [&](const std::string& label, const std::string&, const std::filesystem::path& dir) {
                                   labels.push_back(label);
                                   folder = dir;
                                   return label != "1x1";
                               }));
    EXPECT_EQ(labels, (std::vector<std::string>{"demo", "1x1"}));
    EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace vexbench
