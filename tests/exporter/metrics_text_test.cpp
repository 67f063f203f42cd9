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

// The sixteen digits read as one century digit, then two each for year, month, day, hour, minute
// and second, and three for milliseconds: 1 26 12 22 14 55 00 000 is 2026-12-22 14:55:00.000.
TEST(MemberTime, ReadsTheSixteenCharacterTimeAsUtc) {
    struct Case {
        const char* text;
        std::optional<double> seconds;
        // Null exactly where seconds is empty. The loop compares it only after a successful parse,
        // so a new refused case must leave both empty.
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
        // An ASSERT, because the next step dereferences both optionals. A mismatch ends the test
        // here, so the cases after it do not run.
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value());
        if (seconds) {
            // A double near 946684799.999 has steps of about 0.0000001 s, so the fraction is not
            // exact. The tolerance allows for that and still catches a lost millisecond.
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
        sample.fannedOut = true;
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
        sample.fannedOut = true;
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
