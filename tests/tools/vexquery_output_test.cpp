// vexquery's outputs for pipelines: --output FILE through a temporary file and a rename, and
// --format prometheus, the metrics of one scrape as a file for a textfile collector.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "host/tools/hub/file_text.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using vextest::ToolRun;

// The demonstration group unless the case names a database.
ToolRun runTool(std::vector<std::string> args) {
    // Only an argument that is exactly --db or --demo counts as naming a database. With --db=FILE
    // the default --demo would still go in, and the tool refuses the two together.
    if (std::ranges::find(args, "--db") == args.end() && std::ranges::find(args, "--demo") == args.end())
        args.insert(args.begin(), "--demo");
    return vextest::runProgram(VEXQUERY, args);
}

// The process id in the name keeps test processes that run side by side apart, and clearing the
// directory first removes what an earlier process with the same id left. The tests rely on that
// empty start when they compare the directory's whole listing.
fs::path workDir(const std::string& name) {
    fs::path dir = fs::path(VEX_TEST_WORK_DIR) / ("output_" + name + "_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A directory iterator gives its entries in no fixed order, so the names are sorted before a test
// compares them with a literal list.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Whatever the form, the file holds what standard output would have, and nothing is left beside it.
TEST(VexqueryOutput, TheFileHoldsWhatStandardOutputWould) {
    fs::path dir = workDir("forms");
    // The row mixes a character column, a number, a NULL and a blob holding a zero byte and 0xff,
    // which is not UTF-8. ORDER BY fixes the row order, as two separate runs are compared byte for
    // byte.
    const std::string sql =
        "SELECT STRUCTN, RD_COUNT, NULL AS EMPTY, x'00ff' AS BYTES FROM VEXGBPPL WHERE IDNAME = 'DSNA' ORDER BY 1";
    for (const char* form : {"table", "csv", "json", "rows"}) {
        SCOPED_TRACE(form);
        ToolRun plain = runTool({"--format", form, sql});
        ASSERT_EQ(plain.status, 0) << plain.err;
        const fs::path file = dir / (std::string("out.") + form);
        ToolRun toFile = runTool({"--format", form, "--output", file.string(), sql});
        ASSERT_EQ(toFile.status, 0) << toFile.err;
        EXPECT_EQ(toFile.out, "");
        // A file that cannot be read becomes "?", not an empty string, so a missing file cannot
        // pass as a match for a run that printed nothing.
        EXPECT_EQ(vextools::readFile(file.string()).value_or("?"), plain.out);
        // A rename keeps the temporary file's mode, and one made by mkstemp is 0600, which would
        // lock other users' readers out. The check also needs a umask that lets others read: with
        // 022, 0666 becomes 0644.
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::others_read, fs::perms::others_read);
    }
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"out.csv", "out.json", "out.rows", "out.table"}));
}

TEST(VexqueryOutput, AFailedRunLeavesTheFileAsItWas) {
    fs::path dir = workDir("failed");
    const fs::path file = dir / "report.csv";
    {
        // The inner block closes the stream, so the old text is on disk before the tool starts.
        std::ofstream old(file);
        old << "the last good report\n";
    }
    // The first statement succeeds and has a row to write, and only the second one fails. So
    // output has already begun when the run breaks, and the old report survives only if that
    // output went somewhere else first. The listing below then shows that the partial file was
    // removed as well.
    ToolRun run = runTool({"--format", "csv", "--output", file.string(), "SELECT 1; SELECT * FROM NOSUCH"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "vexquery: no such table: NOSUCH\n");
    EXPECT_EQ(vextools::readFile(file.string()).value_or(""), "the last good report\n");
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"report.csv"});

    ToolRun nowhere = runTool({"--output", (dir / "no" / "such.txt").string(), "SELECT 1"});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_EQ(nowhere.err,
              "vexquery: cannot write " + (dir / "no" / "such.txt").string() + ": No such file or directory\n");
}

// The pipeline forms and options, each output exact: what a consumer reads byte for byte.
TEST(VexqueryOutput, PipelineFormsAndOptions) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // There is no ORDER BY, so the expected text also holds the order in which the table returns
    // its rows: DSNB_GBP1 before DSNB_GBP0.
    const std::string twoPools = "SELECT rtrim(STRUCTN) AS S, RD_COUNT AS R FROM VEXGBPPL WHERE IDNAME = 'DSNB'";
    // Table widths can be checked by hand. "(none)" makes column A six wide, so its header is A,
    // five blanks of padding, one separator and B. "caf\xc3\xa9" is five bytes but four
    // characters, so A is four wide; B is right-aligned in two, which puts two blanks before the
    // 1. The --watch case shows that runs follow one another on standard output with nothing
    // between them: 13 three times for --count 3.
    const std::vector<Case> cases = {
        {{"--format", "jsonl", twoPools}, "{\"S\":\"DSNB_GBP1\",\"R\":2122}\n{\"S\":\"DSNB_GBP0\",\"R\":1121}\n"},
        {{"--format", "jsonl", "SELECT 1 WHERE 0"}, ""},
        {{"--format", "jsonl", "--table", "VEXGBPPL", "--filter", "STRUCTN=DSNB_GBP0"},
         "{\"ORIGINNODE\":\"DSNB:RQLplex:DSGROUP\",\"RD_COUNT\":1121,\"RD_HIT_CNT\":1008,\"RD_HIT_PCT\":90,"
         "\"XI_COUNT\":51,\"XI_RATE\":25,\"DIRENT\":4096,\"DATAPG\":1024,\"STRUCTS\":8192,\"CONNECT\":2,\"SMFID\":"
         "\"SYSF\",\"STRUCTN\":\"DSNB_GBP0\",\"DSGROUP\":\"DSNB\",\"TIMESTAMP\":\"1261222150200000\",\"STRUCTST\":"
         "\"ACTIVE\",\"STRUCTT\":\"CACHE\",\"IDNAME\":\"DSNB\"}\n"},
        // The shell check's count: one line, no header, no carriage return.
        {{"--format", "csv", "--no-header", "--csv-line-end", "lf", "SELECT count(*) FROM VEXGBPPL"}, "6\n"},
        {{"--no-header", "SELECT count(*) FROM VEXGBPPL"}, "6\n"},
        {{"--format", "csv", "SELECT 1 AS A, NULL AS B"}, "A,B\r\n1,\r\n"},
        {{"--format", "csv", "--null", "-", "SELECT 1 AS A, NULL AS B"}, "A,B\r\n1,-\r\n"},
        {{"--null", "(none)", "SELECT NULL AS A, 1 AS B"}, "A      B\n(none) 1\n"},
        {{"--format", "rows", "--null", "", "SELECT NULL AS A"}, "row 1\n  A  \n"},
        // A lone carriage return is quoted; JSON escapes every non-ASCII character; blobs keep their
        // trailing blanks where text loses them.
        {{"--format", "csv", "SELECT 'a' || char(13) || 'b' AS C, 'x' AS D"}, "C,D\r\n\"a\rb\",x\r\n"},
        {{"--format", "jsonl", "SELECT 'caf\xc3\xa9 \xe2\x82\xac' AS T"}, "{\"T\":\"caf\\u00e9 \\u20ac\"}\n"},
        {{"--format", "csv", "SELECT CAST('A  ' AS BLOB) AS B, 'A  ' AS T"}, "B,T\r\nA  ,A\r\n"},
        {{"--format", "jsonl", "SELECT CAST('A  ' AS BLOB) AS B, 'A  ' AS T"}, "{\"B\":\"A  \",\"T\":\"A\"}\n"},
        {{"--format", "json", "SELECT 'caf\xc3\xa9' AS T"}, "[\n  {\n    \"T\": \"caf\\u00e9\"\n  }\n]\n"},
        // Table columns aligned by characters, not bytes.
        {{"SELECT 'caf\xc3\xa9' AS A, 1 AS B UNION ALL SELECT 'tea', 22"}, "A     B\ncaf\xc3\xa9  1\ntea  22\n"},
        {{"SELECT vex_iso_time(TIMESTAMP) AS T, vex_iso_time('12612221455') AS BAD FROM VEXGBPPL WHERE STRUCTN = "
          "'DSNB_GBP0'"},
         "T                        BAD\n2026-12-22T15:02:00.000Z NULL\n"},
        {{"--format", "csv", "--no-header", "--watch", "0.1", "--count", "3", "SELECT count(*) FROM VEXGBPCL"},
         "13\r\n13\r\n13\r\n"},
        // A tab would move what follows it out of its column: escaped like any control.
        {{"SELECT 'a' || char(9) || 'b' AS \"T\tX\", 1 AS N"}, "T\\x09X N\na\\x09b 1\n"},
        {{"--format", "rows", "SELECT 'a' || char(9) || 'b' AS \"T\tX\""}, "row 1\n  T\\x09X  a\\x09b\n"},
    };
    for (const Case& c : cases) {
        // The last argument is the SQL, or the filter in the one case without SQL, so a failure
        // names its case.
        SCOPED_TRACE(c.args.back());
        ToolRun run = runTool(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
    }
}

TEST(VexqueryOutput, PipelineOptionsThatDoNotGoTogether) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"--format", "json", "--no-header", "SELECT 1"}, "vexquery: --no-header is for the table and csv forms\n"},
        {{"--format", "jsonl", "--null", "x", "SELECT 1"}, "vexquery: --null is for the table, csv and rows forms\n"},
        {{"--count", "2", "SELECT 1"}, "vexquery: --count is for --watch\n"},
        {{"--format", "jsonl", "--table", "all"},
         "vexquery: --format jsonl prints one table: give --table VEXGBPPL or --table VEXGBPCL\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ToolRun run = runTool(c.args);
        // Status 2 is a command line the tool refuses, as against 1 for a run that failed. The
        // empty output shows that the SQL in these cases was not run first.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, c.line);
        EXPECT_EQ(run.out, "");
    }
    // Only the shape of this refusal is held, one line and status 2; its wording is left free.
    ToolRun lineEnd = runTool({"--csv-line-end", "cr", "SELECT 1"});
    EXPECT_EQ(lineEnd.status, 2);
    EXPECT_EQ(std::count(lineEnd.err.begin(), lineEnd.err.end(), '\n'), 1) << lineEnd.err;
}

// The column reference: every column of both tables with its type, width and a kind, the status
// columns' values from the group, and the same columns in the README's reference.
TEST(VexqueryOutput, TheColumnReferenceCoversEveryColumn) {
    ToolRun tables = runTool({"--tables"});
    EXPECT_EQ(tables.status, 0);
    EXPECT_EQ(vextest::lines(tables.out).size(), 3u);
    EXPECT_TRUE(tables.out.starts_with("VEXGBPPL    group buffer pools")) << tables.out;

    ToolRun run = runTool({"--describe"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string readme = vextools::readFile(VEX_SOURCE_DIR "/README.md").value_or("");
    const std::size_t reference = readme.find("\n## Column reference\n");
    ASSERT_NE(reference, std::string::npos);
    // The search for the next heading starts one character on, or it would find this heading
    // again. If the reference is the last section, find returns npos; the length is then larger
    // than what is left, and substr stops at the end of the text. A "###" heading does not end the
    // section, because the pattern wants a blank after the second #.
    const std::string section = readme.substr(reference, readme.find("\n## ", reference + 1) - reference);
    struct Column {
        const char* name;
        const char* type;
    };
    // Both column lists are written out here instead of taken from the tool's layouts, so a column
    // lost or retyped there shows up as a difference.
    const std::vector<Column> pool = {{"ORIGINNODE", "CHAR(32)"}, {"RD_COUNT", "INTEGER"},   {"RD_HIT_CNT", "INTEGER"},
                                      {"RD_HIT_PCT", "INTEGER"},  {"XI_COUNT", "INTEGER"},   {"XI_RATE", "INTEGER"},
                                      {"DIRENT", "INTEGER"},      {"DATAPG", "INTEGER"},     {"STRUCTS", "INTEGER"},
                                      {"CONNECT", "INTEGER"},     {"SMFID", "CHAR(4)"},      {"STRUCTN", "CHAR(16)"},
                                      {"DSGROUP", "CHAR(8)"},     {"TIMESTAMP", "CHAR(16)"}, {"STRUCTST", "CHAR(8)"},
                                      {"STRUCTT", "CHAR(5)"},     {"IDNAME", "CHAR(8)"}};
    const std::vector<Column> conn = {{"ORIGINNODE", "CHAR(32)"}, {"TIMESTAMP", "CHAR(16)"}, {"SYSID", "CHAR(8)"},
                                      {"CONSTAT", "CHAR(8)"},     {"STRUCTN", "CHAR(16)"},   {"DSGROUPN", "CHAR(8)"},
                                      {"DSGROUPE", "CHAR(8)"},    {"CF_NAME", "CHAR(16)"},   {"JOBNAME", "CHAR(8)"},
                                      {"RQLID", "CHAR(4)"},       {"IDNAME", "CHAR(8)"}};
    // The output is cut where the second table begins, because names such as IDNAME and STRUCTN
    // occur in both tables and each must be found in its own part. This needs VEXGBPPL to be
    // printed first.
    const std::size_t connStart = run.out.find("VEXGBPCL (11 columns");
    ASSERT_NE(connStart, std::string::npos);
    for (const auto& [part, columns] :
         {std::pair{run.out.substr(0, connStart), pool}, std::pair{run.out.substr(connStart), conn}}) {
        for (const Column& column : columns) {
            SCOPED_TRACE(column.name);
            // The parentheses of a type are escaped, CHAR(8) becoming CHAR\(8\); as a regex group
            // they would match "CHAR8" instead. The line start before the name and the blanks
            // after it make the match a whole name, so STRUCTS is not satisfied by the line of
            // STRUCTST.
            const std::regex line("\n  " + std::string(column.name) + " +" +
                                  std::regex_replace(column.type, std::regex("[()]"), "\\$&") +
                                  " +[0-9]+  (key|filter|value|time|status|label) +[a-z]");
            EXPECT_TRUE(std::regex_search(part, line)) << part;
            EXPECT_NE(section.find("| `" + std::string(column.name) + "` | " + column.type + " |"), std::string::npos);
        }
    }
    // The 38 blanks put the values under the description: two of indent, then 36 characters from
    // CONSTAT to the blanks after "status".
    EXPECT_NE(run.out.find("CONSTAT    CHAR(8)       8  status  connection status\n" + std::string(38, ' ') +
                           "values seen: ACTIVE, FAILPERS\n"),
              std::string::npos)
        << run.out;

    ToolRun unknown = runTool({"--describe", "NOPE"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "vexquery: unknown table NOPE for --describe (VEXGBPPL or VEXGBPCL)\n");
}

// Gives the exit status and the text of both streams, or -1 as the status when the command did not
// exit normally. The path stands in single quotes for the shell, so it must not contain one
// itself. The pipe is read to its end before pclose, which waits for the command.
std::pair<int, std::string> promtoolCheck(const fs::path& file) {
    std::string command = "promtool check metrics < '" + file.string() + "' 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    std::string said;
    char buffer[1024];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) said.append(buffer, got);
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
}

TEST(VexqueryOutput, MetricsFileOfTheDemonstrationGroup) {
#ifndef VEX_HAVE_COLLECTORS_FILE
    // A build without yaml-cpp reads no collectors file, and says so.
    ToolRun refused = runTool({"--format", "prometheus"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(
        refused.err,
        "vexquery: --format prometheus needs the collectors file, and this build cannot read one (no yaml-cpp)\n");
    // The skip returns from the test, so in such a build the refusal above is all that is checked.
    GTEST_SKIP() << "no collectors file in this build";
#endif
    fs::path dir = workDir("metrics");
    const fs::path file = dir / "vex.prom";
    ToolRun run = runTool({"--format", "prometheus", "--output", file.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::string text = vextools::readFile(file.string()).value_or("");
    // The line ends on both sides make this a whole sample line: 22130 would not match, nor would
    // a name that merely ends in vex_gbp_reads.
    EXPECT_NE(text.find("\nvex_gbp_reads{group=\"DSNA\",structure=\"DSNA_GBP1\",status=\"ACTIVE\"} 2213\n"),
              std::string::npos);
    EXPECT_NE(text.find("\nvex_gbp_connections{group=\"DSNA\",structure=\"DSNA_GBP1\",status=\"FAILPERS\"} 1\n"),
              std::string::npos);
    EXPECT_NE(text.find("\nvex_scrape_failures_total 0\n"), std::string::npos);
    // promtool is optional on the machine; without it the format check is left out and the test
    // still passes. Where it runs, its output must be empty too, so a mere remark about the
    // metrics fails the test.
    if (std::system("command -v promtool >/dev/null") == 0) {
        auto [status, said] = promtoolCheck(file);
        EXPECT_EQ(status, 0) << said;
        EXPECT_EQ(said, "");
    }

    ToolRun withSql = runTool({"--format", "prometheus", "SELECT 1"});
    EXPECT_EQ(withSql.status, 2);
    EXPECT_EQ(withSql.err,
              "vexquery: --format prometheus writes the metrics of both tables: give no SQL, --table or --filter\n");
}

// A member that no longer answers: the metrics still replace the file, and say that the tables failed.
// The members' durations are in seconds, as the family's name says: none of them is longer than the
// scrape they were part of (in milliseconds, each would be a thousand times its length).
TEST(VexqueryOutput, MemberDurationsAreSecondsWithinTheScrape) {
#ifndef VEX_HAVE_COLLECTORS_FILE
    GTEST_SKIP() << "no collectors file in this build";
#endif
    ToolRun run = runTool({"--format", "prometheus"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.out, match, std::regex("\nvex_scrape_duration_seconds ([0-9.e+-]+)\n")))
        << run.out;
    const double scrape = std::stod(match[1].str());
    // The iterator below keeps a pointer to this regex, so it has to be a named object that
    // outlives the loop.
    const std::regex member("vex_member_duration_seconds\\{[^}]*\\} ([0-9.e+-]+)");
    int members = 0;
    double longest = 0;
    for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), member); it != std::sregex_iterator(); ++it) {
        ++members;
        // Comparing the longest duration is enough for all of them. In a scrape of 0.020 s a
        // member that took 0.004 s passes, while the same time in milliseconds would read 4 and
        // fail. The check against zero keeps a set of empty timings from passing.
        longest = std::max(longest, std::stod((*it)[1].str()));
    }
    EXPECT_EQ(members, 12);  // the demonstration group's members of both tables
    EXPECT_GT(longest, 0.0);
    EXPECT_LE(longest, scrape);
}

TEST(VexqueryOutput, MetricsOfAFailingMemberSayWhatFailed) {
#ifndef VEX_HAVE_COLLECTORS_FILE
    GTEST_SKIP() << "no collectors file in this build";
#endif
    fs::path dir = workDir("failing");
    const fs::path db = dir / "group.db";
    fs::copy_file(VEX_DEMO_DB, db);
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
    // The node goes from MEMBER_NODE alone, so the group's node list still names the member: it is
    // asked, and the request fails as an unknown node. A DELETE that matches no row also returns
    // SQLITE_OK; the status 1 expected below would then catch it.
    ASSERT_EQ(sqlite3_exec(writer, "DELETE FROM MEMBER_NODE WHERE NODE = 'RQLB2:SYSF:RQL'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(writer);
    const fs::path file = dir / "vex.prom";
    ToolRun run = runTool({"--db", db.string(), "--format", "prometheus", "--output", file.string()});
    EXPECT_EQ(run.status, 1);
    // One line, for the request that failed: the plug-ins' trace stays off without --trace.
    EXPECT_EQ(run.err, "vexquery: VEXGBPPL: member RQLB2:SYSF:RQL failed: unknown node 'RQLB2:SYSF:RQL' (status 12)\n");
    std::string text = vextools::readFile(file.string()).value_or("");
    EXPECT_NE(text.find("\nvex_scrape_success{table=\"VEXGBPPL\"} 0\n"), std::string::npos) << text;
    // The count is 1 although the member is down for VEXGBPCL as well as named in the error line
    // for VEXGBPPL.
    EXPECT_NE(text.find("\nvex_scrape_failures_total 1\n"), std::string::npos);
    EXPECT_NE(text.find("\nvex_member_up{table=\"VEXGBPCL\",node=\"RQLB2:SYSF:RQL\"} 0\n"), std::string::npos);
    EXPECT_NE(text.find("\nvex_member_up{table=\"VEXGBPCL\",node=\"RQLB1:SYSE:RQL\"} 1\n"), std::string::npos);
    // With a member failed there are no pool samples at all, so a consumer does not take figures
    // without that member for the group's.
    EXPECT_EQ(text.find("\nvex_gbp_reads{"), std::string::npos);
}

}  // namespace
