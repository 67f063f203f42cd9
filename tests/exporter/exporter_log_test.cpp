// The exporter's own log lines: their shape in both formats, a value that would break a line, and the
// level that filters them.
#include "host/tools/exporter/exporter_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using vextools::LogFormat;
using vextools::LogLevel;

// 2027-01-04T07:00:54.123Z
constexpr long long kMillis = 1799046054123LL;

TEST(ExporterLog, LogfmtLinesQuoteWhatWouldBreakThem) {
    struct Case {
        LogLevel level;
        const char* message;
        std::string value;
        const char* line;
    };
    const Case cases[] = {
        {LogLevel::kInfo, "listening on http://[::]:9787/metrics", "plain",
         "ts=2027-01-04T07:00:54.123Z level=info msg=\"listening on http://[::]:9787/metrics\" value=plain"},
        {LogLevel::kDebug, "request", "/a b", "ts=2027-01-04T07:00:54.123Z level=debug msg=request value=\"/a b\""},
        {LogLevel::kWarn, "x", "k=v", "ts=2027-01-04T07:00:54.123Z level=warn msg=x value=\"k=v\""},
        {LogLevel::kError, "x", "say \"hi\" \\ there",
         "ts=2027-01-04T07:00:54.123Z level=error msg=x value=\"say \\\"hi\\\" \\\\ there\""},
        // A line feed would begin a line of the client's making: it is shown, not written.
        {LogLevel::kInfo, "x", "/m\nts=0 level=error msg=forged",
         "ts=2027-01-04T07:00:54.123Z level=info msg=x value=\"/m\\\\x0Ats=0 level=error msg=forged\""},
        {LogLevel::kInfo, "x", "", "ts=2027-01-04T07:00:54.123Z level=info msg=x value=\"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(vextools::formatLogLine(LogFormat::kLogfmt, c.level, kMillis, c.message, {{"value", c.value}}),
                  c.line);
    }
}

TEST(ExporterLog, JsonLinesAreOneObjectWithTheFieldsAsWritten) {
    const std::string hostile = "a\"b\\c\td\ne\x01 caf\xc3\xa9 \xff";
    const std::string line =
        vextools::formatLogLine(LogFormat::kJson, LogLevel::kWarn, kMillis, "web configuration reloaded",
                                {{"file", "/etc/vex/web.yml"}, {"err", hostile}});
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const nlohmann::json object = nlohmann::json::parse(line);  // throws on a line that is not JSON
    EXPECT_EQ(object.size(), 5u);
    EXPECT_EQ(object["ts"], "2027-01-04T07:00:54.123Z");
    EXPECT_EQ(object["level"], "warn");
    EXPECT_EQ(object["msg"], "web configuration reloaded");
    EXPECT_EQ(object["file"], "/etc/vex/web.yml");
    // The controls and the byte that is not UTF-8 shown as \xHH, the tab and the letters kept.
    EXPECT_EQ(object["err"], "a\"b\\c\td\\x0Ae\\x01 caf\xc3\xa9 \\xFF");
    EXPECT_TRUE(line.starts_with("{\"ts\":")) << "ts, level and msg first, as the exporters write them";
}

TEST(ExporterLog, TheLevelFiltersAndEachLineIsWrittenWhole) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    vextools::ExporterLog log(LogLevel::kWarn, LogFormat::kLogfmt, out);
    log.debug("one");
    log.info("two");
    log.warn("three");
    log.error("four", {{"err", "why"}});
    std::rewind(out);
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
    std::fclose(out);
    EXPECT_EQ(text.find("msg=one"), std::string::npos);
    EXPECT_EQ(text.find("msg=two"), std::string::npos);
    const std::size_t warn = text.find(" level=warn msg=three\n");
    const std::size_t error = text.find(" level=error msg=four err=why\n");
    EXPECT_NE(warn, std::string::npos) << text;
    EXPECT_NE(error, std::string::npos) << text;
    EXPECT_LT(warn, error);
    EXPECT_TRUE(text.starts_with("ts=")) << text;
}

TEST(ExporterLog, ParsesTheNamesOfLevelsAndFormats) {
    EXPECT_EQ(vextools::parseLogLevel("debug"), LogLevel::kDebug);
    EXPECT_EQ(vextools::parseLogLevel("error"), LogLevel::kError);
    EXPECT_FALSE(vextools::parseLogLevel("warning"));
    EXPECT_FALSE(vextools::parseLogLevel("INFO"));
    EXPECT_EQ(vextools::parseLogFormat("json"), LogFormat::kJson);
    EXPECT_FALSE(vextools::parseLogFormat("text"));
}

}  // namespace
