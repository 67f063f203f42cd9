// The status page's collectors, history and JSON.
#include "host/tools/exporter/status_page.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

namespace vextools {
namespace {

using nlohmann::json;

// Hit ratios below these are shown as needing attention.
constexpr double kHitRatioCritical = 0.5;
// Both limits are exclusive: a ratio of exactly 0.5 is a warning, and one of exactly 0.8 is not
// flagged.
constexpr double kHitRatioWarning = 0.8;

// The order is a contract: each value is both the slot that statusCollectors() fills and the
// offset that statusRows() adds when it looks in a scrape. kStatusCount has to stay last, since it
// is used as the number of collectors.
enum StatusCollector : std::size_t { kMembers, kHitRatios, kCrossInvalidations, kConnections, kStatusCount };

// Each query passed in has to name its number column "value", and its other columns as in
// `labels`, because labelOf() later looks the rows' labels up by those names.
CollectorDefinition follower(std::string name, std::string sql, std::vector<std::string> labels) {
    CollectorDefinition definition;
    definition.name = std::move(name);
    definition.type = "gauge";
    definition.help = "The status page's rows.";
    definition.sql = std::move(sql);
    definition.labels = std::move(labels);
    definition.value = "value";
    definition.followsFanOut = true;
    return definition;
}

// The collector's samples in `sample`, its results the last kStatusCount; nothing (and `*why`) when
// the scrape has none of them.
std::optional<std::vector<SampleLine>> statusRows(const ScrapeSample& sample, StatusCollector which,
                                                  std::vector<std::string>* why) {
    // The sizes are unsigned, so with fewer collectors than kStatusCount the subtraction below
    // would wrap round to a huge index.
    if (sample.collectors.size() < kStatusCount) return std::nullopt;
    // Counted from the end, so the number of metrics' collectors in front does not matter. With 10
    // results, kHitRatios (1) is at 10 - 4 + 1 = 7.
    const CollectorResult& result = sample.collectors[sample.collectors.size() - kStatusCount + which];
    if (!result.ok) {
        if (why != nullptr) {
            why->push_back(result.name + ": " + (result.error.empty() ? "not collected yet" : result.error));
        }
        return std::nullopt;
    }
    return parseSampleLines(result.text);
}

// A label that is absent and one that is empty look the same to callers, which test only for an
// empty string.
std::string labelOf(const SampleLine& line, const std::string& name) {
    auto found = line.labels.find(name);
    return found == line.labels.end() ? std::string() : found->second;
}

// record() and structuresOf() both build their keys here, so a history series has the same name as
// the structure in the attention list. Group "G1" and structure "S1" give "G1/S1". The status is
// not part of the key, so a change of status does not start a new structure.
std::string structureKey(const SampleLine& line) {
    return labelOf(line, "group") + "/" + labelOf(line, "structure");
}

// A number as JSON takes it: null for NaN and the infinities.
json number(double value) {
    return std::isfinite(value) ? json(value) : json(nullptr);
}

// Reads one label value of the exposition text from `at` (just after its opening quote) to its closing
// quote, unescaped; false when the text ends first.
bool readLabelValue(std::string_view text, std::size_t* at, std::string* value) {
    while (*at < text.size()) {
        const char c = text[(*at)++];
        if (c == '"') return true;
        if (c != '\\') {
            *value += c;
            continue;
        }
        // A backslash that ends the text has nothing to escape, so the value is unfinished and the
        // whole line is given up.
        if (*at >= text.size()) return false;
        // After a backslash, n becomes a newline and any other character stands for itself, which
        // covers the escaped quote and the escaped backslash.
        const char escaped = text[(*at)++];
        *value += escaped == 'n' ? '\n' : escaped;
    }
    return false;
}

// The metric's name is only stepped over, as the caller already knows which collector the text
// came from. For example, m{node="a",table="t"} 1 gives the labels node=a and table=t and the
// value 1.
std::optional<SampleLine> parseSampleLine(std::string_view line) {
    SampleLine sample;
    // The first brace or space ends the name: a brace starts the labels, a space the value. If
    // neither is there, or nothing stands before it, the line is no sample.
    std::size_t at = line.find_first_of("{ ");
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    if (line[at] == '{') {
        ++at;
        while (at < line.size() && line[at] != '}') {
            const std::size_t equals = line.find("=\"", at);
            if (equals == std::string_view::npos) return std::nullopt;
            std::string name(line.substr(at, equals - at));
            at = equals + 2;
            std::string value;
            if (!readLabelValue(line, &at, &value)) return std::nullopt;
            sample.labels[std::move(name)] = std::move(value);
            // The comma is skipped only if present, so a trailing one before the closing brace is
            // accepted too.
            if (at < line.size() && line[at] == ',') ++at;
        }
        // The line ended inside the label list, with no closing brace.
        if (at >= line.size()) return std::nullopt;
        ++at;  // the closing brace
    }
    if (at >= line.size() || line[at] != ' ') return std::nullopt;
    // strtod needs a terminated string, which a view into a longer text is not, hence the copy.
    const std::string number(line.substr(at + 1));
    char* end = nullptr;
    sample.value = std::strtod(number.c_str(), &end);
    // The number must take up the rest of the line, so a sample with a timestamp after its value
    // is refused. strtod also reads NaN and the infinities, which is why number() has to turn
    // those into null later.
    if (end == number.c_str() || *end != '\0') return std::nullopt;
    return sample;
}

// One node, folded from its rows, one for each table. allUp can start as true because membersOf()
// creates a Member only when it has a row to apply to it.
struct Member {
    std::string node;
    bool allUp = true;
    bool offline = false;
    std::string endpoint;
    std::string health;
    std::string error;
    json tables = json::array();
};

// The members of the scrape, by node, each with its tables and the first reason it is not up.
std::vector<Member> membersOf(const std::vector<SampleLine>& rows) {
    // The map groups the rows by node whatever order they come in, and leaves the members sorted
    // by node.
    std::map<std::string, Member> byNode;
    for (const SampleLine& row : rows) {
        const std::string node = labelOf(row, "node");
        Member& member = byNode[node];
        member.node = node;
        // The members query yields 1 only for a member that was asked and answered with status 0
        // and no error. Anything else, NaN included, counts as not up.
        const bool up = row.value == 1;
        member.allUp = member.allUp && up;
        // One row with online "N" is enough to mark the whole node offline.
        member.offline = member.offline || labelOf(row, "online") == "N";
        if (member.endpoint.empty()) member.endpoint = labelOf(row, "endpoint");
        if (member.health.empty()) member.health = labelOf(row, "health");
        std::string why = labelOf(row, "error");
        if (why.empty()) why = labelOf(row, "last_error");
        // "not asked" is used only when no other reason was given and the member is not offline,
        // since memberState() already says "offline" for that case.
        if (!up && why.empty() && labelOf(row, "asked") == "N" && labelOf(row, "online") != "N") why = "not asked";
        if (member.error.empty()) member.error = why;
        member.tables.push_back({{"table", labelOf(row, "table")}, {"up", up}, {"error", why}});
    }
    std::vector<Member> members;
    members.reserve(byNode.size());
    for (auto& entry : byNode) members.push_back(std::move(entry.second));
    return members;
}

// Being up is tested first, so "offline" is said only of a member with at least one table that is
// not up.
std::string memberState(const Member& member) {
    if (member.allUp) return "up";
    return member.offline ? "offline" : "down";
}

// The two optionals stay empty when the collector concerned had no row for the structure, and
// json() then writes null, which keeps "not known" apart from a ratio or rate of 0.
struct Structure {
    std::string group;
    std::string structure;
    std::string status;
    std::optional<double> hitRatio;
    std::optional<double> xiPerSecond;
    std::map<std::string, double> connections;
};

// The structures of the scrape by group and name: their hit ratio, rate and connections.
std::map<std::string, Structure> structuresOf(const ScrapeSample& sample, std::vector<std::string>* missing) {
    std::map<std::string, Structure> structures;
    // Finds the row's structure or creates it, so one that appears in just one of the three
    // collectors is still listed, with its other fields left empty.
    auto at = [&](const SampleLine& row) -> Structure& {
        Structure& s = structures[structureKey(row)];
        s.group = labelOf(row, "group");
        s.structure = labelOf(row, "structure");
        return s;
    };
    // The structure's own status is taken only from these rows. In the connection rows below, the
    // label "status" is the connection's status instead.
    if (auto rows = statusRows(sample, kHitRatios, missing)) {
        for (const SampleLine& row : *rows) {
            Structure& s = at(row);
            s.status = labelOf(row, "status");
            s.hitRatio = row.value;
        }
    }
    if (auto rows = statusRows(sample, kCrossInvalidations, missing)) {
        for (const SampleLine& row : *rows) at(row).xiPerSecond = row.value;
    }
    if (auto rows = statusRows(sample, kConnections, missing)) {
        for (const SampleLine& row : *rows) at(row).connections[labelOf(row, "status")] += row.value;
    }
    return structures;
}

// Rounds to the nearest whole percent, so 0.797, which is under the warning limit, is shown as
// "80%".
std::string percent(double ratio) {
    return std::to_string(static_cast<int>(std::lround(ratio * 100))) + "%";
}

json attentionItem(const char* level, std::string what, std::string why) {
    return {{"level", level}, {"what", std::move(what)}, {"why", std::move(why)}};
}

// What a person should look at first: failed tables and members not up, then agents that are not
// serving, low hit ratios and connections that are not active; the critical before the warnings.
json attentionOf(const ScrapeSample& sample, const std::vector<Member>& members,
                 const std::map<std::string, Structure>& structures) {
    // Two lists are kept so that the loops can follow the data's order and the critical items
    // still come out first when the warnings are appended at the end.
    json critical = json::array();
    json warning = json::array();
    for (const TableOutcome& table : sample.tables) {
        if (!table.ok) critical.push_back(attentionItem("critical", "table " + table.table, table.error));
    }
    for (const Member& member : members) {
        if (!member.allUp) {
            critical.push_back(attentionItem("critical", "member " + member.node,
                                             memberState(member) + (member.error.empty() ? "" : ": " + member.error)));
        } else if (!member.endpoint.empty() && !member.health.empty() && member.health != "SERVING") {
            // Reached only by a member that is fully up and has both an endpoint and a health. A
            // member that is down is reported once, as critical, without a second item for its
            // agent.
            warning.push_back(
                attentionItem("warning", "member " + member.node, "its agent's health: " + member.health));
        }
    }
    for (const auto& [key, s] : structures) {
        // A ratio of 0.45 is critical and one of 0.6 a warning. A NaN ratio compares false with
        // both limits and gives no item.
        if (s.hitRatio && *s.hitRatio < kHitRatioCritical) {
            critical.push_back(attentionItem("critical", "structure " + key, "read hit ratio " + percent(*s.hitRatio)));
        } else if (s.hitRatio && *s.hitRatio < kHitRatioWarning) {
            warning.push_back(attentionItem("warning", "structure " + key, "read hit ratio " + percent(*s.hitRatio)));
        }
        for (const auto& [status, count] : s.connections) {
            if (status == "ACTIVE") continue;
            warning.push_back(attentionItem("warning", "structure " + key,
                                            std::to_string(static_cast<long long>(count)) + " connection" +
                                                (count == 1 ? "" : "s") + " " +
                                                (status.empty() ? "without status" : status)));
        }
    }
    for (json& item : warning) critical.push_back(std::move(item));
    return critical;
}

}  // namespace

// Filled by index and not by push_back, so that the order always matches StatusCollector, as
// statusRows() requires.
std::vector<CollectorDefinition> statusCollectors() {
    std::vector<CollectorDefinition> collectors(kStatusCount);
    // A comparison with a NULL column is NULL in SQL; the outer coalesce turns that into 0, so
    // that such a member reads as not up.
    collectors[kMembers] =
        follower("vex_status_members",
                 "SELECT rtrim(NODE) AS node, TABLENAME AS \"table\", coalesce(ONLINE, '') AS online, "
                 "coalesce(ASKED, '') AS asked, coalesce(ERROR, '') AS error, "
                 "coalesce(ENDPOINT, '') AS endpoint, coalesce(HEALTH, '') AS health, "
                 "coalesce(LAST_ERROR, '') AS last_error, "
                 "coalesce(ASKED = 'Y' AND STATUS = 0 AND ERROR IS NULL, 0) AS value FROM VEXMEMBERS",
                 {"node", "table", "online", "asked", "error", "endpoint", "health", "last_error"});
    // The percentage becomes a ratio, 85 giving 0.85, to suit the limits and percent(). Dividing
    // by 100.0 keeps the fraction where an integer division could lose it.
    collectors[kHitRatios] =
        follower("vex_status_read_hit_ratio",
                 "SELECT rtrim(DSGROUP) AS \"group\", rtrim(STRUCTN) AS structure, rtrim(STRUCTST) AS status, "
                 "RD_HIT_PCT / 100.0 AS value FROM VEXGBPPL",
                 {"group", "structure", "status"});
    // A rate of 120 gives 2 per second. The CASE has no ELSE, so a negative or NULL XI_RATE yields
    // NULL and not a false number.
    collectors[kCrossInvalidations] =
        follower("vex_status_cross_invalidations_per_second",
                 "SELECT rtrim(DSGROUP) AS \"group\", rtrim(STRUCTN) AS structure, rtrim(STRUCTST) AS status, "
                 "CASE WHEN XI_RATE >= 0 THEN XI_RATE / 60.0 END AS value FROM VEXGBPPL",
                 {"group", "structure", "status"});
    // Grouped by the first three columns: one row for each status that a structure's connections
    // have, with their count.
    collectors[kConnections] =
        follower("vex_status_connections",
                 "SELECT rtrim(DSGROUPN) AS \"group\", rtrim(STRUCTN) AS structure, rtrim(CONSTAT) AS status, "
                 "count(*) AS value FROM VEXGBPCL GROUP BY 1, 2, 3",
                 {"group", "structure", "status"});
    return collectors;
}

std::vector<SampleLine> parseSampleLines(std::string_view text) {
    std::vector<SampleLine> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // The end of the text is handled apart because npos + 1 wraps to 0, which would start
        // again at the same line for ever. A last line without a newline is still read.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (std::optional<SampleLine> sample = parseSampleLine(line)) lines.push_back(std::move(*sample));
    }
    return lines;
}

// A point is added even when the scrape has no hit ratios. It then holds only its time, and json()
// shows a gap there.
void StatusBoard::record(const ScrapeSample& sample, double time) {
    HistoryPoint point;
    point.time = time;
    if (auto rows = statusRows(sample, kHitRatios, nullptr)) {
        // Sorting by name first makes the limit below keep the same structures from scrape to
        // scrape, whatever order the rows come in. Of two rows with the same key, the first
        // counts.
        std::map<std::string, double> ratios;
        for (const SampleLine& row : *rows) ratios.emplace(structureKey(row), row.value);
        for (const auto& entry : ratios) {
            if (point.ratios.size() >= maxStructures_) break;
            point.ratios.emplace_back(entry);
        }
    }
    // Locked only now: the parsing above touches nothing shared, so a json() running at the same
    // time is not held up by it.
    std::lock_guard lock(mutex_);
    history_.push_back(std::move(point));
    while (history_.size() > maxPoints_) history_.pop_front();
    lastTime_ = time;
}

std::size_t StatusBoard::points() const {
    std::lock_guard lock(mutex_);
    return history_.size();
}

std::string StatusBoard::json(const ScrapeSample& sample, std::string_view version) const {
    std::vector<std::string> missing;
    // The namespace is spelled out because inside this class the plain name json means this
    // method, not the alias above.
    nlohmann::json out;
    out["version"] = version;
    out["chart"] = webHasChart();
    out["scrapeSeconds"] = number(sample.seconds);
    // Made an array up front, so that a scrape without tables gives [] and not null. The members
    // and structures below do the same.
    out["tables"] = nlohmann::json::array();
    for (const TableOutcome& table : sample.tables) {
        out["tables"].push_back({{"table", table.table}, {"ok", table.ok}, {"error", table.error}});
    }
    std::vector<Member> members;
    // When the rows are missing, the list of members is empty and the reason is in "missing",
    // which lets the page tell "no members" from "not collected".
    if (auto rows = statusRows(sample, kMembers, &missing)) members = membersOf(*rows);
    out["members"] = nlohmann::json::array();
    for (const Member& member : members) {
        out["members"].push_back({{"node", member.node},
                                  {"state", memberState(member)},
                                  {"online", !member.offline},
                                  {"endpoint", member.endpoint},
                                  {"health", member.health},
                                  {"error", member.error},
                                  {"tables", member.tables}});
    }
    const std::map<std::string, Structure> structures = structuresOf(sample, &missing);
    out["structures"] = nlohmann::json::array();
    for (const auto& [key, s] : structures) {
        out["structures"].push_back({{"group", s.group},
                                     {"structure", s.structure},
                                     {"status", s.status},
                                     {"hitRatio", s.hitRatio ? number(*s.hitRatio) : nlohmann::json(nullptr)},
                                     {"xiPerSecond", s.xiPerSecond ? number(*s.xiPerSecond) : nlohmann::json(nullptr)},
                                     {"connections", s.connections}});
    }
    out["attention"] = attentionOf(sample, members, structures);
    out["missing"] = missing;

    // From here on the shared history is read, and the lock is held until the return. "time" is
    // that of the latest record(), or 0 before the first, and is not taken from `sample`.
    std::lock_guard lock(mutex_);
    out["time"] = lastTime_;
    // The chart's data: the times, and a series per structure seen in any point kept.
    std::set<std::string> names;
    // A structure can be absent from some points, so the names are gathered from all of them. The
    // set also puts the series in name order.
    for (const HistoryPoint& point : history_) {
        for (const auto& ratio : point.ratios) names.insert(ratio.first);
    }
    nlohmann::json times = nlohmann::json::array();
    for (const HistoryPoint& point : history_) times.push_back(point.time);
    nlohmann::json series = nlohmann::json::array();
    for (const std::string& name : names) {
        // Each point obeys the limit, but different points may hold different structures, so the
        // names together can exceed it. The first by name are kept.
        if (series.size() >= maxStructures_) break;
        nlohmann::json values = nlohmann::json::array();
        for (const HistoryPoint& point : history_) {
            auto found = std::ranges::find(point.ratios, name, &std::pair<std::string, double>::first);
            // The null keeps every series as long as the list of times, so that values line up by
            // position: a structure absent from the second of three points gives, say, [0.9, null,
            // 0.8].
            values.push_back(found == point.ratios.end() ? nlohmann::json(nullptr) : number(found->second));
        }
        series.push_back({{"name", name}, {"values", std::move(values)}});
    }
    out["history"] = {{"time", std::move(times)}, {"series", std::move(series)}};
    // Label values are valid UTF-8 already (the exposition's escaping); any other text is replaced
    // where it is not, rather than fail the answer.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string targetListJson(const std::vector<std::pair<std::string, std::string>>& targets) {
    // Starting from an array makes an exporter without targets answer with an empty list and not
    // null.
    nlohmann::json names = nlohmann::json::array();
    // Only the first of each pair, the name, is given out; the second stays out of the answer.
    for (const auto& target : targets) names.push_back(target.first);
    return nlohmann::json{{"targets", std::move(names)}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The page's files, generated into the build (embed_web_assets.cmake).
struct EmbeddedAsset {
    const char* name;
    const char* contentType;
    const unsigned char* data;
    std::size_t size;
};
// A const at namespace scope is private to its source file unless declared extern, so the
// generated definitions need extern too, or these declarations in view. The array's length is not
// known here, hence the separate count.
extern const EmbeddedAsset kWebAssets[];
extern const std::size_t kWebAssetCount;
extern const bool kWebHasChart;

std::optional<WebAsset> webAsset(std::string_view name) {
    for (std::size_t i = 0; i < kWebAssetCount; ++i) {
        const EmbeddedAsset& asset = kWebAssets[i];
        // The name must match an entry exactly, case included. It is only compared with the table
        // and never used as a path.
        if (name == asset.name) {
            // The result is a view of the compiled-in bytes, not a copy, and carries its size, so
            // the data needs no terminator and may contain zero bytes.
            return WebAsset{{reinterpret_cast<const char*>(asset.data), asset.size}, asset.contentType};
        }
    }
    return std::nullopt;
}

bool webHasChart() {
    return kWebHasChart;
}

}  // namespace vextools
