// The collectors: the file's checks with the line of each mistake, the shipped default set run over
// a small group of hand-made rows (plain tables of the group tables' names, which the scraper reads
// as it reads the plug-ins' tables), one collector failing beside others that work, and the minimum
// interval.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "host/tools/hub/file_text.h"
#include "host/tools/metrics/collectors_file.h"
#include "host/tools/metrics/metrics_scrape.h"

namespace {

using vextools::CollectorDefinition;

// On a mistake gtest records the failure and the caller still gets whatever was parsed.
// mistakes.front() is evaluated just on that path, since a check's message is built when the check
// fails, so the empty list of a good parse is not read.
std::vector<CollectorDefinition> collectorsOf(const std::string& text) {
    std::vector<CollectorDefinition> collectors;
    std::vector<std::string> mistakes;
    EXPECT_TRUE(vextools::parseCollectors(text, &collectors, &mistakes)) << mistakes.front();
    return collectors;
}

// The shipped file is read afresh on each call, so each test hands its own copy of the definitions
// to its scraper.
std::vector<CollectorDefinition> defaultCollectors() {
    return collectorsOf(vextools::readFile(VEX_DEFAULT_COLLECTORS).value_or(""));
}

// A group of plain tables: the columns of the group tables and of VEXMEMBERS, the characters padded
// with blanks as the plug-ins give them.
class Group {
public:
    // Two connections on one database in memory: the scraper's, and one that writes the rows (the
    // scraper's authorizer admits no writes on its own).
    Group() {
        // A shared-cache database in memory is found by its name within the process, so each Group
        // takes a new one: group1, group2 and so on. Some tests hold two Groups at once, and under
        // one name the second would find the first's tables there and its CREATE TABLE would fail.
        static int count = 0;
        const std::string name = "file:group" + std::to_string(++count) + "?mode=memory&cache=shared";
        // SQLITE_OPEN_URI makes SQLite read the name as a URI; without it the query part would not
        // be obeyed. The database lives as long as one connection to it is open, so the writer
        // comes first and creates it, and the second connection joins it.
        sqlite3_open_v2(name.c_str(), &writer_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
        sqlite3_open_v2(name.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr);
        exec(
            "CREATE TABLE VEXGBPPL(ORIGINNODE CHAR(32), RD_COUNT INTEGER, RD_HIT_CNT INTEGER, RD_HIT_PCT INTEGER, "
            "XI_COUNT INTEGER, XI_RATE INTEGER, DIRENT INTEGER, DATAPG INTEGER, STRUCTS INTEGER, CONNECT INTEGER, "
            "SMFID CHAR(4), STRUCTN CHAR(16), DSGROUP CHAR(8), TIMESTAMP CHAR(16), STRUCTST CHAR(8), "
            "STRUCTT CHAR(8), IDNAME CHAR(8));"
            "CREATE TABLE VEXGBPCL(ORIGINNODE CHAR(32), TIMESTAMP CHAR(16), SYSID CHAR(4), CONSTAT CHAR(8), "
            "STRUCTN CHAR(16), DSGROUPN CHAR(8), DSGROUPE CHAR(8), CF_NAME CHAR(8), JOBNAME CHAR(8), RQLID CHAR(4), "
            "IDNAME CHAR(8));"
            "CREATE TABLE VEXMEMBERS(NODE TEXT, ORIGINNODE TEXT, ONLINE TEXT, ASKED TEXT, TABLENAME TEXT, "
            "STATUS INTEGER, ROWS INTEGER, MILLISECONDS INTEGER, ERROR TEXT, ENDPOINT TEXT, HEALTH TEXT, "
            "LAST_ERROR TEXT);");
    }
    // The scraper goes first because it works on db_. As a member it would otherwise be destroyed
    // after this body, with its connection already closed; sqlite3_close also refuses a connection
    // that still has unfinalized statements.
    ~Group() {
        scraper_.reset();
        sqlite3_close(db_);
        sqlite3_close(writer_);
    }
    // A copy would close the same two connections a second time.
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    // Runs on the writer's connection. ASSERT_EQ needs a function that returns void, and it leaves
    // just this function: a failed statement is recorded as a failure, but the calling test goes
    // on unless it checks for it.
    void exec(const std::string& sql) {
        char* message = nullptr;
        ASSERT_EQ(sqlite3_exec(writer_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << message << "\n" << sql;
    }
    // One row of VEXGBPPL. Hits are half the reads (2000000000 gives 1000000000), `rate` goes to
    // XI_RATE and `size` to STRUCTS. The default timestamp reads as 2026-12-22 14:55:00, with a
    // leading 1 for the century and the last three digits below the second; as UTC that is
    // 1797951300 seconds, the value expected of the timestamp gauge.
    void pool(const std::string& structure, int64_t reads, int64_t hitPercent, int64_t rate, int64_t size,
              const std::string& timestamp = "1261222145500000") {
        exec("INSERT INTO VEXGBPPL VALUES ('MZRQL:RQLA1:SYSA', " + std::to_string(reads) + ", " +
             std::to_string(reads / 2) + ", " + std::to_string(hitPercent) + ", 7, " + std::to_string(rate) +
             ", 4096, 1024, " + std::to_string(size) + ", 3, 'SYSA', '" + structure + "   ', 'DSNA    ', '" +
             timestamp + "', 'ACTIVE  ', 'CACHE   ', 'DSNA    ')");
    }
    // `up` sets two columns: ASKED to Y and STATUS to 0, or ASKED to N and STATUS to NULL. An
    // empty endpoint or health is written as NULL, not as an empty text; that is how a local
    // member's row differs from a remote one's.
    void member(const std::string& node, const std::string& table, bool up, int rows, int milliseconds,
                const std::string& endpoint = "", const std::string& health = "") {
        exec("INSERT INTO VEXMEMBERS VALUES ('" + node + "', NULL, 'Y', '" + (up ? "Y" : "N") + "', '" + table + "', " +
             (up ? "0" : "NULL") + ", " + std::to_string(rows) + ", " + std::to_string(milliseconds) + ", NULL, " +
             (endpoint.empty() ? "NULL" : "'" + endpoint + "'") + ", " +
             (health.empty() ? "NULL" : "'" + health + "'") + ", NULL)");
    }
    // One row of VEXGBPCL for each call, with nothing to keep rows apart, so calling twice with
    // the same arguments gives two equal connections to count. The status and the structure get
    // trailing blanks that the labels must come out without.
    void connection(const std::string& structure, const std::string& status) {
        exec("INSERT INTO VEXGBPCL VALUES ('MZRQL:RQLA1:SYSA', '1261222145500000', 'SYSA', '" + status + "  ', '" +
             structure + "  ', 'DSNA    ', 'DSNA', 'CF01', 'JOB', 'RQ', 'DSNA')");
    }

    // Prepares `collectors` (false and the mistakes when they do not compile).
    bool prepare(std::vector<CollectorDefinition> collectors, vextools::ScraperOptions options = {},
                 std::vector<std::string>* mistakes = nullptr) {
        // Gathered locally so that a caller may leave out `mistakes`. The caller's list is
        // replaced, not added to, so one list can serve several calls.
        std::vector<std::string> found;
        // The scraper gets db_, not the writer, so its restrictions do not touch the statements
        // that fill the tables. A second call would drop the former scraper with its kept results.
        scraper_ = std::make_unique<vextools::GroupScraper>(db_, std::move(collectors), options);
        bool ok = scraper_->prepare(&found);
        if (mistakes != nullptr) *mistakes = found;
        return ok;
    }
    // Needs an earlier prepare(), which creates the scraper.
    vextools::ScrapeSample scrape() { return scraper_->scrape(); }
    // Each call is a new scrape, so a test that checks several families of one scrape keeps the
    // text. The last argument is the version that shows in vex_build_info.
    std::string text() { return vextools::renderMetrics(scrape(), {1, 1, 0}, "1"); }

private:
    // Both connections are owned here and closed in the destructor.
    sqlite3* writer_ = nullptr;
    sqlite3* db_ = nullptr;
    std::unique_ptr<vextools::GroupScraper> scraper_;
};

// The sample lines of one family, in order.
std::string family(const std::string& text, const std::string& name) {
    std::string lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // With no newline left, `end` is npos and the count is huge; substr cuts it to the rest of
        // the text.
        std::string line = text.substr(at, end - at);
        // The name must be followed by its labels or by the blank before its value, so a longer
        // name that begins with it does not match. The HELP and TYPE lines start with # and are
        // left out too.
        if (line.starts_with(name + "{") || line.starts_with(name + " ")) lines += line + "\n";
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// The labels of the row that pool("DSNA_GBP0", ...) writes, in the order they are rendered and
// without the blanks of the padded columns.
const std::string kPool = "{group=\"DSNA\",structure=\"DSNA_GBP0\",status=\"ACTIVE\"}";

// One row of known numbers goes through parsing, preparing, scraping and rendering. The scaled
// values are worked by hand: 87 percent is 0.87, a size of 8192 times 1024 is 8388608 bytes, 250
// ms is 0.25 s, and the two equal connections make one sample of 2.
TEST(DefaultCollectors, EachFamilyHasHelpTypeAndTheRowsValues) {
    Group group;
    group.pool("DSNA_GBP0", 2000000000, 87, -1, 8192);
    group.connection("DSNA_GBP0", "FAILPERS");
    group.connection("DSNA_GBP0", "FAILPERS");
    group.member("RQLA1:SYSA:RQL", "VEXGBPPL", true, 5, 250);
    // A member that was not asked still has a sample, with the value 0, so that a missing member
    // can be told from an unknown one.
    group.member("RQLA4:SYSD:RQL", "VEXGBPPL", false, 0, 0);
    ASSERT_TRUE(group.prepare(defaultCollectors()));
    std::string text = group.text();
    for (const std::string& line : std::vector<std::string>{
             "# HELP vex_gbp_reads ", "# TYPE vex_gbp_reads gauge\n", "vex_gbp_reads" + kPool + " 2000000000\n",
             "vex_gbp_read_hits" + kPool + " 1000000000\n", "vex_gbp_read_hit_ratio" + kPool + " 0.87\n",
             "vex_gbp_structure_size_bytes" + kPool + " 8388608\n",
             "vex_gbp_sample_timestamp_seconds" + kPool + " 1797951300\n",
             "vex_gbp_connections{group=\"DSNA\",structure=\"DSNA_GBP0\",status=\"FAILPERS\"} 2\n",
             "vex_member_up{table=\"VEXGBPPL\",node=\"RQLA1:SYSA:RQL\"} 1\n",
             "vex_member_up{table=\"VEXGBPPL\",node=\"RQLA4:SYSD:RQL\"} 0\n",
             "vex_member_rows{table=\"VEXGBPPL\",node=\"RQLA1:SYSA:RQL\"} 5\n",
             "vex_member_duration_seconds{table=\"VEXGBPPL\",node=\"RQLA1:SYSA:RQL\"} 0.25\n",
             "vex_scrape_success{table=\"VEXGBPPL\"} 1\n", "vex_scrape_success{table=\"VEXGBPCL\"} 1\n",
             "vex_collector_success{collector=\"vex_gbp_reads\"} 1\n",
             "vex_collector_age_seconds{collector=\"vex_member_up\"} 0\n", "vex_build_info{version=\"1\"} 1\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
    }
    // A rate the member does not have (-1) is no sample, not a negative rate; no remote member, no
    // health family.
    EXPECT_EQ(family(text, "vex_gbp_cross_invalidations_per_second"), "");
    // A family without samples must drop its TYPE line as well, not just its values.
    EXPECT_EQ(text.find("# TYPE vex_member_agent_healthy"), std::string::npos);
    EXPECT_EQ(family(text, "vex_member_agent_healthy"), "");
    std::size_t helps = 0;
    std::size_t types = 0;
    for (std::size_t at = text.find("# HELP "); at != std::string::npos; at = text.find("# HELP ", at + 1)) ++helps;
    for (std::size_t at = text.find("# TYPE "); at != std::string::npos; at = text.find("# TYPE ", at + 1)) ++types;
    EXPECT_EQ(helps, types);
    // A collector added to the shipped file changes the 14 if it has samples for these rows. The
    // cross-invalidation rate and the agent health have none here and are not counted.
    EXPECT_EQ(helps, 14u + 7u);  // the collectors with samples, and the exporter's own
}

TEST(DefaultCollectors, ATimeThatIsNoTimeLeavesOutOnlyItsSample) {
    Group group;
    // A rate of 90 a minute is 90 / 60 = 1.5 a second. The row's other gauges must appear although
    // its timestamp cannot be read.
    group.pool("DSNA_GBP0", 10, 90, 90, 1, "not a time");
    ASSERT_TRUE(group.prepare(defaultCollectors()));
    std::string text = group.text();
    EXPECT_EQ(family(text, "vex_gbp_sample_timestamp_seconds"), "");
    EXPECT_EQ(family(text, "vex_gbp_cross_invalidations_per_second"),
              "vex_gbp_cross_invalidations_per_second" + kPool + " 1.5\n");
    EXPECT_EQ(family(text, "vex_gbp_reads"), "vex_gbp_reads" + kPool + " 10\n");
}

// A remote member has one health series per node, from its row of the later table (which comes after
// that table's checks); a local member has none.
TEST(DefaultCollectors, EachRemoteMemberHasOneHealthSeries) {
    Group group;
    // The two remote members swap their health between the tables: SYSB goes from SERVING to
    // UNAVAILABLE, SYSC the other way. A query that took the VEXGBPPL rows would give 1 and 0
    // where 0 and 1 are expected, and one that took both would give two series per node.
    group.member("RQLA1:SYSA:RQL", "VEXGBPPL", true, 5, 1);
    group.member("RQLA2:SYSB:RQL", "VEXGBPPL", true, 3, 1, "127.0.0.1:5001", "SERVING");
    group.member("RQLA3:SYSC:RQL", "VEXGBPPL", true, 2, 1, "127.0.0.1:5002", "UNAVAILABLE");
    group.member("RQLA1:SYSA:RQL", "VEXGBPCL", true, 5, 1);
    group.member("RQLA2:SYSB:RQL", "VEXGBPCL", false, 0, 0, "127.0.0.1:5001", "UNAVAILABLE");
    group.member("RQLA3:SYSC:RQL", "VEXGBPCL", true, 4, 1, "127.0.0.1:5002", "SERVING");
    ASSERT_TRUE(group.prepare(defaultCollectors()));
    EXPECT_EQ(family(group.text(), "vex_member_agent_healthy"),
              "vex_member_agent_healthy{node=\"RQLA2:SYSB:RQL\",address=\"127.0.0.1:5001\"} 0\n"
              "vex_member_agent_healthy{node=\"RQLA3:SYSC:RQL\",address=\"127.0.0.1:5002\"} 1\n");
}

// The pool's gauges of the shipped file against the same gauges computed by hand from each column
// (its value times a multiplier over a divisor, no sample for a negative rate), on many random rows.
TEST(DefaultCollectors, PoolGaugesEqualTheirColumnsScaledOnManyRows) {
    // How to compute one gauge by hand. The multiplier and divisor are kept apart because dividing
    // by 100 rounds once, while multiplying by 0.01 starts from a rounded factor and could differ
    // in the last digit.
    struct Gauge {
        const char* name;
        int column;  // in the row below
        double multiplier, divisor;
        bool negativeIsNone;
    };
    const std::vector<Gauge> gauges = {
        {"vex_gbp_reads", 0, 1, 1, false},
        {"vex_gbp_read_hit_ratio", 1, 1, 100, false},
        {"vex_gbp_cross_invalidations_per_second", 2, 1, 60, true},
        {"vex_gbp_structure_size_bytes", 3, 1024, 1, false},
    };
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failure
    // comes back with the same rows. Plain remainders are used below because the results of the
    // standard distributions may differ between libraries.
    std::mt19937_64 random(7);
    Group group;
    std::map<std::string, std::array<int64_t, 4>> rows;
    for (int i = 0; i < 300; ++i) {
        const std::string structure = "DSNA_S" + std::to_string(i);
        // Reads stay below 2^50 and the size times 1024 below 2^40, both within the 2^53 up to
        // which a double holds each integer exactly. The percentage is 0 to 100 and the rate -1 to
        // 19999.
        std::array<int64_t, 4> row = {static_cast<int64_t>(random() % (int64_t{1} << 50)),
                                      static_cast<int64_t>(random() % 101), static_cast<int64_t>(random() % 20001) - 1,
                                      static_cast<int64_t>(random() % (int64_t{1} << 30))};
        // Chance would give -1 about once in 20001 rows, so each seventh row, 43 of the 300, is
        // made one with no rate.
        if (i % 7 == 0) row[2] = -1;
        group.pool(structure, row[0], row[1], row[2], row[3]);
        rows[structure] = row;
    }
    ASSERT_TRUE(group.prepare(defaultCollectors()));
    std::string text = group.text();
    for (const Gauge& gauge : gauges) {
        SCOPED_TRACE(gauge.name);
        std::string expected;
        // The lines are compared as one string, so their order counts. They are built in the order
        // of insertion and not by walking the map, which would put DSNA_S10 before DSNA_S2.
        for (int i = 0; i < 300; ++i) {
            const std::string structure = "DSNA_S" + std::to_string(i);
            const int64_t value = rows[structure][static_cast<std::size_t>(gauge.column)];
            if (gauge.negativeIsNone && value < 0) continue;
            // The number is written by the exporter's own sampleValue, so this compares the
            // arithmetic, the labels and the order, not the way a number is formatted.
            expected += std::string(gauge.name) + "{group=\"DSNA\",structure=\"" + structure +
                        "\",status=\"ACTIVE\"} " +
                        vextools::sampleValue(static_cast<double>(value) * gauge.multiplier / gauge.divisor) + "\n";
        }
        EXPECT_EQ(family(text, gauge.name), expected);
    }
}

// Each mistake of a collectors file, with its line.
TEST(CollectorsFile, EachMistakeIsToldWithItsLine) {
    struct Case {
        std::string text;
        std::vector<std::string> mistakes;
    };
    const std::string good = "    type: gauge\n    help: h\n    sql: SELECT 1 AS v\n    value: v\n";
    // A mistake in a key is told at that key's line. A missing key has no line, so it is told at
    // the line where its collector starts, as is a counter's wrong name. The cases with several
    // mistakes show that the parser goes on after the first one.
    const std::vector<Case> cases = {
        {"collectors: [\n", {"line 2: not YAML: end of sequence flow not found"}},
        {"targets: {}\n", {"line 1: unknown key 'targets' (collectors)"}},
        {"collectors: []\n", {"line 1: collectors is not a list of one collector or more"}},
        {"collectors:\n  - name: vex_a\n" + good + "    colour: red\n",
         {"line 7: unknown key 'colour' (name, type, help, sql, labels, value, min_interval, timeout)"}},
        {"collectors:\n  - name: vex_a\n    type: summary\n    help: h\n    sql: SELECT 1 AS v\n    value: v\n",
         {"line 3: type 'summary' is neither gauge nor counter"}},
        {"collectors:\n  - name: 9lives\n" + good, {"line 2: '9lives' is not a metric name"}},
        {"collectors:\n  - name: vex_build_info\n" + good,
         {"line 2: 'vex_build_info' is a metric of the exporter's own"}},
        {"collectors:\n  - name: vex_a\n" + good + "    help: again\n", {"line 7: 'help' is given twice"}},
        {"collectors:\n  - name: vex_a\n" + good + "  - name: vex_a\n" + good,
         {"line 7: a collector named 'vex_a' is given before"}},
        {"collectors:\n  - name: vex_a\n    type: counter\n    help: h\n    sql: SELECT 1 AS v\n    value: v\n",
         {"line 2: the counter 'vex_a' does not end in _total"}},
        {"collectors:\n  - name: vex_a\n" + good + "    labels: [ok, __bad, ok]\n",
         {"line 7: '__bad' is not a label name", "line 7: the label 'ok' is given twice"}},
        {"collectors:\n  - name: vex_a\n" + good + "    min_interval: soon\n    timeout: 0s\n",
         {"line 7: min_interval 'soon' is not a duration above zero and at most 1h (as 30s, 500ms, 2m)",
          "line 8: timeout '0s' is not a duration above zero and at most 1h (as 30s, 500ms, 2m)"}},
        {"collectors:\n  - name: vex_a\n    help: h\n  - name: vex_b\n" + good,
         {"line 2: the collector has no type", "line 2: the collector has no sql",
          "line 2: the collector has no value"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<CollectorDefinition> collectors;
        std::vector<std::string> mistakes;
        EXPECT_FALSE(vextools::parseCollectors(c.text, &collectors, &mistakes));
        // The whole list must match, so an extra mistake or another order fails as well.
        EXPECT_EQ(mistakes, c.mistakes);
    }
}

// A number without a unit is in seconds: 1.5 is 1500 ms. The upper bound of 1h is itself allowed.
TEST(CollectorsFile, DurationsAreSecondsOrAUnit) {
    EXPECT_EQ(vextools::parseDuration("30s"), std::chrono::milliseconds(30000));
    EXPECT_EQ(vextools::parseDuration("500ms"), std::chrono::milliseconds(500));
    EXPECT_EQ(vextools::parseDuration("2m"), std::chrono::milliseconds(120000));
    EXPECT_EQ(vextools::parseDuration("1.5"), std::chrono::milliseconds(1500));
    EXPECT_EQ(vextools::parseDuration("1h"), std::chrono::milliseconds(3600000));
    // 2h is above the bound, 0 and -1s are not above zero, and 0.0001s is 0.1 ms, less than one
    // whole millisecond. The others lack a number, hold a blank or have a unit that is not known.
    for (const char* bad : {"", "s", "2h", "-1s", "0", "1 s", "1d", "0.0001s"}) {
        EXPECT_FALSE(vextools::parseDuration(bad).has_value()) << bad;
    }
}

// What only SQLite can tell is found when the collectors are prepared, each with its collector's line.
TEST(CollectorsFile, AStatementThatCannotServeIsToldWithItsLine) {
    const std::string text =
        "collectors:\n"
        "  - name: vex_a\n    type: gauge\n    help: h\n    sql: SELECT no_such FROM VEXGBPPL\n    value: v\n"
        "  - name: vex_b\n    type: gauge\n    help: h\n    sql: DELETE FROM VEXGBPPL\n    value: v\n"
        "  - name: vex_c\n    type: gauge\n    help: h\n    sql: SELECT 1 AS v; SELECT 2 AS v\n    value: v\n"
        "  - name: vex_d\n    type: gauge\n    help: h\n    sql: SELECT 1 AS x\n    value: v\n    labels: [y]\n";
    Group group;
    std::vector<std::string> mistakes;
    // One call tells the mistakes of all three statements. vex_d compiles, and its wrong columns
    // are not told while other statements fail; hence the second Group, which holds it alone.
    EXPECT_FALSE(group.prepare(collectorsOf(text), {}, &mistakes));
    EXPECT_EQ(mistakes,
              (std::vector<std::string>{"line 5: collector 'vex_a': no such column: no_such",
                                        "line 10: collector 'vex_b': not authorized",
                                        "line 15: collector 'vex_c': the sql holds more than one statement"}));
    // The statements that compile are checked for their columns next.
    Group other;
    EXPECT_FALSE(other.prepare(collectorsOf("collectors:\n  - name: vex_d\n    type: gauge\n    help: h\n"
                                            "    sql: SELECT 1 AS x\n    value: v\n    labels: [y]\n"),
                               {}, &mistakes));
    EXPECT_EQ(mistakes,
              (std::vector<std::string>{"line 2: collector 'vex_d': the label 'y' is not a column of its sql",
                                        "line 2: collector 'vex_d': the value 'v' is not a column of its sql"}));
}

// A collector that fails is its own success 0, with no samples; the others give theirs, and the
// scrape's own success stays 1.
TEST(Collectors, OneThatFailsLeavesTheOthersAndTheScrape) {
    // The four failing collectors stand between two that work, so the last shows that the scrape
    // went on after each failure. The overflow is written as -9223372036854775807 - 1 because
    // SQLite reads 9223372036854775808 as a real number, whose abs() does not overflow. The
    // endless query has no end of its own, so its 50 ms timeout must stop it.
    const std::string text =
        "collectors:\n"
        "  - name: vex_works\n    type: gauge\n    help: h\n"
        "    sql: SELECT rtrim(STRUCTN) AS s, RD_COUNT AS v FROM VEXGBPPL\n    labels: [s]\n    value: v\n"
        "  - name: vex_text\n    type: gauge\n    help: h\n    sql: SELECT 'many' AS v FROM VEXGBPPL\n    value: v\n"
        "  - name: vex_twice\n    type: gauge\n    help: h\n    sql: SELECT 'same' AS s, 1 AS v FROM VEXGBPPL\n"
        "    labels: [s]\n    value: v\n"
        "  - name: vex_overflow\n    type: gauge\n    help: h\n    sql: SELECT abs(-9223372036854775807 - 1) AS v\n"
        "    value: v\n"
        "  - name: vex_endless\n    type: gauge\n    help: h\n    timeout: 50ms\n"
        "    sql: WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT max(i) AS v FROM n\n"
        "    value: v\n"
        "  - name: vex_also_works\n    type: gauge\n    help: h\n    sql: SELECT count(*) AS v FROM VEXGBPCL\n"
        "    value: v\n";
    Group group;
    group.pool("DSNA_GBP0", 5, 90, 1, 1);
    // vex_twice needs this second row: both rows give it the label 'same', and the second is the
    // one refused.
    group.pool("DSNA_GBP1", 6, 90, 1, 1);
    group.connection("DSNA_GBP0", "ACTIVE");
    ASSERT_TRUE(group.prepare(collectorsOf(text)));
    vextools::ScrapeSample sample = group.scrape();
    std::map<std::string, std::string> errors;
    // An "ok" or the error for each collector, so that one comparison covers them all and shows on
    // failure which one differs.
    for (const vextools::CollectorResult& c : sample.collectors) errors[c.name] = c.ok ? "ok" : c.error;
    EXPECT_EQ(errors, (std::map<std::string, std::string>{{"vex_works", "ok"},
                                                          {"vex_text", "row 1: the value 'v' is not a number"},
                                                          {"vex_twice", "row 2: a second row of the same labels"},
                                                          {"vex_overflow", "integer overflow"},
                                                          {"vex_endless", "stopped at its timeout"},
                                                          {"vex_also_works", "ok"}}));
    std::string text2 = vextools::renderMetrics(sample, {1, 1, 0}, "1");
    EXPECT_EQ(family(text2, "vex_works"), "vex_works{s=\"DSNA_GBP0\"} 5\nvex_works{s=\"DSNA_GBP1\"} 6\n");
    EXPECT_EQ(family(text2, "vex_also_works"), "vex_also_works 1\n");
    // The first row of vex_twice was good, yet it must not be served once the second is refused.
    // The brace keeps the search from matching the collector's name inside a label.
    EXPECT_EQ(text2.find("vex_twice{"), std::string::npos);
    EXPECT_NE(text2.find("vex_collector_success{collector=\"vex_endless\"} 0\n"), std::string::npos);
    EXPECT_NE(text2.find("vex_collector_success{collector=\"vex_works\"} 1\n"), std::string::npos);
    EXPECT_NE(text2.find("vex_scrape_success{table=\"VEXGBPPL\"} 1\n"), std::string::npos);
}

// Within its minimum interval a collector serves its last result, with its age; the members are asked
// again only when a collector of the group tables is due.  (An hour never passes in a test.)
TEST(Collectors, WithinTheMinimumIntervalTheLastResultIsServed) {
    // The two collectors read the same column and differ in the interval alone, so after the
    // update their values show which one ran again.
    const std::string text =
        "collectors:\n"
        "  - name: vex_kept\n    type: gauge\n    help: h\n    min_interval: 1h\n"
        "    sql: SELECT RD_COUNT AS v FROM VEXGBPPL\n    value: v\n"
        "  - name: vex_fresh\n    type: gauge\n    help: h\n    sql: SELECT RD_COUNT AS v FROM VEXGBPPL\n    value: "
        "v\n";
    Group group;
    group.pool("DSNA_GBP0", 5, 90, 1, 1);
    ASSERT_TRUE(group.prepare(collectorsOf(text)));
    vextools::ScrapeSample first = group.scrape();
    EXPECT_TRUE(first.fannedOut);
    // From here the table holds 6, and a 5 in the output can come just from a kept result.
    group.exec("UPDATE VEXGBPPL SET RD_COUNT = 6");
    vextools::ScrapeSample second = group.scrape();
    // vex_fresh is due on each scrape and needs the members, so they are asked although vex_kept
    // is not run.
    EXPECT_TRUE(second.fannedOut);
    std::string out = vextools::renderMetrics(second, {}, "1");
    EXPECT_EQ(family(out, "vex_kept"), "vex_kept 5\n");
    EXPECT_EQ(family(out, "vex_fresh"), "vex_fresh 6\n");
    // The results stand in the order of the file: 0 is vex_kept, 1 is vex_fresh.
    EXPECT_GT(second.collectors[0].ageSeconds, 0.0);
    EXPECT_EQ(second.collectors[1].ageSeconds, 0.0);

    // --min-interval for all of them: no fan-out at all within it.
    Group all;
    all.pool("DSNA_GBP0", 5, 90, 1, 1);
    vextools::ScraperOptions options;
    // vex_fresh has no interval of its own, so this one holds for it. With neither collector due,
    // the second scrape asks no member and gives 5 although the table holds 6.
    options.minInterval = std::chrono::hours(1);
    ASSERT_TRUE(all.prepare(collectorsOf(text), options));
    EXPECT_TRUE(all.scrape().fannedOut);
    all.exec("UPDATE VEXGBPPL SET RD_COUNT = 6");
    vextools::ScrapeSample cached = all.scrape();
    EXPECT_FALSE(cached.fannedOut);
    EXPECT_EQ(family(vextools::renderMetrics(cached, {}, "1"), "vex_fresh"), "vex_fresh 5\n");
}

// A collector over a table of the group database itself reads it in the scrape's own transaction,
// which ends with the scrape: a writer of the database between scrapes is not held up, and the next
// scrape reads what it wrote.
TEST(Collectors, AScrapeHoldsNoLockOnTheGroupDatabaseAfterIt) {
    const std::string text =
        "collectors:\n"
        "  - name: vex_site_notes\n    type: gauge\n    help: h\n"
        "    sql: SELECT count(*) AS v FROM SITE_NOTES\n    value: v\n"
        "  - name: vex_reads\n    type: gauge\n    help: h\n    sql: SELECT RD_COUNT AS v FROM VEXGBPPL\n    value: "
        "v\n";
    Group group;
    // The table must exist before prepare(), which compiles the statement that reads it.
    group.exec("CREATE TABLE SITE_NOTES(NOTE TEXT)");
    group.pool("DSNA_GBP0", 5, 90, 1, 1);
    ASSERT_TRUE(group.prepare(collectorsOf(text)));
    EXPECT_EQ(family(group.text(), "vex_site_notes"), "vex_site_notes 0\n");
    // These writes are the check for a lock left behind. With a shared cache, a read transaction
    // still open on the scraper's connection would keep its lock on the table, and the INSERT
    // would fail inside exec().
    group.exec("INSERT INTO SITE_NOTES VALUES ('a'), ('b')");
    group.exec("UPDATE VEXGBPPL SET RD_COUNT = 6");
    const std::string second = group.text();
    // 2 and 6 show that the second scrape began a new transaction and did not go on reading the
    // state of the first.
    EXPECT_EQ(family(second, "vex_site_notes"), "vex_site_notes 2\n");
    EXPECT_EQ(family(second, "vex_reads"), "vex_reads 6\n");
}

}  // namespace
