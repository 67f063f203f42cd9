// Writing a scrape in the Prometheus text exposition format.
#include "host/tools/metrics/metrics_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace vextools {
namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at the very end of the year.
    year -= month <= 2 ? 1 : 0;
    // An era is 400 years. Integer division rounds toward zero, so 399 is taken off a negative
    // year first; that keeps yearOfEra within 0 to 399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // March becomes month 0 and February month 11. The 153 / 5 step gives the days before the
    // month: 0 for March, and (153 * 10 + 2) / 5 = 306 for January.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 itself the era is 4 and dayOfEra 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

struct MemberTime {
    int year, month, day, hour, minute, second, millisecond;
};

// The month must be 1 to 12, as it indexes the table unchecked. By the leap rule 2000 has a 29
// February and 2100 has none.
int daysInMonth(int year, int month) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

std::optional<MemberTime> parseMemberTime(std::string_view text) {
    // The exact length keeps the fixed offsets read below inside the text, and the digit test
    // after it keeps signs and blanks out of the arithmetic.
    if (text.size() != 16) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    // 1261222145500000 gives the year 1900 + 1 * 100 + 26 = 2026, then month 12, day 22, 14:55:00
    // and 0 milliseconds.
    MemberTime time{1900 + number(0, 1) * 100 + number(1, 2),
                    number(3, 2),
                    number(5, 2),
                    number(7, 2),
                    number(9, 2),
                    number(11, 2),
                    number(13, 3)};
    // The month is tested before the day because daysInMonth indexes by it. A second of 60 is
    // refused, so a leap second does not parse.
    if (time.month < 1 || time.month > 12 || time.day < 1 || time.day > daysInMonth(time.year, time.month) ||
        time.hour > 23 || time.minute > 59 || time.second > 59) {
        return std::nullopt;
    }
    return time;
}

// A HELP line escapes only the backslash and the line feed; a double quote stays as it is, unlike
// in a label value.
std::string escapeHelp(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

void writeOwn(Exposition& out, const ScrapeSample& sample, const ScrapeCounters& counters, std::string_view version) {
    // With no table outcomes these two families are left out altogether, rather than written as
    // failures or as a duration of 0.
    if (!sample.tables.empty()) {
        out.family("vex_scrape_success", "gauge", "Whether the table's statement of the last fan-out ran to its end.");
        for (const TableOutcome& t : sample.tables) out.sample({{"table", t.table}}, t.ok ? "1" : "0");
        out.family("vex_scrape_duration_seconds", "gauge", "Time the last fan-out over the members took.");
        out.sample({}, sampleValue(sample.seconds));
    }
    // The three counters are written on every scrape, zeros included. Their cast to double is
    // exact up to 2^53.
    out.family("vex_scrapes_total", "counter", "Requests for the metrics.");
    out.sample({}, sampleValue(static_cast<double>(counters.scrapes)));
    out.family("vex_scrape_fanouts_total", "counter",
               "Fan-outs over the members; requests that arrive together, or within the minimum interval, share one.");
    out.sample({}, sampleValue(static_cast<double>(counters.fanouts)));
    out.family("vex_scrape_failures_total", "counter", "Fan-outs in which a table's statement failed.");
    out.sample({}, sampleValue(static_cast<double>(counters.failures)));
    if (!sample.collectors.empty()) {
        out.family("vex_collector_success", "gauge",
                   "Whether the collector's statement gave its samples (1) or not (0).");
        for (const CollectorResult& c : sample.collectors) out.sample({{"collector", c.name}}, c.ok ? "1" : "0");
        out.family(
            "vex_collector_age_seconds", "gauge",
            "Age of the collector's result served: 0 when collected by this scrape, more within its minimum interval.");
        // The collectors are walked a second time because a family's samples must stand together
        // under its own HELP and TYPE lines.
        for (const CollectorResult& c : sample.collectors)
            out.sample({{"collector", c.name}}, sampleValue(c.ageSeconds));
    }
    if (!sample.requests.empty()) {
        out.family("vex_table_requests_total", "counter", "Requests made on the table's plug-in.");
        for (const auto& [table, count] : sample.requests)
            out.sample({{"table", table}}, sampleValue(static_cast<double>(count)));
    }
    out.family("vex_build_info", "gauge", "Version of the exporter; always 1.");
    out.sample({{"version", version}}, "1");
}

}  // namespace

std::optional<double> memberTimeSeconds(std::string_view text) {
    std::optional<MemberTime> time = parseMemberTime(text);
    if (!time) return std::nullopt;
    // For 2026-12-22 14:55:00 this is 20809 * 86400 + 14 * 3600 + 55 * 60 = 1797951300.
    int64_t seconds = daysFromCivil(time->year, time->month, time->day) * 86400 + int64_t{time->hour} * 3600 +
                      int64_t{time->minute} * 60 + time->second;
    return static_cast<double>(seconds) + time->millisecond / 1000.0;
}

std::optional<std::string> memberTimeIso(std::string_view text) {
    std::optional<MemberTime> time = parseMemberTime(text);
    if (!time) return std::nullopt;
    // The result takes 24 characters and the terminator. The Z holds because the digits are taken
    // as UTC, with no shift of zone.
    std::array<char, 32> iso{};
    (void)std::snprintf(iso.data(), iso.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", time->year, time->month,
                        time->day, time->hour, time->minute, time->second, time->millisecond);
    return std::string(iso.data());
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` (1 to 4), or 0 when its first
// byte does not begin one: a stray continuation byte, a truncated sequence, an overlong form, a
// surrogate, or a code point past U+10FFFF.
std::size_t utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The text must not be empty, as its first byte is read without a test.
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte, narrowed for the lead bytes that need it
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;   // overlong below U+0800
        if (lead == 0xed) high = 0x9f;  // surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;   // overlong below U+10000
        if (lead == 0xf4) high = 0x8f;  // past U+10FFFF
    } else {
        // What is left are the continuation bytes 0x80 to 0xbf, the leads 0xc0 and 0xc1, which
        // could only begin overlong forms, and 0xf5 and above.
        return 0;
    }
    // The size is compared first, so the second byte is read only when it exists. Bytes three and
    // four need just the plain continuation range.
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
    }
    return length;
}

}  // namespace

void appendLabelValue(std::string_view value, std::string* out) {
    // U+FFFD, the replacement character, for each byte that cannot be written as it came: a label
    // value must be UTF-8 (a scraper drops the whole scrape otherwise), and a control character has
    // no escape in the format.
    constexpr std::string_view kReplacement = "\xef\xbf\xbd";
    while (!value.empty()) {
        const char c = value.front();
        // The length is taken from what remains of the value, so after a bad byte the decoding
        // starts afresh at the next one: 0xe2 0x82 followed by A gives two replacement characters
        // and then A.
        const std::size_t length = utf8SequenceLength(value);
        if (c == '\\' || c == '"') {
            *out += '\\';
            *out += c;
        } else if (c == '\n') {
            *out += "\\n";
        } else if (length == 0 || (length == 1 && (static_cast<unsigned char>(c) < 0x20 || c == 0x7f))) {
            *out += kReplacement;
        } else {
            // A well-formed sequence is copied whole and skipped whole; the single-byte step below
            // would otherwise land on its continuation bytes and replace them.
            out->append(value.substr(0, length));
            value.remove_prefix(length);
            continue;
        }
        value.remove_prefix(1);
    }
}

std::string escapeLabelValue(std::string_view value) {
    std::string out;
    // This is only a first guess at the size: an escape takes two bytes for one and a replacement
    // three, so the string may still grow.
    out.reserve(value.size());
    appendLabelValue(value, &out);
    return out;
}

std::string renderMetrics(const ScrapeSample& sample, const ScrapeCounters& counters, std::string_view version) {
    Exposition out;
    // A collector's text already carries its own HELP and TYPE, so it goes in as it is, and an
    // empty one adds nothing.
    for (const CollectorResult& collector : sample.collectors) out.append(collector.text);
    writeOwn(out, sample, counters, version);
    return out.take();
}

std::string sampleValue(double value) {
    // Infinity and NaN are settled first, as printf spells them differently from the format.
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    if (std::isnan(value)) return "NaN";
    // The bound is 2^53. Below it the cast to int64_t cannot overflow and no digit is lost:
    // 1797951300 is written in full, without an exponent.
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
        return std::to_string(static_cast<int64_t>(value));
    }
    // Fifteen digits: a millisecond of a time since the epoch, and no binary noise of a division.
    std::array<char, 32> text{};
    (void)std::snprintf(text.data(), text.size(), "%.15g", value);
    return text.data();
}

void Exposition::family(std::string_view name, std::string_view type, std::string_view help) {
    // The name is kept for the samples that follow, so family() must come before sample(). Text
    // added by append() does not change it.
    name_ = name;
    text_.append("# HELP ").append(name).append(" ").append(escapeHelp(help)).append("\n");
    text_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void Exposition::sample(std::initializer_list<std::pair<std::string_view, std::string_view>> labels,
                        const std::string& value) {
    text_ += name_;
    // Without labels the braces are left out too: the name, a blank and the value make the whole
    // line.
    if (labels.size() > 0) {
        text_ += '{';
        bool first = true;
        for (const auto& [label, labelValue] : labels) {
            if (!first) text_ += ',';
            first = false;
            text_.append(label).append("=\"").append(escapeLabelValue(labelValue)).append("\"");
        }
        text_ += '}';
    }
    text_.append(" ").append(value).append("\n");
}

}  // namespace vextools
