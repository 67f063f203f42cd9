// The exposition text of a scrape, the members' sample times, and the sharing of one fan-out among
// the requests that arrive while it runs.
#include "host/tools/metrics/metrics_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/tools/metrics/metrics_scrape.h"

namespace {

using vextools::memberTimeIso;
using vextools::memberTimeSeconds;

TEST(MemberTime, ReadsTheSixteenCharacterTimeAsUtc) {
    struct Case {
        const char* text;
        std::optional<double> seconds;
        const char* iso;
    };
    const Case cases[] = {
        {"1261222145500000", 1797951300.0, "2026-12-22T14:55:00.000Z"},
        {"1000101000000000", 946684800.0, "2000-01-01T00:00:00.000Z"},  // century digit 1: the 2000s
        {"0991231235959999", 946684799.999, "1999-12-31T23:59:59.999Z"},
        {"1240229120000000", 1709208000.0, "2024-02-29T12:00:00.000Z"},  // a leap day
        {"1250229120000000", std::nullopt, nullptr},                     // not one in 2025
        {"1261322145500000", std::nullopt, nullptr},                     // month 13
        {"1261222245500000", std::nullopt, nullptr},                     // hour 24
        {"126122214550000", std::nullopt, nullptr},                      // 15 characters
        {"12612221455000 0", std::nullopt, nullptr},                     // a blank
        {"", std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<double> seconds = memberTimeSeconds(c.text);
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value());
        if (seconds) {
            EXPECT_NEAR(*seconds, *c.seconds, 1e-6);
            EXPECT_EQ(memberTimeIso(c.text).value_or(""), c.iso);
        } else {
            EXPECT_FALSE(memberTimeIso(c.text).has_value());
        }
    }
}

TEST(MetricsText, LabelValuesAreEscaped) {
    EXPECT_EQ(vextools::escapeLabelValue("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
    EXPECT_EQ(vextools::escapeLabelValue("DSNA_GBP0"), "DSNA_GBP0");
}

// Whatever bytes a member sends, a label value is valid UTF-8: each byte that does not begin a
// well-formed sequence, and each control character but the line feed, becomes U+FFFD.
TEST(MetricsText, LabelValuesAreAlwaysValidUtf8) {
    const std::string r = "\xef\xbf\xbd";
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"\xe2\x82\xac", "\xe2\x82\xac"},              // the euro sign, kept
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},      // a four-byte sequence, kept
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},    // two-byte sequences, kept
        {"\xe2\x82", r + r},                           // a truncated sequence at the end
        {"\xe2\x82x", r + r + "x"},                    // ... and before an ASCII byte
        {"\x80", r},                                   // a stray continuation byte
        {"\xc0\xaf", r + r},                           // an overlong '/'
        {"\xe0\x80\xaf", r + r + r},                   // an overlong three-byte '/'
        {"\xf0\x80\x80\xaf", r + r + r + r},           // an overlong four-byte '/'
        {"\xed\xa0\x80", r + r + r},                   // a surrogate
        {"\xf4\x90\x80\x80", r + r + r + r},           // past U+10FFFF
        {"\xf5\xff\xfe", r + r + r},                   // bytes that never occur
        {std::string("a\0b", 3), "a" + r + "b"},       // NUL
        {"\r\t\x1b[31m\x7f", r + r + r + "[31m" + r},  // other control characters
        {"\xe2\x82\"\\\n", r + r + "\\\"\\\\\\n"},     // before the escaped ones
        {"\xe2\x82\xac\xac", "\xe2\x82\xac" + r},      // a continuation byte too many
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(vextools::escapeLabelValue(c.in), c.out);
    }
}

vextools::ScrapeSample sampleOfOnePool() {
    vextools::ScrapeSample sample;
    vextools::PoolSample pool;
    pool.group = "DSNA";
    pool.structure = "DSNA_GBP0";
    pool.status = "ACTIVE";
    pool.values[vexhost::poolGaugeIndex("RD_COUNT")] = 2000000000;
    pool.values[vexhost::poolGaugeIndex("RD_HIT_PCT")] = 87;
    pool.values[vexhost::poolGaugeIndex("XI_RATE")] = -1;
    pool.values[vexhost::poolGaugeIndex("STRUCTS")] = 8192;
    pool.timestamp = "1261222145500000";
    sample.pools.push_back(pool);
    sample.connections.push_back({"DSNA", "DSNA_GBP0", "FAILPERS", 2});
    sample.members.push_back({"VEXGBPPL", "RQLA1:SYSA:RQL", true, 5, 0.25});
    sample.members.push_back({"VEXGBPPL", "RQLA4:SYSD:RQL", false, 0, 0});
    sample.tables.push_back({"VEXGBPPL", true, ""});
    sample.tables.push_back({"VEXGBPCL", false, "VEXGBPCL: member X failed"});
    sample.seconds = 0.5;
    return sample;
}

TEST(MetricsText, EachFamilyHasHelpAndTypeAndItsSamples) {
    std::string text = vextools::renderMetrics(sampleOfOnePool(), {7, 3, 1}, "1.3.0");
    const std::string pool = "{group=\"DSNA\",structure=\"DSNA_GBP0\",status=\"ACTIVE\"}";
    for (const std::string& line : std::vector<std::string>{
             "# HELP vex_gbp_reads ", "# TYPE vex_gbp_reads gauge\n", "vex_gbp_reads" + pool + " 2000000000\n",
             "vex_gbp_read_hit_ratio" + pool + " 0.87\n", "vex_gbp_structure_size_bytes" + pool + " 8388608\n",
             "vex_gbp_sample_timestamp_seconds" + pool + " 1797951300\n",
             "vex_gbp_connections{group=\"DSNA\",structure=\"DSNA_GBP0\",status=\"FAILPERS\"} 2\n",
             "vex_member_up{table=\"VEXGBPPL\",node=\"RQLA1:SYSA:RQL\"} 1\n",
             "vex_member_up{table=\"VEXGBPPL\",node=\"RQLA4:SYSD:RQL\"} 0\n",
             "vex_member_rows{table=\"VEXGBPPL\",node=\"RQLA1:SYSA:RQL\"} 5\n",
             "vex_member_duration_seconds{table=\"VEXGBPPL\",node=\"RQLA1:SYSA:RQL\"} 0.25\n",
             "vex_scrape_success{table=\"VEXGBPPL\"} 1\n", "vex_scrape_success{table=\"VEXGBPCL\"} 0\n",
             "# TYPE vex_scrapes_total counter\nvex_scrapes_total 7\n",
             "# TYPE vex_scrape_fanouts_total counter\nvex_scrape_fanouts_total 3\n", "vex_scrape_failures_total 1\n",
             "vex_build_info{version=\"1.3.0\"} 1\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
    }
    // Every family named once in each of HELP and TYPE, and every sample line after its family's.
    std::size_t helps = 0;
    std::size_t types = 0;
    for (std::size_t at = text.find("# HELP "); at != std::string::npos; at = text.find("# HELP ", at + 1)) ++helps;
    for (std::size_t at = text.find("# TYPE "); at != std::string::npos; at = text.find("# TYPE ", at + 1)) ++types;
    EXPECT_EQ(helps, types);
    EXPECT_EQ(helps, 20u);
    // A rate the member does not have (-1) is no sample, not a negative rate.
    EXPECT_EQ(text.find("vex_gbp_cross_invalidations_per_second{"), std::string::npos);
    vextools::ScrapeSample withRate = sampleOfOnePool();
    withRate.pools[0].values[vexhost::poolGaugeIndex("XI_RATE")] = 90;
    EXPECT_NE(
        vextools::renderMetrics(withRate, {}, "1").find("vex_gbp_cross_invalidations_per_second" + pool + " 1.5\n"),
        std::string::npos);
}

// A remote member has one health series per node, from its last row (the later table's rows come
// after their checks); a local member has none, and a group without remote members no such family.
TEST(MetricsText, EachRemoteMemberHasOneHealthSeries) {
    vextools::ScrapeSample sample = sampleOfOnePool();
    EXPECT_EQ(vextools::renderMetrics(sample, {}, "1").find("vex_member_agent_healthy"), std::string::npos);
    sample.members.push_back({"VEXGBPPL", "RQLA2:SYSB:RQL", true, 3, 0.1, "127.0.0.1:5001", true});
    sample.members.push_back({"VEXGBPPL", "RQLA3:SYSC:RQL", true, 2, 0.1, "127.0.0.1:5002", true});
    sample.members.push_back({"VEXGBPCL", "RQLA2:SYSB:RQL", false, 0, 0, "127.0.0.1:5001", false});
    sample.members.push_back({"VEXGBPCL", "RQLA3:SYSC:RQL", true, 4, 0.1, "127.0.0.1:5002", true});
    std::string text = vextools::renderMetrics(sample, {}, "1");
    std::size_t family = text.find("# TYPE vex_member_agent_healthy gauge\n");
    ASSERT_NE(family, std::string::npos) << text;
    std::string series;
    for (std::size_t at = text.find("\nvex_member_agent_healthy{"); at != std::string::npos;
         at = text.find("\nvex_member_agent_healthy{", at + 1)) {
        series += text.substr(at + 1, text.find('\n', at + 1) - at);
    }
    EXPECT_EQ(series,
              "vex_member_agent_healthy{node=\"RQLA2:SYSB:RQL\",address=\"127.0.0.1:5001\"} 0\n"
              "vex_member_agent_healthy{node=\"RQLA3:SYSC:RQL\",address=\"127.0.0.1:5002\"} 1\n");
    EXPECT_GT(text.find("\nvex_member_agent_healthy{"), family);
}

TEST(MetricsText, ATimeThatIsNoTimeLeavesOutOnlyItsSample) {
    vextools::ScrapeSample sample = sampleOfOnePool();
    sample.pools[0].timestamp = "not a time";
    std::string text = vextools::renderMetrics(sample, {}, "1");
    EXPECT_EQ(text.find("vex_gbp_sample_timestamp_seconds{"), std::string::npos);
    EXPECT_NE(text.find("vex_gbp_reads{"), std::string::npos);
}

// Requests that arrive while a fan-out runs wait for it and share its sample; the next request after
// it starts another.
// Requests that arrive while a fan-out runs share it.  The fan-out is held by the test until every
// request has been made (and a while longer, so that the last one to count itself has reached its
// wait), so the sharing does not depend on how fast the machine starts the threads.
TEST(SharedScrape, RequestsThatArriveTogetherShareOneFanOut) {
    constexpr int kRequests = 16;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> fanOuts{0};
    std::atomic<int> arrived{0};
    vextools::SharedScrape shared([&] {
        int now = ++running;
        most = std::max(most.load(), now);
        ++fanOuts;
        for (int i = 0; i < 10000 && arrived.load() < kRequests; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        --running;
        vextools::ScrapeSample sample;
        sample.tables.push_back({"VEXGBPPL", true, ""});
        return sample;
    });
    std::vector<std::thread> threads;
    std::vector<vextools::SharedScrape::Result> results(kRequests);
    for (int i = 0; i < kRequests; ++i) {
        threads.emplace_back([&, i] {
            ++arrived;
            results[static_cast<std::size_t>(i)] = shared.get();
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(fanOuts.load(), 1);
    for (const auto& result : results) ASSERT_NE(result.sample, nullptr);
    vextools::SharedScrape::Result next = shared.get();
    EXPECT_EQ(fanOuts.load(), static_cast<int>(next.counters.fanouts));
    EXPECT_EQ(next.counters.scrapes, static_cast<uint64_t>(kRequests + 1));
    EXPECT_EQ(next.counters.failures, 0u);
}

TEST(SharedScrape, AFailedTableOrAThrowCountsAsAFailure) {
    int call = 0;
    vextools::SharedScrape shared([&] {
        if (++call == 2) throw std::runtime_error("out of memory");
        vextools::ScrapeSample sample;
        sample.tables.push_back({"VEXGBPPL", call != 3, ""});
        return sample;
    });
    EXPECT_EQ(shared.get().counters.failures, 0u);
    vextools::SharedScrape::Result thrown = shared.get();
    EXPECT_EQ(thrown.counters.failures, 1u);
    ASSERT_EQ(thrown.sample->tables.size(), 1u);
    EXPECT_FALSE(thrown.sample->tables[0].ok);
    EXPECT_EQ(shared.get().counters.failures, 2u);
    EXPECT_EQ(shared.get().counters.failures, 2u);
}

}  // namespace
