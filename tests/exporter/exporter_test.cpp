// The exporter as a user runs it, on 127.0.0.1 with a port the system chooses: its metrics of the
// demonstration group and promtool's check of them, its page, TLS and basic authentication, its
// refusals, and a bounded load of concurrent scrapes with a member failing mid-way and a stop by
// SIGTERM.
#include <crypt.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <array>
#include <atomic>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "exporter_test_files.h"
#include "support/exporter_process.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using vextest::demoCopy;
using vextest::ExporterProcess;
using vextest::samplesOf;
using vextest::shell;

fs::path workDir(const std::string& name) {
    return vextest::suiteDir("exporter", name);
}

// samplesOf keys its map by the raw text before the value, so the labels must stand here in the
// very order and quoting the exporter writes.
const std::string kPool = "{group=\"DSNA\",structure=\"DSNA_GBP1\",status=\"ACTIVE\"}";

TEST(Exporter, ServesTheDemonstrationGroupAndPromtoolFindsNothingToSay) {
    fs::path dir = workDir("demo");
    ExporterProcess exporter(VEXEXPORTER, {"--db", demoCopy(dir)}, (dir / "err").string());
    ASSERT_TRUE(exporter.started()) << exporter.err();
    httplib::Client client("127.0.0.1", exporter.port());
    auto response = client.Get("/metrics");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    auto samples = samplesOf(response->body);
    // The values of the group rows, as vexquery shows them: the member asked first gives the counters.
    EXPECT_EQ(samples["vex_gbp_reads" + kPool], 2213);
    EXPECT_DOUBLE_EQ(samples["vex_gbp_read_hit_ratio" + kPool], 0.9);
    // The sample is in bytes: 16384 * 1024 = 16777216.
    EXPECT_DOUBLE_EQ(samples["vex_gbp_structure_size_bytes" + kPool], 16384.0 * 1024);
    EXPECT_EQ(samples["vex_gbp_connections{group=\"DSNA\",structure=\"DSNA_GBP1\",status=\"FAILPERS\"}"], 1);
    EXPECT_EQ(samples["vex_gbp_connections{group=\"DSNA\",structure=\"DSNA_GBP1\",status=\"ACTIVE\"}"], 2);
    // Absence is asked with count, because operator[] would insert the missing key and answer 0.
    EXPECT_EQ(samples.count("vex_gbp_reads{group=\"DSNA\",structure=\"DSNA_GBP3\",status=\"ACTIVE\"}"), 0u)
        << "the offline member's structure";
    EXPECT_EQ(samples["vex_scrape_success{table=\"VEXGBPPL\"}"], 1);
    EXPECT_EQ(samples["vex_scrape_success{table=\"VEXGBPCL\"}"], 1);
    EXPECT_EQ(samples["vex_scrape_failures_total"], 0);
    // Each member of the node list, per table: the offline one was not asked.
    EXPECT_EQ(samples["vex_member_up{table=\"VEXGBPPL\",node=\"RQLA1:SYSA:RQL\"}"], 1);
    EXPECT_EQ(samples["vex_member_rows{table=\"VEXGBPPL\",node=\"RQLA2:SYSB:RQL\"}"], 4);
    EXPECT_EQ(samples["vex_member_rows{table=\"VEXGBPCL\",node=\"RQLB1:SYSE:RQL\"}"], 3);
    // An offline member must have a series and its value must be 0. The count comes first: the
    // lookup on the next line would give 0 for a missing series too.
    EXPECT_EQ(samples.count("vex_member_up{table=\"VEXGBPCL\",node=\"RQLA4:SYSD:RQL\"}"), 1u);
    EXPECT_EQ(samples["vex_member_up{table=\"VEXGBPCL\",node=\"RQLA4:SYSD:RQL\"}"], 0);
    // Unlike the offline RQLA4, this node must have no series at all, not even one at 0.
    EXPECT_EQ(samples.count("vex_member_up{table=\"VEXGBPCL\",node=\"OTH01:SYSA:OTH\"}"), 0u);
    // Holds because the exporter is fresh and this response is its first scrape; a scrape added
    // above would raise the count.
    EXPECT_EQ(samples["vex_table_requests_total{table=\"VEXGBPCL\"}"], 1);
    EXPECT_EQ(samples["vex_build_info{version=\"" VEX_VERSION "\"}"], 1);

    fs::path metrics = dir / "metrics.txt";
    {
        // The inner scope closes the stream, so the text is flushed to the file before promtool
        // reads it.
        std::ofstream out(metrics);
        out << response->body;
    }
    // promtool must be on the PATH; without it the shell answers 127 and the test fails. Its
    // output must be empty as well as its status 0, and shell() merges both streams, so a remark
    // on either one counts.
    auto [status, said] = shell("promtool check metrics < " + metrics.string());
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, "");

    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<a href=\"/metrics\">"), std::string::npos);
    auto missing = client.Get("/nothing");
    // The result is false only when no response came; a 404 is a response and passes here.
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    // Only an orderly exit gives 0. Death by the signal itself would give 143 (128 + 15), and no
    // exit within the five seconds gives nullopt.
    EXPECT_EQ(exporter.stop(), std::optional<int>(0)) << exporter.err();
}

// The web configuration's TLS and users: nothing without the password, the metrics with it, and no
// answer at all over plain HTTP.
// A port in use is said with its reason, and the second exporter does not listen beside the first;
// ":PORT" listens on every interface, IPv4 and IPv6 alike, and an IPv6 address is written as a URL has it.
TEST(Exporter, ListensWhereItIsToldAndSaysWhyItCannot) {
    fs::path dir = workDir("listen");
    ExporterProcess first(VEXEXPORTER, {"--db", demoCopy(dir)}, (dir / "err").string());
    ASSERT_TRUE(first.started()) << first.err();
    const std::string port = std::to_string(first.port());
    vextest::ToolRun second = vextest::runProgram(VEXEXPORTER, {"--demo", "--web.listen-address", "127.0.0.1:" + port});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "vexexporter: cannot listen on 127.0.0.1:" + port + ": Address already in use\n");
    EXPECT_EQ(first.stop(), std::optional<int>(0)) << first.err();

    ExporterProcess everywhere(VEXEXPORTER, {"--demo", "--web.listen-address", ":0"}, (dir / "err6").string());
    ASSERT_TRUE(everywhere.started()) << everywhere.err();
    EXPECT_NE(everywhere.err().find("listening on http://[::]:" + std::to_string(everywhere.port()) + "/metrics"),
              std::string::npos)
        << everywhere.err();
    for (const char* host : {"127.0.0.1", "::1"}) {
        httplib::Client client(host, everywhere.port());
        auto response = client.Get("/metrics");
        ASSERT_TRUE(response) << host;
        EXPECT_EQ(response->status, 200) << host;
    }
    EXPECT_EQ(everywhere.stop(), std::optional<int>(0)) << everywhere.err();
}

// The web configuration's TLS and users: nothing without the password, the metrics with it, and no
// answer at all over plain HTTP.
TEST(Exporter, ServesOverTlsToAUserWithThePassword) {
    fs::path dir = workDir("tls");
    auto [made, said] = shell("cd " + dir.string() +
                              " && openssl req -x509 -newkey rsa:2048 -nodes -keyout server.key -out server.crt "
                              "-days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1");
    ASSERT_EQ(made, 0) << said;
    // bcrypt of "s3cret" at the smallest cost, made by the C library's crypt.
    char salt[CRYPT_GENSALT_OUTPUT_SIZE] = {};
    // With no random bytes passed, the library draws its own, so the salt and the hash differ from
    // run to run.
    ASSERT_NE(crypt_gensalt_rn("$2y$", 4, nullptr, 0, salt, sizeof salt), nullptr);
    crypt_data data{};
    // crypt_r answers a pointer into data; the string takes a copy of it.
    const std::string hash = crypt_r("s3cret", salt, &data);
    {
        std::ofstream config(dir / "web.yml");
        // The file names are relative and ExporterProcess does not change directory, so the
        // exporter has to find them beside web.yml.
        config << "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
               << "basic_auth_users:\n  prometheus: '" << hash << "'\n";
    }
    ExporterProcess exporter(VEXEXPORTER, {"--db", demoCopy(dir), "--web.config.file", (dir / "web.yml").string()},
                             (dir / "err").string());
    ASSERT_TRUE(exporter.started()) << exporter.err();
    EXPECT_NE(exporter.err().find("listening on https://127.0.0.1:"), std::string::npos);

    httplib::SSLClient client("127.0.0.1", exporter.port());
    // The certificate is self-signed, so it serves as its own authority; without it the
    // verification enabled next would fail.
    client.set_ca_cert_path((dir / "server.crt").c_str());
    client.enable_server_certificate_verification(true);
    auto refused = client.Get("/metrics");
    ASSERT_TRUE(refused) << httplib::to_string(refused.error());
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(refused->body.find("vex_"), std::string::npos);
    client.set_basic_auth("prometheus", "wrong");
    auto wrong = client.Get("/metrics");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    client.set_basic_auth("prometheus", "s3cret");
    auto admitted = client.Get("/metrics");
    ASSERT_TRUE(admitted);
    EXPECT_EQ(admitted->status, 200);
    EXPECT_EQ(samplesOf(admitted->body)["vex_gbp_reads" + kPool], 2213);

    httplib::Client plain("127.0.0.1", exporter.port());
    plain.set_read_timeout(std::chrono::seconds(2));
    auto overPlain = plain.Get("/metrics");
    // A failed exchange and an answer other than 200 are both accepted. The first test also keeps
    // an empty result from being dereferenced.
    EXPECT_TRUE(!overPlain || overPlain->status != 200);
    EXPECT_EQ(exporter.stop(), std::optional<int>(0)) << exporter.err();
}

// Every metric that a query of the example dashboard names is a family of the endpoint's output.
TEST(Exporter, TheDashboardAsksOnlyForMetricsTheEndpointServes) {
    fs::path dir = workDir("dashboard");
    ExporterProcess exporter(VEXEXPORTER, {"--db", demoCopy(dir)}, (dir / "err").string());
    ASSERT_TRUE(exporter.started()) << exporter.err();
    httplib::Client client("127.0.0.1", exporter.port());
    auto response = client.Get("/metrics");
    ASSERT_TRUE(response);
    std::set<std::string> families;
    // multiline lets ^ match at each line: "# TYPE vex_gbp_reads " yields vex_gbp_reads.
    const std::regex type("^# TYPE ([a-z_:][a-z0-9_:]*) ", std::regex::ECMAScript | std::regex::multiline);
    for (std::sregex_iterator it(response->body.begin(), response->body.end(), type), end; it != end; ++it) {
        families.insert((*it)[1]);
    }
    ASSERT_GT(families.size(), 10u);

    auto dashboard =
        nlohmann::json::parse(vextools::readFile(VEX_SOURCE_DIR "/data/monitoring/vex_dashboard.json").value_or(""));
    // Names are compared whole with the families, so a query on a histogram's _bucket or _sum
    // series would fail here, as TYPE lines carry the base name.
    const std::regex name("\\bvex_[a-z0-9_]+");
    int queries = 0;
    for (const auto& panel : dashboard.at("panels")) {
        for (const auto& target : panel.at("targets")) {
            const std::string expr = target.at("expr");
            ++queries;
            for (std::sregex_iterator it(expr.begin(), expr.end(), name), end; it != end; ++it) {
                EXPECT_TRUE(families.contains(it->str())) << it->str() << " in " << panel.at("title");
            }
        }
    }
    // Keeps the test from passing on a dashboard whose loops found little or nothing to check.
    EXPECT_GE(queries, 9);
    EXPECT_EQ(exporter.stop(), std::optional<int>(0));
}

// Each refusal: its exit status and the one line that says why.
TEST(Exporter, RefusesABadCommandLineOrConfiguration) {
    fs::path dir = workDir("refusals");
    {
        std::ofstream config(dir / "web.yml");
        config << "tls_server_config:\n  cert_file: a.crt\n  min_version: TLS13\n  client_ca: -----BEGIN\n";
    }
    {
        std::ofstream config(dir / "ca.yml");
        config << "tls_server_config:\n  cert_file: a.crt\n  key_file: a.key\n  client_ca_file: a.crt\n";
        std::ofstream(dir / "a.crt") << "not a certificate\n";
        std::ofstream(dir / "a.key") << "not a key\n";
    }
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"--web.listen-address=nowhere"}, 2, "vexexporter: --web.listen-address nowhere is not HOST:PORT\n"},
        {{"--web.config.file", (dir / "web.yml").string()},
         2,
         "vexexporter: web configuration " + (dir / "web.yml").string() +
             ", line 4: 'client_ca' (a PEM text in the file) is not taken: give client_ca_file\n"},
        {{"--log.level=verbose", "--demo"},
         2,
         "vexexporter: --log.level: verbose not in {debug,info,warn,error} (see vexexporter --help)\n"},
        {{"--log.format=text", "--demo"},
         2,
         "vexexporter: --log.format: text not in {logfmt,json} (see vexexporter --help)\n"},
        {{"--web.telemetry-path=metrics", "--demo"},
         2,
         "vexexporter: --web.telemetry-path metrics is not a path ('/' and letters, digits, - . _ ~ /; not / nor "
         "/probe)\n"},
        {{"--web.telemetry-path=/m?x", "--demo"},
         2,
         "vexexporter: --web.telemetry-path /m?x is not a path ('/' and letters, digits, - . _ ~ /; not / nor "
         "/probe)\n"},
        {{"--web.config.file", dir.string(), "--demo"},
         2,
         "vexexporter: web configuration " + dir.string() + " is not a regular file\n"},
        {{"--web.config.file", (dir / "ca.yml").string(), "--demo"},
         2,
         "vexexporter: web configuration " + (dir / "ca.yml").string() + ", cert_file " + (dir / "a.crt").string() +
             " holds no PEM certificate\n"},
        {{"--db", (dir / "none.db").string()},
         3,
         "vexexporter: cannot open the group database: cannot open " + (dir / "none.db").string() +
             ": No such file or directory\n"},
        {{"--scrape-timeout=0"}, 2, ""},
        {{"--scrape-timeout=nan", "--demo"},
         2,
         "vexexporter: --scrape-timeout: not a number of seconds from 0.01 to 3600 (see vexexporter --help)\n"},
        {{"--scrape-timeout=inf", "--demo"},
         2,
         "vexexporter: --scrape-timeout: not a number of seconds from 0.01 to 3600 (see vexexporter --help)\n"},
        {{"--web.listen-address=256.1.1.1:0", "--demo"}, 1, "vexexporter: cannot listen on 256.1.1.1:0\n"},
        {{"--web.listen-address=127.0.0.1:0"},
         2,
         "vexexporter: no group database: give --db FILE, or --demo for the demonstration group\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        vextest::ToolRun run = vextest::runProgram(VEXEXPORTER, c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (!c.line.empty()) {
            EXPECT_EQ(run.err, c.line);
        } else {
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_TRUE(run.err.starts_with("vexexporter: ")) << run.err;
        }
    }
}

// Bytes that no label may carry as they are, one kind per row of every text a label is made of.
const std::vector<std::string> kHostileBytes = {
    "\xe2\x82",          // a truncated sequence
    "\x80",              // a stray continuation byte
    "\xc0\xaf",          // an overlong form
    "\xed\xa0\x80",      // a surrogate
    "\xf4\x90\x80\x80",  // past U+10FFFF
    "\xfe\xff",          // bytes that never occur
    std::string("\0", 1),
    "\r\x1b\x7f",  // control characters
    "\"\\\n",      // the ones the format escapes
    "\xe2\x82\xac",
};

void hostileText(sqlite3_context* context, int, sqlite3_value** args) {
    const std::string& bytes =
        kHostileBytes[static_cast<std::size_t>(sqlite3_value_int64(args[0])) % kHostileBytes.size()];
    sqlite3_result_text(context, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

// Members that send any bytes in any text that becomes a label: the exposition stays valid, and
// promtool finds nothing to say, where a scraper would otherwise drop the whole scrape.
TEST(Exporter, HostileBytesInEveryLabelLeaveTheExpositionValid) {
    fs::path dir = workDir("hostile_text");
    const std::string db = demoCopy(dir);
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_create_function(writer, "hostile", 1, SQLITE_UTF8, nullptr, hostileText, nullptr, nullptr),
              SQLITE_OK);
    const char* sql =
        "CREATE TEMP TABLE renamed AS SELECT NODE AS old, NODE || hostile(rowid - 1) AS new FROM MEMBER_NODE;"
        "UPDATE W9SRV_INODESTS SET THRUNODE = (SELECT new FROM renamed WHERE old = THRUNODE)"
        " WHERE THRUNODE IN (SELECT old FROM renamed);"
        "UPDATE VEX_LGB_POOL SET AT_NODE = (SELECT new FROM renamed WHERE old = AT_NODE);"
        "UPDATE VEX_LGBP_CONN SET AT_NODE = (SELECT new FROM renamed WHERE old = AT_NODE);"
        "UPDATE MEMBER_NODE SET NODE = (SELECT new FROM renamed WHERE old = NODE);"
        "UPDATE VEX_LGB_POOL SET STRUCTN = 'S' || hostile(rowid), DSGROUP = hostile(rowid + 1),"
        " IDNAME = hostile(rowid + 1), STRUCTST = hostile(rowid + 2);"
        "UPDATE VEX_LGBP_CONN SET STRUCTN = 'S' || hostile(rowid), DSGROUPN = hostile(rowid + 1),"
        " CONSTAT = hostile(rowid + 2);";
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(writer, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_close(writer);

    ExporterProcess exporter(VEXEXPORTER, {"--db", db}, (dir / "err").string());
    ASSERT_TRUE(exporter.started()) << exporter.err();
    httplib::Client client("127.0.0.1", exporter.port());
    auto response = client.Get("/metrics");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // The hostile texts reached the labels (as replacement characters), and the rows were served.  (A
    // node of the group whose name holds a NUL would be unknown to the data server: the NUL falls on
    // a node outside the group.)
    EXPECT_NE(response->body.find("\xef\xbf\xbd"), std::string::npos);
    EXPECT_EQ(samplesOf(response->body)["vex_scrape_success{table=\"VEXGBPPL\"}"], 1);
    EXPECT_EQ(samplesOf(response->body)["vex_scrape_success{table=\"VEXGBPCL\"}"], 1);
    EXPECT_NE(response->body.find("node=\"RQLA1:SYSA:RQL"), std::string::npos);
    EXPECT_NE(response->body.find("vex_gbp_reads{group="), std::string::npos);
    EXPECT_NE(response->body.find("vex_gbp_connections{group="), std::string::npos);
    fs::path metrics = dir / "metrics.txt";
    {
        std::ofstream out(metrics, std::ios::binary);
        out << response->body;
    }
    auto [status, said] = shell("promtool check metrics < " + metrics.string());
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, "");
    EXPECT_EQ(exporter.stop(), std::optional<int>(0)) << exporter.err();
    if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace

namespace {

std::string writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return path.string();
}

// promtool's check of an exposition text: its status and what it said.
std::pair<int, std::string> promtoolCheck(const fs::path& dir, const std::string& name, const std::string& text) {
    const std::string file = writeFile(dir / (name + ".txt"), text);
    return shell("promtool check metrics < " + file);
}

// The default collectors and `more` after them.
std::string collectorsWith(const std::string& more) {
    return vextools::readFile(VEX_SOURCE_DIR "/data/monitoring/vex_collectors.yml").value_or("") + more;
}

// A collectors file with mistakes, or a statement its group cannot compile, stops the exporter before
// it listens: exit 2 and one line per mistake, each with its line.
TEST(ExporterCollectors, AFileWithMistakesIsRefusedAtStartWithItsLines) {
    fs::path dir = workDir("collector_mistakes");
    const std::string db = demoCopy(dir);
    const std::string yaml = writeFile(dir / "bad.yml",
                                       "collectors:\n"
                                       "  - name: vex_a\n    type: histogram\n    help: h\n    sql: SELECT 1 AS v\n"
                                       "    value: v\n    colour: red\n");
    const std::string sql = writeFile(dir / "sql.yml",
                                      "collectors:\n  - name: vex_a\n    type: gauge\n    help: h\n"
                                      "    sql: SELECT NO_SUCH FROM VEXGBPPL\n    value: v\n");
    const std::string targets = writeFile(dir / "targets.yml", "targets:\n  a: group.db\n  a: group.db\n  'b c': x\n");
    const std::string good = writeFile(dir / "targets_good.yml", "targets:\n  plexa: group.db\n");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--db", db, "--collectors", yaml},
         "vexexporter: collectors " + yaml +
             ", line 3: type 'histogram' is neither gauge nor counter\n"
             "vexexporter: collectors " +
             yaml + ", line 7: unknown key 'colour' (name, type, help, sql, labels, value, min_interval, timeout)\n"},
        {{"--db", db, "--collectors", sql},
         "vexexporter: collectors " + sql + ", line 5: collector 'vex_a': no such column: NO_SUCH\n"},
        {{"--targets", targets},
         "vexexporter: targets " + targets +
             ", line 3: the target 'a' is given twice\n"
             "vexexporter: targets " +
             targets + ", line 4: a target's name is letters, digits, '_', '-' and '.', at most 64 of them\n"},
        {{"--targets", good, "--collectors", sql},
         "vexexporter: target plexa: collectors " + sql + ", line 5: collector 'vex_a': no such column: NO_SUCH\n"},
        {{"--targets", good, "--db", db}, "vexexporter: --targets names the groups: give no --db or --demo with it\n"},
        {{"--db", db, "--probe-channel", "900"}, "vexexporter: --probe-channel 900 is not a socket\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = c.args;
        args.push_back("--web.listen-address=127.0.0.1:0");
        vextest::ToolRun run = vextest::runProgram(VEXEXPORTER, args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.err, c.err);
    }
}

// Eight collectors of the operator's beside the default ones, one of them failing: the members are
// still asked once per table, the failing collector is its own success 0, and the output passes
// promtool.
TEST(ExporterCollectors, MoreCollectorsShareTheFanOutAndOneFailsAlone) {
    fs::path dir = workDir("more_collectors");
    std::string more;
    const char* sources[] = {"VEXGBPPL", "VEXGBPCL", "VEXMEMBERS", "VEXGBPPL"};
    for (int i = 0; i < 8; ++i) {
        more += "  - name: vex_site_rows_" + std::to_string(i) + "\n    type: gauge\n    help: Rows.\n" +
                "    sql: SELECT count(*) AS v FROM " + sources[i % 4] + "\n    value: v\n";
    }
    more +=
        "  - name: vex_site_not_active\n    type: gauge\n    help: Connections not ACTIVE per structure.\n"
        "    sql: SELECT rtrim(STRUCTN) AS structure, count(*) AS v FROM VEXGBPCL WHERE CONSTAT <> 'ACTIVE' GROUP BY "
        "1\n"
        "    labels: [structure]\n    value: v\n"
        "  - name: vex_site_broken\n    type: gauge\n    help: Fails at each scrape.\n"
        "    sql: SELECT 'text' AS v FROM VEXGBPPL\n    value: v\n";
    const std::string file = writeFile(dir / "collectors.yml", collectorsWith(more));
    ExporterProcess exporter(VEXEXPORTER, {"--db", demoCopy(dir), "--collectors", file}, (dir / "err").string());
    ASSERT_TRUE(exporter.started()) << exporter.err();
    httplib::Client client("127.0.0.1", exporter.port());
    auto response = client.Get("/metrics");
    ASSERT_TRUE(response);
    ASSERT_EQ(response->status, 200);
    auto samples = samplesOf(response->body);
    EXPECT_EQ(samples["vex_table_requests_total{table=\"VEXGBPPL\"}"], 1);
    EXPECT_EQ(samples["vex_table_requests_total{table=\"VEXGBPCL\"}"], 1);
    EXPECT_EQ(samples["vex_site_rows_0"], 6);
    EXPECT_EQ(samples["vex_site_rows_2"], 12);  // a row per member and table
    EXPECT_EQ(samples["vex_site_not_active{structure=\"DSNA_GBP1\"}"], 1);
    EXPECT_EQ(samples["vex_collector_success{collector=\"vex_site_broken\"}"], 0);
    EXPECT_EQ(samples["vex_collector_success{collector=\"vex_site_not_active\"}"], 1);
    EXPECT_EQ(samples["vex_scrape_success{table=\"VEXGBPPL\"}"], 1);
    EXPECT_EQ(samples["vex_scrape_failures_total"], 0);
    EXPECT_EQ(samples["vex_gbp_reads" + kPool], 2213);
    auto [status, said] = promtoolCheck(dir, "metrics", response->body);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, "");
    EXPECT_EQ(exporter.stop(), std::optional<int>(0)) << exporter.err();
}

// The two Prometheus servers of an HA pair, scraping at once: one fan-out serves both, and the next
// scrape within the minimum interval too, with its age; the exporter's counters say so.
TEST(ExporterCollectors, TwoScrapersAtOnceMakeOneFanOut) {
    fs::path dir = workDir("ha_pair");
    ExporterProcess exporter(VEXEXPORTER, {"--db", demoCopy(dir), "--min-interval", "600"}, (dir / "err").string());
    ASSERT_TRUE(exporter.started()) << exporter.err();
    {
        // The HTTP library's client makes its shared parts on its first request: made here alone (the
        // page at /, which scrapes nothing), so that the two scrapers' first requests do not race on them.
        httplib::Client warm("127.0.0.1", exporter.port());
        auto page = warm.Get("/");
        ASSERT_TRUE(page);
    }
    std::barrier together(2);
    std::array<std::string, 2> bodies;
    std::vector<std::thread> scrapers;
    for (std::size_t i = 0; i < 2; ++i) {
        scrapers.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", exporter.port());
            together.arrive_and_wait();
            auto response = client.Get("/metrics");
            if (response && response->status == 200) bodies[i] = response->body;
        });
    }
    for (std::thread& t : scrapers) t.join();
    for (const std::string& body : bodies) {
        auto samples = samplesOf(body);
        EXPECT_EQ(samples["vex_scrape_fanouts_total"], 1) << body;
        EXPECT_EQ(samples["vex_gbp_reads" + kPool], 2213);
    }
    httplib::Client client("127.0.0.1", exporter.port());
    auto later = client.Get("/metrics");
    ASSERT_TRUE(later);
    auto samples = samplesOf(later->body);
    EXPECT_EQ(samples["vex_scrapes_total"], 3);
    EXPECT_EQ(samples["vex_scrape_fanouts_total"], 1);
    EXPECT_EQ(samples["vex_table_requests_total{table=\"VEXGBPPL\"}"], 1);
    EXPECT_GT(samples["vex_collector_age_seconds{collector=\"vex_gbp_reads\"}"], 0);
    EXPECT_EQ(samples["vex_gbp_reads" + kPool], 2213);
    EXPECT_EQ(exporter.stop(), std::optional<int>(0)) << exporter.err();
}

// The child of `parent` whose command line names `db`; 0 when there is none.
pid_t childServing(pid_t parent, const std::string& db) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = vextools::readFile((entry.path() / "stat").string()).value_or("");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid != parent) continue;
        const std::string cmdline = vextools::readFile((entry.path() / "cmdline").string()).value_or("");
        if (cmdline.find(db) != std::string::npos) return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

// Groups behind one endpoint: each target's metrics at /probe, its own fan-out; an unknown target 400
// with one line; the exporter's own counters at /metrics; promtool content with every endpoint.
TEST(ExporterTargets, EachTargetAnswersItsOwnGroup) {
    fs::path dir = workDir("targets");
    std::string targets = "targets:\n";
    for (int i = 0; i < 3; ++i) {
        const std::string name = "plex" + std::to_string(i);
        fs::copy_file(VEX_DEMO_DB, dir / (name + ".db"));
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / (name + ".db")).c_str(), &db), SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(db, ("UPDATE VEX_LGB_POOL SET RD_COUNT = RD_COUNT + " + std::to_string(i * 10000)).c_str(),
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
        targets += "  " + name + ": " + name + ".db\n";
    }
    ExporterProcess exporter(VEXEXPORTER, {"--targets", writeFile(dir / "targets.yml", targets)},
                             (dir / "err").string());
    ASSERT_TRUE(exporter.started()) << exporter.err();
    httplib::Client client("127.0.0.1", exporter.port());
    for (int round = 1; round <= 2; ++round) {
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            auto response = client.Get("/probe?target=plex" + std::to_string(i));
            ASSERT_TRUE(response);
            ASSERT_EQ(response->status, 200) << response->body;
            auto samples = samplesOf(response->body);
            EXPECT_EQ(samples["vex_gbp_reads" + kPool], 2213 + i * 10000);
            EXPECT_EQ(samples["vex_scrape_fanouts_total"], round);
            EXPECT_EQ(samples["vex_table_requests_total{table=\"VEXGBPPL\"}"], round);
            if (round == 1) {
                auto [status, said] = promtoolCheck(dir, "probe" + std::to_string(i), response->body);
                EXPECT_EQ(status, 0) << said;
            }
        }
    }
    for (const auto& [query, line] : std::vector<std::pair<std::string, std::string>>{
             {"/probe?target=plex9", "unknown target 'plex9'\n"}, {"/probe", "no target: give /probe?target=NAME\n"}}) {
        auto refused = client.Get(query);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 400);
        EXPECT_EQ(refused->body, line);
    }
    // A target's process that is gone: its probes are 503 with one line, counted, and the others answer.
    const pid_t plex2 = childServing(exporter.pid(), "plex2.db");
    ASSERT_GT(plex2, 0);
    ASSERT_EQ(kill(plex2, SIGKILL), 0);
    // Ended: a zombie until the exporter reaps it at its stop.
    auto ended = [plex2] {
        const std::string stat = vextools::readFile("/proc/" + std::to_string(plex2) + "/stat").value_or("");
        const std::size_t close = stat.rfind(')');
        return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
    };
    for (int i = 0; i < 250 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(ended());
    auto gone = client.Get("/probe?target=plex2");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 503);
    EXPECT_EQ(gone->body, "the target 'plex2' did not answer\n");
    auto still = client.Get("/probe?target=plex1");
    ASSERT_TRUE(still);
    EXPECT_EQ(still->status, 200);
    auto own = client.Get("/metrics");
    ASSERT_TRUE(own);
    auto samples = samplesOf(own->body);
    EXPECT_EQ(samples["vex_probes_total{target=\"plex1\"}"], 3);
    EXPECT_EQ(samples["vex_probe_failures_total{target=\"plex1\"}"], 0);
    EXPECT_EQ(samples["vex_probes_total{target=\"plex2\"}"], 3);
    EXPECT_EQ(samples["vex_probe_failures_total{target=\"plex2\"}"], 1);
    EXPECT_EQ(own->body.find("vex_gbp_"), std::string::npos);
    auto [status, said] = promtoolCheck(dir, "own", own->body);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, "");
    EXPECT_EQ(exporter.stop(), std::optional<int>(0)) << exporter.err();
}

// The state letter of process `pid` (R, S, T, Z...); 0 when it has none.
char processState(pid_t pid) {
    const std::string stat = vextools::readFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

// A target's process that hangs (stopped by the test): its probe is 503 with one line at the bound
// of the target's answer, the other target answers meanwhile; once it runs again, its late answer to
// the probe given up on is dropped and the next probe gets an answer of its own.
TEST(ExporterTargets, AHungTargetIsAnswered503AndItsChannelRecovers) {
    fs::path dir = workDir("targets_hung");
    fs::copy_file(VEX_DEMO_DB, dir / "a.db");
    fs::copy_file(VEX_DEMO_DB, dir / "b.db");
    ExporterProcess exporter(
        VEXEXPORTER,
        // A scrape timeout that a loaded machine's scrape of the demonstration group keeps well within; the
        // stopped child is given up on after three of them and 5 s (8 s).
        {"--targets", writeFile(dir / "targets.yml", "targets:\n  a: a.db\n  b: b.db\n"), "--scrape-timeout", "1"},
        (dir / "err").string());
    ASSERT_TRUE(exporter.started()) << exporter.err();
    httplib::Client client("127.0.0.1", exporter.port());
    client.set_read_timeout(std::chrono::seconds(60));
    auto first = client.Get("/probe?target=a");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    EXPECT_EQ(samplesOf(first->body)["vex_scrapes_total"], 1);

    const pid_t a = childServing(exporter.pid(), "a.db");
    ASSERT_GT(a, 0);
    ASSERT_EQ(kill(a, SIGSTOP), 0);
    for (int i = 0; i < 250 && processState(a) != 'T'; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(processState(a), 'T');
    auto hung = client.Get("/probe?target=a");
    ASSERT_TRUE(hung);
    EXPECT_EQ(hung->status, 503);
    EXPECT_EQ(hung->body, "the target 'a' did not answer\n");
    auto other = client.Get("/probe?target=b");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);

    ASSERT_EQ(kill(a, SIGCONT), 0);
    // Its third and fourth requests, each answered with its own scrape: neither takes the late answer
    // to the second (which the third may share a fan-out with, and so count as the same).
    for (int scrapes : {3, 4}) {
        auto recovered = client.Get("/probe?target=a");
        ASSERT_TRUE(recovered);
        ASSERT_EQ(recovered->status, 200) << recovered->body;
        auto samples = samplesOf(recovered->body);
        EXPECT_EQ(samples["vex_scrapes_total"], scrapes);
        EXPECT_EQ(samples["vex_gbp_reads" + kPool], 2213);
    }
    auto own = client.Get("/metrics");
    ASSERT_TRUE(own);
    auto counted = samplesOf(own->body);
    EXPECT_EQ(counted["vex_probes_total{target=\"a\"}"], 4);
    EXPECT_EQ(counted["vex_probe_failures_total{target=\"a\"}"], 1);
    EXPECT_EQ(exporter.stop(), std::optional<int>(0)) << exporter.err();
}

}  // namespace
