// The status page's data: the exposition's sample lines read back as written, the history bounded,
// the members' states and the rows that need attention from a scrape's results, and the exporter's
// /status.json: the same group as its /metrics, no fan-out of its own, behind the same TLS and users,
// and one page per target with --targets.
#include "host/tools/exporter/status_page.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "exporter_test_files.h"
#include "support/exporter_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vextest::demoCopy;
using vextest::ExporterProcess;
using vextest::samplesOf;
using vextools::CollectorResult;
using vextools::Exposition;
using vextools::ScrapeSample;
using vextools::StatusBoard;

// Each test passes a name of its own, so the databases, logs and configuration files of two tests
// in this suite do not share a directory.
fs::path workDir(const std::string& name) {
    return vextest::suiteDir("status", name);
}

// Returns the path as text so that a call can stand inside an argument list, as in the --targets
// test. The stream is destroyed, and with that flushed and closed, before the caller goes on, so a
// process started next reads the full text.
std::string writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return path.string();
}

TEST(StatusSampleLines, LabelsAndValuesReadBackAsTheExpositionWroteThem) {
    // Label values of the characters that the format escapes or that delimit a sample, in any order.
    const std::vector<std::string> pieces = {"a", "\"", "\\", "\n", ",", "}", "{", "=", " ", "=\"", "\u00e9", "\\n"};
    // The fixed seed gives the same sequence of pieces on each run, so a round that fails fails
    // again when the test is repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 500; ++round) {
        std::string first;
        std::string second;
        // The remainder by 8 gives 0 to 7 pieces, so empty label values are covered too. A piece
        // can follow another that changes its meaning, such as a lone backslash before a quote.
        for (int i = static_cast<int>(random() % 8); i > 0; --i) first += pieces[random() % pieces.size()];
        for (int i = static_cast<int>(random() % 8); i > 0; --i) second += pieces[random() % pieces.size()];
        // Rounds 0, 5, 10 and so on use infinity. The others scale a 32-bit integer by a power of
        // two from 2^0 down to 2^-39, which a double holds exactly: 3 scaled by 2^-1 is 1.5.
        const double value = round % 5 == 0
                                 ? std::numeric_limits<double>::infinity()
                                 : std::ldexp(static_cast<double>(random()), -static_cast<int>(random() % 40));
        Exposition out;
        out.family("vex_x", "gauge", "x");
        // The written text is kept because the value read back is compared with what strtod makes
        // of this text, not with the double. The check is then about the parser and not about how
        // many digits the writer chose.
        const std::string written = vextools::sampleValue(value);
        out.sample({{"first", first}, {"second", second}}, written);
        // A sample without labels follows the one with labels, so a parser that runs past the end
        // of the first label set, or carries its labels over, is caught on the second line.
        out.sample({}, "3");
        const std::string text = out.take();
        const std::vector<vextools::SampleLine> lines = vextools::parseSampleLines(text);
        // A newline from a label value that reached the text unescaped would split the first
        // sample and change this count. It is an assertion because both entries are indexed below.
        ASSERT_EQ(lines.size(), 2u) << text;
        EXPECT_EQ(lines[0].labels.at("first"), first) << text;
        EXPECT_EQ(lines[0].labels.at("second"), second) << text;
        EXPECT_EQ(lines[0].value, std::strtod(written.c_str(), nullptr)) << text;
        EXPECT_TRUE(lines[1].labels.empty());
        EXPECT_EQ(lines[1].value, 3);
    }
    // Text that is not a sample line is left out, not misread.
    for (const char* broken : {"vex_x{a=\"b} 1", "vex_x{a=\"b\"} one", "vex_x{a=\"b\"}", "{a=\"b\"} 1", "vex_x"}) {
        // The five texts lack, in order, the closing quote, a numeric value, any value after the
        // labels, the metric's name, and any value after a bare name.
        EXPECT_TRUE(vextools::parseSampleLines(broken).empty()) << broken;
    }
}

// A collector's result of the given samples, each its labels and value.
CollectorResult result(const std::string& name,
                       const std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, double>>& rows) {
    // The text is put together by hand here, in the form a collector leaves it. With no rows it
    // holds just the TYPE line, which stands for a collector that worked and found nothing, as
    // opposed to one whose ok is false.
    CollectorResult out;
    out.name = name;
    out.ok = true;
    std::string text = "# TYPE " + name + " gauge\n";
    for (const auto& [labels, value] : rows) {
        text += name + "{";
        for (std::size_t i = 0; i < labels.size(); ++i) {
            // The comma goes before each label but the first. The value is escaped because the
            // board reads this text back through the sample parser, where a bare quote would end
            // the label early.
            text += (i > 0 ? "," : "") + labels[i].first + "=\"" + vextools::escapeLabelValue(labels[i].second) + "\"";
        }
        text += "} " + vextools::sampleValue(value) + "\n";
    }
    out.text = text;
    return out;
}

using Labels = std::vector<std::pair<std::string, std::string>>;

// The labels of one row for a node and table. The asked label follows online, Y for Y and N for
// anything else, and last_error is left empty. The sample's value, 1 or 0, is given beside the
// labels by the test.
Labels member(const std::string& node, const std::string& table, const std::string& online,
              const std::string& error = "", const std::string& endpoint = "", const std::string& health = "") {
    return {{"node", node},   {"table", table},       {"online", online}, {"asked", online == "Y" ? "Y" : "N"},
            {"error", error}, {"endpoint", endpoint}, {"health", health}, {"last_error", ""}};
}

// The group is fixed, so the page names these structures DSNA/GOOD and the like. The same labels
// serve hit ratios, where the default status is used, and connections, where a test may pass
// another status to get a second series for one structure.
Labels pool(const std::string& structure, const std::string& status = "ACTIVE") {
    return {{"group", "DSNA"}, {"structure", structure}, {"status", status}};
}

// A scrape of one metrics collector and the status page's, with the given members, hit ratios and
// connections.
ScrapeSample sampleOf(std::vector<std::pair<Labels, double>> members, std::vector<std::pair<Labels, double>> ratios,
                      std::vector<std::pair<Labels, double>> connections) {
    // The order of the collectors matters: a test below reaches vex_status_members as
    // collectors[1]. A collector inserted before it would make that test fail the wrong one.
    ScrapeSample sample;
    sample.collectors.push_back(result("vex_gbp_reads", {}));
    sample.collectors.push_back(result("vex_status_members", members));
    sample.collectors.push_back(result("vex_status_read_hit_ratio", ratios));
    // Left without rows on purpose of the caller's checks: a structure then has no
    // cross-invalidation rate, which the page must show as null.
    sample.collectors.push_back(result("vex_status_cross_invalidations_per_second", {}));
    sample.collectors.push_back(result("vex_status_connections", connections));
    sample.tables = {{"VEXGBPPL", true, ""}, {"VEXGBPCL", true, ""}};
    return sample;
}

TEST(StatusBoardJson, MembersStateTheirHealthAndTheWorstComesFirst) {
    // Each node has a row for each table. A has 1 in both; B and E have one table at 0 with an
    // error; C is not online; D answers in both tables, but its health is NOT_SERVING. E lists its
    // failed row first and B lists it second, so a result that depended on the row order would
    // show.
    ScrapeSample sample = sampleOf({{member("A", "VEXGBPPL", "Y"), 1},
                                    {member("A", "VEXGBPCL", "Y"), 1},
                                    {member("B", "VEXGBPPL", "Y"), 1},
                                    {member("B", "VEXGBPCL", "Y", "SQL status -4"), 0},
                                    {member("C", "VEXGBPPL", "N"), 0},
                                    {member("C", "VEXGBPCL", "N"), 0},
                                    {member("D", "VEXGBPPL", "Y", "", "127.0.0.1:1", "NOT_SERVING"), 1},
                                    {member("E", "VEXGBPCL", "Y", "stopped at its deadline"), 0},
                                    {member("E", "VEXGBPPL", "Y"), 1}},
                                   {{pool("GOOD"), 0.95}, {pool("LOW"), 0.7}, {pool("BAD"), 0.3}},
                                   {{pool("GOOD"), 2}, {pool("GOOD", "FAILPERS"), 1}});
    // The sample already holds a good entry for VEXGBPCL. This second entry, with ok false, is the
    // one behind the critical table row expected below.
    sample.tables.push_back({"VEXGBPCL", false, "the member RQLA9 did not answer"});
    StatusBoard board;
    board.record(sample, 1000);
    const json status = json::parse(board.json(sample, "9.9"));

    // Collected by node, so this comparison does not depend on the order of the members. One table
    // at 0 is enough for down, as B and E show, while C is offline and not down because its online
    // label is N.
    std::map<std::string, std::string> states;
    for (const json& m : status["members"]) states[m["node"]] = m["state"];
    EXPECT_EQ(states, (std::map<std::string, std::string>{
                          {"A", "up"}, {"B", "down"}, {"C", "offline"}, {"D", "up"}, {"E", "down"}}));
    // The indexes rely on one entry per node in the order of the names: 0 is A, 1 is B and 4 is E.
    EXPECT_EQ(status["members"][1]["error"], "SQL status -4");
    EXPECT_EQ(status["members"][4]["error"], "stopped at its deadline");

    // A vector and not a map, because the order of the rows is itself under test.
    std::vector<std::pair<std::string, std::string>> attention;
    for (const json& a : status["attention"]) attention.emplace_back(a["level"], a["what"]);
    // Critical rows come before warnings, and within a level the order is tables, members,
    // structures. A ratio of 0.3 is critical and 0.7 a warning. GOOD has 0.95 and is still listed,
    // because one of its connections is FAILPERS. D is up and yet a warning, because of its
    // health.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"critical", "table VEXGBPCL"},     {"critical", "member B"},           {"critical", "member C"},
        {"critical", "member E"},           {"critical", "structure DSNA/BAD"}, {"warning", "member D"},
        {"warning", "structure DSNA/GOOD"}, {"warning", "structure DSNA/LOW"}};
    EXPECT_EQ(attention, expected) << status["attention"].dump(1);

    const json& structures = status["structures"];
    ASSERT_EQ(structures.size(), 3u);
    // The ratios were given as GOOD, LOW, BAD and come out as BAD, GOOD, LOW, so index 1 is GOOD.
    EXPECT_EQ(structures[1]["structure"], "GOOD");
    // The two connection samples of this structure become one object keyed by status, with the
    // sample values as counts.
    EXPECT_EQ(structures[1]["connections"], (json{{"ACTIVE", 2}, {"FAILPERS", 1}}));
    // Null and not 0: a rate that was not read must not look like a measured rate of zero.
    EXPECT_EQ(structures[1]["xiPerSecond"], nullptr);
    // This list is for collectors that failed. The table that failed above is reported under
    // attention and does not appear here.
    EXPECT_TRUE(status["missing"].empty());
}

TEST(StatusBoardJson, ACollectorThatFailedIsSaidAndNothingIsInvented) {
    ScrapeSample sample = sampleOf({{member("A", "VEXGBPPL", "Y"), 1}}, {{pool("GOOD"), 0.95}}, {});
    // The collector's text still holds the row of member A. The empty member list expected below
    // therefore shows that ok decides, and that rows of a failed collector are not used.
    sample.collectors[1].ok = false;
    sample.collectors[1].error = "VEXMEMBERS was not read";
    StatusBoard board;
    // Nothing was recorded on this board, so the page must also be producible with an empty
    // history.
    const json status = json::parse(board.json(sample, "9.9"));
    EXPECT_TRUE(status["members"].empty());
    ASSERT_EQ(status["missing"].size(), 1u);
    EXPECT_EQ(status["missing"][0], "vex_status_members: VEXMEMBERS was not read");
    // The failure of one collector leaves what the others read on the page.
    EXPECT_EQ(status["structures"].size(), 1u);
}

TEST(StatusBoardHistory, KeepsTheLastScrapesAndBoundsTheirStructures) {
    // The limits are 60 points and 16 series. The loop exceeds both, with 100 scrapes of 20
    // structures each.
    StatusBoard board(60, 16);
    for (int scrape = 0; scrape < 100; ++scrape) {
        std::vector<std::pair<Labels, double>> ratios;
        // The names run from S100 to S119, all of one width, so their text order is their number
        // order. The ratio is taken from the scrape's number, which lets the last check tell which
        // scrape a stored value came from.
        for (int s = 0; s < 20; ++s) ratios.push_back({pool("S" + std::to_string(100 + s)), (scrape % 10) / 10.0});
        board.record(sampleOf({}, ratios, {}), 1000 + scrape);
    }
    EXPECT_EQ(board.points(), 60u);
    // The sample passed here is empty, so what the history shows comes from the board alone.
    // Building the page adds no point either: the last time is still that of the last record call.
    const json history = json::parse(board.json(sampleOf({}, {}, {}), "9.9"))["history"];
    ASSERT_EQ(history["time"].size(), 60u);
    // Of the scrapes 0 to 99 the last 60 remain, so the oldest is number 40, recorded at 1000 +
    // 40.
    EXPECT_EQ(history["time"][0], 1040);
    EXPECT_EQ(history["time"][59], 1099);
    // Of the 20 structures, the first 16 by name are kept, S100 to S115.
    ASSERT_EQ(history["series"].size(), 16u);
    EXPECT_EQ(history["series"][0]["name"], "DSNA/S100");
    EXPECT_EQ(history["series"][15]["name"], "DSNA/S115");
    // Point i belongs to scrape 40 + i: for i = 25 that is scrape 65, whose ratio is 0.5. Exact
    // equality is meant, since both sides do the same division and the text between them must lose
    // nothing.
    for (std::size_t i = 0; i < 60; ++i) EXPECT_EQ(history["series"][3]["values"][i], ((40 + i) % 10) / 10.0) << i;
}

// Gives a null value when there is no answer or its status is not 200, so callers test is_object()
// before they look inside. A body that is not JSON makes the parse throw.
json statusOf(httplib::Client& client, const std::string& path = "/status.json") {
    auto response = client.Get(path);
    if (!response || response->status != 200) return json();
    return json::parse(response->body);
}

// The page says what the metrics say: each member up as vex_member_up has it, each structure's hit
// ratio and its connections as their series have them.
void expectSameGroup(const json& status, std::map<std::string, double> samples) {
    // The assertions in this helper end the helper and not the test that called it. The samples
    // are taken by value because the lookups with [] below add a 0 for a series that is absent.
    ASSERT_FALSE(status["members"].empty());
    for (const json& m : status["members"]) {
        const std::string node = m["node"];
        // A member counts as up when both of its tables have a sample of 1. An absent series reads
        // as 0 and so counts as not up.
        const bool up = samples["vex_member_up{table=\"VEXGBPPL\",node=\"" + node + "\"}"] == 1 &&
                        samples["vex_member_up{table=\"VEXGBPCL\",node=\"" + node + "\"}"] == 1;
        EXPECT_EQ(m["state"] == "up", up) << node;
    }
    std::size_t connectionSeries = 0;
    // Each series name that starts with the prefix adds 1, since a true converts to 1.
    for (const auto& [series, value] : samples) connectionSeries += series.starts_with("vex_gbp_connections{");
    std::size_t connections = 0;
    ASSERT_FALSE(status["structures"].empty());
    for (const json& s : status["structures"]) {
        // The label text stops inside the status value, so the ratio and each connection state can
        // append their own status. The order group, structure, status must be that of the metrics'
        // text, or the lookup finds nothing and reads 0.
        const std::string labels = "{group=\"" + s["group"].get<std::string>() + "\",structure=\"" +
                                   s["structure"].get<std::string>() + "\",status=\"";
        if (!s["hitRatio"].is_null()) {
            EXPECT_EQ(s["hitRatio"].get<double>(),
                      samples["vex_gbp_read_hit_ratio" + labels + s["status"].get<std::string>() + "\"}"])
                << labels;
        }
        for (const auto& [state, count] : s["connections"].items()) {
            EXPECT_EQ(count.get<double>(), samples["vex_gbp_connections" + labels + state + "\"}"]) << labels << state;
            ++connections;
        }
    }
    // The loop above goes from the page to the metrics and would not notice a series the page
    // leaves out. Equal counts close that gap.
    EXPECT_EQ(connections, connectionSeries);
}

TEST(ExporterStatusPage, TheSameGroupAsTheMetricsFromTheirScrapeAndNoFanOutOfItsOwn) {
    fs::path dir = workDir("demo");
    // The interval outlasts the test, so its requests share one fan-out. That makes exact equality
    // between the page and the metrics a fair demand.
    ExporterProcess exporter(VEXEXPORTER, {"--db", demoCopy(dir), "--min-interval", "600"}, (dir / "err").string());
    ASSERT_TRUE(exporter.started()) << exporter.err();
    httplib::Client client("127.0.0.1", exporter.port());
    auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    ASSERT_EQ(metrics->status, 200);
    // The page's collectors are not metrics.
    EXPECT_EQ(metrics->body.find("vex_status_"), std::string::npos);
    const json status = statusOf(client);
    ASSERT_TRUE(status.is_object());
    expectSameGroup(status, samplesOf(metrics->body));
    EXPECT_TRUE(status["missing"].empty()) << status["missing"];
    // Two requests have been made so far, /metrics and this page, and two points are expected,
    // although the fan-out count checked below is 1.
    EXPECT_EQ(status["history"]["time"].size(), 2u);
    // Within the minimum interval the page is served from the last fan-out, as the metrics are.
    (void)statusOf(client);
    auto again = client.Get("/metrics");
    ASSERT_TRUE(again);
    EXPECT_EQ(samplesOf(again->body)["vex_scrape_fanouts_total"], 1);
    // Two pages and two /metrics requests, the last of which counts itself.
    EXPECT_EQ(samplesOf(again->body)["vex_scrapes_total"], 4);

    // Each row is a path, its status code and its content type, where an empty type is not
    // compared. The chart's files depend on what was built in, so webHasChart() chooses between
    // 200 and 404. The path that climbs out of /assets must give 404 and not the page's data.
    for (const auto& [path, code, type] : std::vector<std::tuple<std::string, int, std::string>>{
             {"/", 200, "text/html; charset=utf-8"},
             {"/assets/status.js", 200, "text/javascript; charset=utf-8"},
             {"/assets/status.css", 200, "text/css; charset=utf-8"},
             {"/assets/uPlot.iife.min.js", vextools::webHasChart() ? 200 : 404, ""},
             {"/assets/uPlot.LICENSE.txt", vextools::webHasChart() ? 200 : 404, ""},
             {"/assets/nothing.js", 404, "text/plain; charset=utf-8"},
             {"/assets/../status.json", 404, ""},
             {"/status.json?target=plex1", 400, "text/plain; charset=utf-8"}}) {
        auto response = client.Get(path);
        ASSERT_TRUE(response) << path;
        EXPECT_EQ(response->status, code) << path;
        if (!type.empty()) {
            EXPECT_EQ(response->get_header_value("Content-Type"), type) << path;
        }
    }
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("<script src=\"/assets/status.js\">"), std::string::npos);
    // Just the start of the policy is compared, so further directives may follow it.
    EXPECT_TRUE(page->get_header_value("Content-Security-Policy").starts_with("default-src 'self';"));
    EXPECT_EQ(client.Get("/status.json?target=plex1")->body,
              "this exporter serves one group (no --targets): give no target\n");
    EXPECT_EQ(exporter.stop(), std::optional<int>(0)) << exporter.err();
}

// A collector's own minimum interval, the exporter's default being none: the page's requests within it
// ask the members no more than the metrics' do, and still show what the one fan-out read.
TEST(ExporterStatusPage, ACollectorsOwnMinimumIntervalHoldsForThePageToo) {
    fs::path dir = workDir("interval");
    // The one collector here sets min_interval, and the command line below gives no
    // --min-interval, so the collector's setting is what holds back the fan-outs.
    const std::string collectors =
        writeFile(dir / "collectors.yml",
                  "collectors:\n  - name: vex_kept\n    type: gauge\n    help: h\n    min_interval: 1h\n"
                  "    sql: SELECT rtrim(STRUCTN) AS structure, RD_COUNT AS value FROM VEXGBPPL\n"
                  "    labels: [structure]\n    value: value\n");
    ExporterProcess exporter(VEXEXPORTER, {"--db", demoCopy(dir), "--collectors", collectors}, (dir / "err").string());
    ASSERT_TRUE(exporter.started()) << exporter.err();
    httplib::Client client("127.0.0.1", exporter.port());
    for (int i = 0; i < 3; ++i) {
        const json status = statusOf(client);
        ASSERT_TRUE(status.is_object());
        EXPECT_FALSE(status["members"].empty()) << i;
        EXPECT_FALSE(status["structures"].empty()) << i;
    }
    auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(samplesOf(metrics->body)["vex_scrape_fanouts_total"], 1);
    // Three pages and this /metrics request, which counts itself.
    EXPECT_EQ(samplesOf(metrics->body)["vex_scrapes_total"], 4);
    EXPECT_EQ(exporter.stop(), std::optional<int>(0)) << exporter.err();
}

// Pages and scrapes at once, from several clients: each answer whole, and the history one point per
// scrape (a sanitizer's build of the exporter says here whether the history is shared safely).
TEST(ExporterStatusPage, PagesAndScrapesAtOnceEachAnswerWhole) {
    fs::path dir = workDir("together");
    ExporterProcess exporter(VEXEXPORTER, {"--db", demoCopy(dir)}, (dir / "err").string());
    ASSERT_TRUE(exporter.started()) << exporter.err();
    {
        // The HTTP library's client makes its shared parts on its first request: made here alone.
        httplib::Client warm("127.0.0.1", exporter.port());
        ASSERT_TRUE(warm.Get("/"));
    }
    constexpr int kClients = 4;
    constexpr int kRequests = 10;
    std::vector<std::thread> clients;
    std::atomic<int> whole{0};
    for (int c = 0; c < kClients; ++c) {
        // The client's number is captured by value because the loop changes it while the threads
        // run. What is captured by reference outlives the threads, since they are joined below.
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", exporter.port());
            client.set_read_timeout(std::chrono::seconds(20));
            for (int r = 0; r < kRequests; ++r) {
                // The sum alternates the two kinds of request within a client and between
                // neighbouring clients: in each round two clients ask for the page and two for the
                // metrics, 20 of each kind in all.
                if ((c + r) % 2 == 0) {
                    const json status = statusOf(client);
                    // A thread counts its good answers and asserts nothing itself, so one total, 4
                    // times 10, is checked after the join.
                    if (status.is_object() && !status["members"].empty()) ++whole;
                } else {
                    auto metrics = client.Get("/metrics");
                    if (metrics && metrics->status == 200 && metrics->body.find("vex_build_info") != std::string::npos)
                        ++whole;
                }
            }
        });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(whole.load(), kClients * kRequests);
    httplib::Client client("127.0.0.1", exporter.port());
    // The page has to be asked before the metrics, because the check below subtracts one fan-out
    // for the /metrics request. If each of the 40 requests fanned out, the metrics count 42 and
    // the history holds 41, still below its limit of 60.
    const json status = statusOf(client);
    auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    // This page's scrape was the last but one; the history holds a point for each fan-out before it.
    EXPECT_EQ(static_cast<double>(status["history"]["time"].size()),
              std::min(60.0, samplesOf(metrics->body)["vex_scrape_fanouts_total"] - 1));
    EXPECT_EQ(exporter.stop(), std::optional<int>(0)) << exporter.err();
}

TEST(ExporterStatusPage, BehindTheSameTlsAndUsersAsTheMetrics) {
    fs::path dir = workDir("tls");
    const std::string make = "cd " + dir.string() +
                             " && openssl req -x509 -newkey rsa:2048 -nodes -keyout server.key -out server.crt "
                             "-days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    char salt[CRYPT_GENSALT_OUTPUT_SIZE] = {};
    // Cost 4 is the lowest that bcrypt takes and keeps the checks quick. With a null pointer for
    // the random bytes the library draws them itself.
    ASSERT_NE(crypt_gensalt_rn("$2y$", 4, nullptr, 0, salt, sizeof salt), nullptr);
    crypt_data data{};
    // The result of crypt_r points into data, so it is copied into a string.
    const std::string hash = crypt_r("s3cret", salt, &data);
    // The certificate and key are given by bare names and lie beside the configuration, whose
    // directory they are resolved against.
    writeFile(dir / "web.yml",
              "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
              "basic_auth_users:\n  operator: '" +
                  hash + "'\n");
    ExporterProcess exporter(VEXEXPORTER, {"--db", demoCopy(dir), "--web.config.file", (dir / "web.yml").string()},
                             (dir / "err").string());
    ASSERT_TRUE(exporter.started()) << exporter.err();
    httplib::SSLClient client("127.0.0.1", exporter.port());
    // The certificate is self-signed, so it serves as its own authority.
    client.set_ca_cert_path((dir / "server.crt").c_str());
    client.enable_server_certificate_verification(true);
    // The list includes an asset that does not exist: without a valid password it gets 401 like
    // the rest, so the refusal comes before the lookup and does not tell which paths exist.
    for (const char* path : {"/", "/status.json", "/assets/status.js", "/assets/nothing.js"}) {
        client.set_basic_auth("operator", "wrong");
        auto refused = client.Get(path);
        ASSERT_TRUE(refused) << path << " " << httplib::to_string(refused.error());
        EXPECT_EQ(refused->status, 401) << path;
        EXPECT_EQ(refused->body, "Unauthorized\n") << path;
    }
    client.set_basic_auth("operator", "s3cret");
    auto admitted = client.Get("/status.json");
    ASSERT_TRUE(admitted);
    EXPECT_EQ(admitted->status, 200);
    EXPECT_FALSE(json::parse(admitted->body)["members"].empty());
    EXPECT_EQ(exporter.stop(), std::optional<int>(0)) << exporter.err();
}

TEST(ExporterStatusPage, WithTargetsAListAndAPageForEach) {
    fs::path dir = workDir("targets");
    demoCopy(dir, "plexa.db");
    demoCopy(dir, "plexb.db");
    // The databases are named relative to the targets file and were copied into the same
    // directory.
    ExporterProcess exporter(
        VEXEXPORTER, {"--targets", writeFile(dir / "targets.yml", "targets:\n  plexa: plexa.db\n  plexb: plexb.db\n")},
        (dir / "err").string());
    ASSERT_TRUE(exporter.started()) << exporter.err();
    httplib::Client client("127.0.0.1", exporter.port());
    // The whole object is compared, so without a target the answer holds the names and no group's
    // data.
    EXPECT_EQ(statusOf(client), (json{{"targets", {"plexa", "plexb"}}}));
    for (const char* target : {"plexa", "plexb"}) {
        const json status = statusOf(client, std::string("/status.json?target=") + target);
        ASSERT_TRUE(status.is_object()) << target;
        // The page and the probe are two separate requests; their figures can be equal because
        // nothing changes the demo copy between them.
        auto probe = client.Get(std::string("/probe?target=") + target);
        ASSERT_TRUE(probe);
        expectSameGroup(status, samplesOf(probe->body));
    }
    auto unknown = client.Get("/status.json?target=plexz");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 400);
    EXPECT_EQ(unknown->body, "unknown target 'plexz'\n");
    EXPECT_EQ(exporter.stop(), std::optional<int>(0)) << exporter.err();
}

}  // namespace
