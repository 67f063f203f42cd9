// vexquery run as a user runs it, as a separate program: each output form parsed back and compared with
// the rows the host receives, joins and filters, every refusal and failure with its exit status and its
// one line, the version, the trace switches and a full output device.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/dataserver/data_server.h"
#include "host/dataserver/data_server_testing.h"
#include "host/dataserver/host_request.h"
#include "host/dataserver/plugin_loader.h"
#include "host/tools/hub/file_text.h"
#include "host/vtab/table_layouts.h"
#include "support/group_fixture.h"
#include "support/tool_run.h"

namespace {

using vextest::lines;
using vextest::ToolRun;

// The tool on the demonstration group (--demo) unless the arguments name a database.
ToolRun runTool(std::vector<std::string> args, const std::string& input = "", std::string outputPath = "") {
    // The arguments are matched whole, and --demo goes in front so that the caller's order stays
    // as it was. A test of a run without a database has to call runProgram itself.
    if (std::ranges::find(args, "--db") == args.end() && std::ranges::find(args, "--demo") == args.end())
        args.insert(args.begin(), "--demo");
    return vextest::runProgram(VEXQUERY, args, input, std::move(outputPath));
}

// The tool run by the shell, for what needs an environment or one file for both streams.
ToolRun runShell(const std::string& command) {
    // No --demo is added here, so the command has to name its database, and whatever the shell
    // would split or expand has to be quoted by the caller.
    return vextest::runProgram("/bin/sh", {"-c", command});
}

// The tool's own lines on stderr: all but the trace lines.
std::vector<std::string> messages(const ToolRun& run) {
    std::vector<std::string> own;
    for (const std::string& line : lines(run.err)) {
        if (!line.starts_with("vexquery: trace: ")) own.push_back(line);
    }
    return own;
}

// RFC 4180 records: quoted fields may hold commas, quotes ("") and line ends; records end with CRLF.
std::vector<std::vector<std::string>> parseCsv(const std::string& text) {
    // There is always an open record at the back for the next field, which is why the list starts
    // with one empty record.
    std::vector<std::vector<std::string>> records(1);
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // The doubled quote has to be tested before the single one, or the first half of the
            // pair would end the field. The field "a,""b""" comes out as a,"b": the two pairs each
            // give one quote and the last one closes.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            records.back().push_back(std::move(field));
            // A moved-from string holds an unspecified value, so it is cleared before the next
            // field is built in it.
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // A carriage return ends a record only with a line feed right after it; alone, it
            // falls through to the last branch and is kept as data.
            records.back().push_back(std::move(field));
            field.clear();
            records.emplace_back();
            ++i;
        } else {
            field += c;
        }
    }
    // The final CRLF opens a record that gets no fields, and that one is dropped. A row holding
    // one empty field is kept, since the field was pushed. If the last CRLF is missing, the last
    // field is not stored, so a comparison with the expected rows fails.
    if (records.back().empty()) records.pop_back();
    return records;
}

// The rows the host receives from a plug-in on the demonstration group, each column as text without
// trailing blanks.
std::vector<std::vector<std::string>> hostRows(const vexhost::TableLayout& layout) {
    // The server is held to the end of the function though its name is not used again. Locals are
    // destroyed in reverse order, so it goes after the plug-in that was loaded while it was open.
    auto server = vextest::demoGroup().open();
    auto plugin = vextest::loadPlugin(vextest::builtPlugin(layout.library), layout.table);
    // The request carries no filters, so the result answers the same question as SELECT * without
    // a WHERE.
    vexhost::HostRequest request(layout.table, {});
    vexhost::QueryResult result = vexhost::runQuery(*plugin, request, layout.rowSize);
    std::vector<std::vector<std::string>> rows;
    // A row arrives as one block of bytes, and the layout's columns say how to take each value out
    // of it.
    for (const std::string& bytes : result.rows) {
        auto& row = rows.emplace_back();
        for (const vexhost::RowColumn& column : layout.columns)
            row.push_back(vexhost::columnText(column, bytes.data()));
    }
    return rows;
}

std::string demoScript() {
    return VEX_SOURCE_DIR "/data/demo_group.sql";
}

TEST(VexqueryTest, JsonAndCsvParseBackToTheRowsTheHostReceives) {
    for (const vexhost::TableLayout* layout : {&vexhost::poolTableLayout(), &vexhost::connectionTableLayout()}) {
        SCOPED_TRACE(layout->table);
        // These rows come from the plug-in inside the test process, without the tool or SQL
        // between. The SQL has no ORDER BY, so the comparison also demands that the tool keep the
        // plug-in's row order.
        const auto expected = hostRows(*layout);
        // Without this, two empty results would agree and the test would prove nothing.
        ASSERT_FALSE(expected.empty());
        const std::string sql = std::string("SELECT * FROM ") + layout->table;

        ToolRun json = runTool({"--format", "json", sql});
        ASSERT_EQ(json.status, 0) << json.err;
        EXPECT_EQ(json.err, "");
        nlohmann::json parsed = nlohmann::json::parse(json.out);
        ASSERT_EQ(parsed.size(), expected.size());
        for (std::size_t r = 0; r < expected.size(); ++r) {
            for (std::size_t c = 0; c < layout->columns.size(); ++c) {
                // Looking up a name that the object lacks gives a null, and reading that as a
                // string throws, so a missing column fails the test instead of being passed over.
                const nlohmann::json& value = parsed[r][layout->columns[c].name];
                // JSON has integer columns as numbers while the expected rows are all text, so a
                // number is turned into text first: 1121 is compared as "1121".
                EXPECT_EQ(value.is_number() ? std::to_string(value.get<int64_t>()) : value.get<std::string>(),
                          expected[r][c]);
            }
        }

        ToolRun csv = runTool({"--format", "csv", sql});
        ASSERT_EQ(csv.status, 0) << csv.err;
        auto records = parseCsv(csv.out);
        // One record more than the rows, for the header, whose names are checked in order before
        // it is left out of the comparison.
        ASSERT_EQ(records.size(), expected.size() + 1);
        for (std::size_t c = 0; c < layout->columns.size(); ++c) EXPECT_EQ(records[0][c], layout->columns[c].name);
        EXPECT_EQ(std::vector(records.begin() + 1, records.end()), expected);
    }
}

// The forms of one result with a NULL, an empty value, a value CSV must quote and trailing blanks.
TEST(VexqueryTest, EachFormShowsNullsBlanksAndQuotes) {
    const std::string sql = "SELECT NULL AS n, '' AS e, 'a,\"b\"' AS q, 'x  ' AS t, 42 AS i";
    struct Case {
        std::vector<std::string> options;
        std::string out;
    };
    // The table and rows forms tell NULL from an empty value, which they show as ''. CSV writes
    // both as nothing, hence the two commas after the line end. The trailing blanks of 'x  ' count
    // only with --keep-blanks: the column is then three wide, and two more blanks stand before 42.
    const Case cases[] = {
        {{}, "n    e  q     t  i\nNULL '' a,\"b\" x 42\n"},
        {{"--keep-blanks"}, "n    e  q     t    i\nNULL '' a,\"b\" x   42\n"},
        {{"--format", "csv"}, "n,e,q,t,i\r\n,,\"a,\"\"b\"\"\",x,42\r\n"},
        {{"--format", "json"},
         "[\n  {\n    \"n\": null,\n    \"e\": \"\",\n    \"q\": \"a,\\\"b\\\"\",\n    \"t\": \"x\",\n"
         "    \"i\": 42\n  }\n]\n"},
        {{"--format", "rows"}, "row 1\n  n  NULL\n  e  ''\n  q  a,\"b\"\n  t  x\n  i  42\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back(sql);
        ToolRun run = runTool(args);
        SCOPED_TRACE(run.err);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.out);
    }
}

TEST(VexqueryTest, JoinsTheConnectionsToTheirPoolAndReadsSqlFromStandardInput) {
    // USING merges the two join columns, so IDNAME and STRUCTN need no table name in the rest of
    // the statement. ORDER BY 2, 1 sorts by pool and then by system, which fixes the four rows of
    // two systems on each of two pools.
    const std::string sql =
        "SELECT rtrim(c.SYSID) AS SYSID, rtrim(STRUCTN) AS STRUCTN, p.RD_COUNT FROM VEXGBPCL c "
        "JOIN VEXGBPPL p USING (IDNAME, STRUCTN) WHERE IDNAME = 'DSNB' ORDER BY 2, 1;";
    const std::string expected =
        "SYSID STRUCTN   RD_COUNT\nSYSE  DSNB_GBP0     1121\nSYSF  DSNB_GBP0     1121\nSYSE  DSNB_GBP1     2122\n"
        "SYSF  DSNB_GBP1     2122\n";
    ToolRun argument = runTool({sql});
    EXPECT_EQ(argument.status, 0) << argument.err;
    EXPECT_EQ(argument.out, expected);
    // Here the SQL comes on standard input and the database is the demonstration script given by
    // name. With two statements, the second result follows the first after a blank line.
    ToolRun input = runTool({"--db", demoScript()}, sql + "\nSELECT count(*) FROM W9SRV_INODESTS;");
    EXPECT_EQ(input.status, 0) << input.err;
    EXPECT_EQ(input.out, expected + "\ncount(*)\n       8\n");
}

// --filter is a WHERE equality on any column of the table, named in any case; SQLite keeps only the
// rows that hold it, whatever the plug-in was given.
TEST(VexqueryTest, FilterIsAWhereEqualityOnAnyColumn) {
    struct Case {
        std::vector<std::string> args;
        std::size_t rows;
        const char* column;  // every row shown has this value in this column
        const char* value;
    };
    // The filters cover a key, plain character columns, a number given as text and two filters at
    // once, of which both must hold: DSNA has more than the one pool left by the second filter, or
    // the case would show nothing new. The last case has no rows, so its value is not compared.
    const Case cases[] = {
        {{"--table", "VEXGBPCL", "--filter", "IDNAME=DSNB"}, 4, "IDNAME", "DSNB"},
        {{"--table", "vexgbpcl", "--filter", "idname=DSNB"}, 4, "IDNAME", "DSNB"},
        {{"--table", "VEXGBPCL", "--filter", "SYSID=SYSC"}, 3, "SYSID", "SYSC"},
        {{"--table", "VEXGBPPL", "--filter", "RD_COUNT=2122"}, 1, "RD_COUNT", "2122"},
        {{"--table", "VEXGBPPL", "--filter", "ORIGINNODE=DSNB:RQLplex:DSGROUP"}, 2, "IDNAME", "DSNB"},
        {{"--table", "VEXGBPPL", "--filter", "IDNAME=DSNA", "--filter", "STRUCTN=DSNA_GBP1"},
         1,
         "STRUCTN",
         "DSNA_GBP1"},
        {{"--table", "VEXGBPPL", "--filter", "IDNAME=NOSUCH"}, 0, "IDNAME", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--format", "json"});
        ToolRun run = runTool(args);
        SCOPED_TRACE(args[1] + " " + args[3]);
        ASSERT_EQ(run.status, 0) << run.err;
        nlohmann::json parsed = nlohmann::json::parse(run.out);
        // The default query's JSON is an object with the table's rows as its first value, unlike
        // the plain array that a SELECT gives, so the rows are taken one level down.
        const nlohmann::json& rows = parsed.begin().value();
        EXPECT_EQ(rows.size(), c.rows);
        for (const auto& row : rows) {
            const nlohmann::json& value = row[c.column];
            EXPECT_EQ(value.is_number() ? std::to_string(value.get<int64_t>()) : value.get<std::string>(), c.value);
        }
    }
}

// Every failure: its exit status and the one line of the tool's own.
TEST(VexqueryTest, EveryFailureHasItsExitStatusAndOneLine) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(VEX_TEST_WORK_DIR) / "failures";
    fs::create_directories(dir);
    // Writes a file in the test directory and returns its path. The directory is not cleared
    // between runs, but opening with "wb" empties a file of the same name. The length comes from
    // the view, so a NUL inside the text is written like any other byte.
    auto write = [&](const char* name, std::string_view text) {
        std::FILE* f = std::fopen((dir / name).c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        return (dir / name).string();
    };
    // The length is given because a plain literal would end at its NUL. The INSERT is 37
    // characters, the line end is at offset 37 and X at 38, so the NUL stands at offset 39 and Y
    // is the 41st byte.
    const std::string nul = write("nul.sql", std::string_view("INSERT INTO MEMBER_NODE VALUES ('A');\nX\0Y", 41));
    const std::string badSchema = write("schema.sql", "CREATE TABLE (;");
    const std::string badScript = write("bad.sql", "INSERT INTO NOPE VALUES (1);");
    // The added member is online in the node list but has no row in MEMBER_NODE, so it is asked
    // and answers as an unknown node.
    const std::string noMember =
        write("nomember.sql",
              vextools::readFile(demoScript()).value_or("") +
                  "\nINSERT INTO W9SRV_INODESTS VALUES ('RQLA5:SYSG:RQL', 'MZRQL:RQLA5:SYSG', 'V', 'Y', 'RQ', "
                  "'V510', 'x');\n");
    // Each of the two nodes misses one condition for a member: the first is not online, and the
    // second is online but its origin begins XZOTH: instead of MZRQL:.
    const std::string offline = write("offline.sql",
                                      "INSERT INTO W9SRV_INODESTS VALUES ('RQLA4:SYSD:RQL', 'MZRQL:RQLA4:SYSD', 'V', "
                                      "'N', 'RQ', 'V510', 'x');\nINSERT INTO W9SRV_INODESTS VALUES ('OTH01:SYSA:OTH', "
                                      "'XZOTH:OTH01:SYSA', 'V', 'Y', 'RQ', 'V510', 'x');\n");
    const std::string emptyFile = write("empty.db", "");
    // A copy of the demonstration database in WAL mode: once closed, only its header says so.
    const std::string wal = write("wal.db", vextools::readFile(VEX_DEMO_DB).value_or(""));
    {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(wal.c_str(), &db), SQLITE_OK);
        // SQLite records WAL mode in the database header, and closing the last connection removes
        // the -wal and -shm files. If either is there after the cases have run, the tool made it.
        EXPECT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const std::string noMembers =
        "the node list has no online member node (NODETYPE 'V', W9ONLINE 'Y', ORIGINNODE "
        "beginning MZRQL:)";
    // The recursion has no end and count(*) gives no row before it ends, so only the deadline
    // stops this statement; it must not be run without --timeout.
    const std::string endless =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n";
    const std::string pool =
        "VEXGBPPL; its columns are ORIGINNODE, RD_COUNT, RD_HIT_CNT, RD_HIT_PCT, XI_COUNT, XI_RATE, "
        "DIRENT, DATAPG, STRUCTS, CONNECT, SMFID, STRUCTN, DSGROUP, TIMESTAMP, STRUCTST, STRUCTT, IDNAME";
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string line;
    };
    // The statuses sort the failures: 1 a run that failed, 2 a refused command line, 3 a database
    // that cannot be opened, 4 a group without an online member, 5 a --fail-if check that hit. The
    // trace entries are cut at semicolons, so the one with control characters is reported only up
    // to its own semicolon. ALL being 0xDD, 0x999 is refused for its bits 0x900, the rest lying
    // within ALL; 0x1FFFFFFFF needs 33 bits.
    const Case cases[] = {
        {{"SELECT 1", "--db", dir.string()},
         "",
         3,
         "vexquery: cannot open the group database: cannot open " + dir.string() + ": is a directory"},
        {{"SELECT 1", "--db", (dir / "none.db").string()},
         "",
         3,
         "vexquery: cannot open the group database: cannot open " + (dir / "none.db").string() +
             ": No such file or directory"},
        {{"SELECT 1", "--db", nul},
         "",
         3,
         "vexquery: cannot open the group database: " + nul + ": a NUL byte at offset 39"},
        // A script is loaded after the build's own schema: there is no other to name.
        {{"SELECT 1", "--db", badScript, "--schema", badSchema},
         "",
         2,
         "vexquery: The following arguments were not expected: " + badSchema + " --schema (see vexquery --help)"},
        {{"SELECT 1", "--db", badScript},
         "",
         3,
         "vexquery: cannot open the group database: " + badScript + ", line 1: no such table: NOPE"},
        {{"SELECT 1", "--db", wal},
         "",
         3,
         "vexquery: cannot open the group database: " + wal +
             " is in WAL mode, which the tool does not open (it would write beside it); make a copy in rollback "
             "mode: sqlite3 COPY 'PRAGMA journal_mode = DELETE'"},
        {{"SELEC 1"}, "", 1, "vexquery: near \"SELEC\": syntax error"},
        {{"DELETE FROM MEMBER_NODE"}, "", 1, "vexquery: not authorized (vexquery only reads the group database)"},
        {{"SELECT 1"}, std::string("\0", 1), 0, ""},  // the argument wins over standard input
        {{"--demo", ""}, "", 2, "vexquery: the SQL is empty"},
        {{"--demo", " -- nothing\n;"}, "", 2, "vexquery: the SQL is empty"},
        {{"--demo"}, "/* nothing */ ;\n", 2, "vexquery: the script on standard input is empty"},
        {{"--demo"}, "", 2, "vexquery: the script on standard input is empty"},
        {{"--demo"}, "SELEC 1", 1, "vexquery: near \"SELEC\": syntax error"},  // standard input is read
        {{"--demo", "--table", "all"}, "SELEC 1", 0, ""},                      // the default query does not read it
        {{"--demo", "--db", VEX_DEMO_DB, "SELECT 1"}, "", 2, "vexquery: --demo and --db name two databases"},
        {{"--db", offline, "SELECT count(*) FROM VEXGBPCL"}, "", 4, "vexquery: VEXGBPCL: " + noMembers},
        {{"--db", offline, "--table", "VEXGBPPL"}, "", 4, "vexquery: VEXGBPPL: " + noMembers},
        {{"--db", emptyFile, "SELECT count(*) FROM VEXGBPPL"}, "", 4, "vexquery: VEXGBPPL: " + noMembers},
        {{"--fail-if", "rows", "SELECT * FROM VEXGBPCL WHERE CONSTAT <> 'ACTIVE'"},
         "",
         5,
         "vexquery: the SQL returned 1 row (--fail-if rows)"},
        {{"--fail-if", "rows", "SELECT * FROM VEXGBPCL WHERE CONSTAT = 'NONE'"}, "", 0, ""},
        {{"--fail-if", "empty", "SELECT * FROM VEXGBPCL WHERE CONSTAT = 'NONE'"},
         "",
         5,
         "vexquery: the SQL returned no rows (--fail-if empty)"},
        {{"--fail-if", "empty", "SELECT 1; SELECT 2 WHERE 0"}, "", 0, ""},
        {{"--fail-if", "rows", "--table", "all"}, "", 2, "vexquery: --fail-if is for SQL"},
        {{"--timeout", "0.3", endless}, "", 1, "vexquery: the statement ran more than 0.3 s (--timeout)"},
        {{"--timeout", "0", "SELECT 1"}, "", 2, "vexquery: --timeout wants a number of seconds from 0.001"},
        // What the deadline cannot honour: none at all, below its millisecond, not a number.
        {{"--timeout", "0.0004", "SELECT 1"}, "", 2, "vexquery: --timeout wants a number of seconds from 0.001"},
        {{"--timeout", "nan", "SELECT 1"}, "", 2, "vexquery: --timeout wants a number of seconds from 0.001"},
        {{"--timeout", "inf", "SELECT 1"}, "", 2, "vexquery: --timeout wants a number of seconds from 0.001"},
        {{"--watch", "nan", "SELECT 1"},
         "",
         2,
         "vexquery: --watch: Value nan not a number in [0.1 - 86400] (see vexquery --help)"},
        {{"--watch", "0.05", "SELECT 1"},
         "",
         2,
         "vexquery: --watch: Value 0.05 not a number in [0.1 - 86400] (see vexquery --help)"},
        {{"--timeout", "1e300", "SELECT 1"}, "", 0, ""},
        {{"-"}, std::string("SELECT 1;\0", 10), 1, "vexquery: the SQL holds a NUL byte at offset 9"},
        {{"--db", VEX_DEMO_DB}, std::string("SELECT 1;\0", 10), 1, "vexquery: the SQL holds a NUL byte at offset 9"},
        {{"--db", noMember, "SELECT * FROM VEXGBPCL"},
         "",
         1,
         "vexquery: VEXGBPCL: member RQLA5:SYSG:RQL failed: unknown node 'RQLA5:SYSG:RQL' (status 12)"},
        {{"--db", noMember, "--table", "VEXGBPCL"},
         "",
         1,
         "vexquery: VEXGBPCL: member RQLA5:SYSG:RQL failed: unknown node 'RQLA5:SYSG:RQL' (status 12)"},
        {{"--filter", "FOO=bar"}, "", 2, "vexquery: unknown column FOO in " + pool},
        {{"--table", "VEXGBPPL", "--filter", "SYSID=SYSA"}, "", 2, "vexquery: unknown column SYSID in " + pool},
        {{"--filter", "IDNAME"}, "", 2, "vexquery: filter IDNAME is not COLUMN=VALUE"},
        {{"--filter", "IDNAME=DSNA", "SELECT 1"}, "", 2, "vexquery: --filter is for the default query, not with SQL"},
        {{"--table", "NOPE"}, "", 2, "vexquery: unknown table NOPE (VEXGBPPL, VEXGBPCL or all)"},
        {{"--format", "csv", "--table", "all"},
         "",
         2,
         "vexquery: --format csv prints one table: give --table VEXGBPPL or --table VEXGBPCL"},
        {{"--format", "wide"},
         "",
         2,
         "vexquery: --format: wide not in {table,csv,json,jsonl,rows,prometheus} (see vexquery --help)"},
        {{"--bogus"}, "", 2, "vexquery: The following argument was not expected: --bogus (see vexquery --help)"},
        {{"--trace", "VEXGBPPL"}, "", 2, "vexquery: invalid trace settings, entry 1 'VEXGBPPL': not UNIT=CLASSES"},
        {{"--trace", "\x1b]0;x\x07"}, "", 2, "vexquery: invalid trace settings, entry 1 '\\x1B]0': not UNIT=CLASSES"},
        // Each part checked: the bad one named, an unknown unit refused.
        {{"--trace", "*=ERROR;NOSUCHUNIT=ALL"},
         "",
         2,
         "vexquery: invalid trace settings, entry 2 'NOSUCHUNIT=ALL': unknown unit NOSUCHUNIT (VEXGBPPL, VEXGBPCL, "
         "VEXMSQL, VEXMUTL, VEXHUB or *)"},
        {{"--trace", "VEXGBPPL=ALL; vexmsql=FLOW+LOUD"},
         "",
         2,
         "vexquery: invalid trace settings, entry 2 'vexmsql=FLOW+LOUD': unknown class 'LOUD' (ERROR, FLOW, NODES, "
         "REQUEST, CURSOR, DETAIL, ALL, NONE or a number)"},
        {{"--trace", "VEXMUTL=ALL;VEXGBPCL.=ALL"},
         "",
         2,
         "vexquery: invalid trace settings, entry 2 'VEXGBPCL.=ALL': no function after '.'"},
        {{"--trace", "*=ERROR;;"}, "", 2, "vexquery: invalid trace settings, entry 2: empty (';' twice, or first)"},
        {{"--trace", "VEXGBPPL=0x999"},
         "",
         2,
         "vexquery: invalid trace settings, entry 1 'VEXGBPPL=0x999': 0x999 names bits that no class has (ALL is "
         "0xDD)"},
        {{"--trace", "VEXGBPCL=0x1FFFFFFFF"},
         "",
         2,
         "vexquery: invalid trace settings, entry 1 'VEXGBPCL=0x1FFFFFFFF': '0x1FFFFFFFF' is not a 32-bit number"},
        {{"--trace-file", (dir / "no" / "such" / "file").string()},
         "",
         2,
         "vexquery: cannot write the trace file " + (dir / "no" / "such" / "file").string()},
        {{"--table", "all", "--plugins", (dir / "none").string()},
         "",
         1,
         "vexquery: cannot load " + (dir / "none").string() + "/libvexgbppl.so: " + (dir / "none").string() +
             "/libvexgbppl.so: cannot open shared object file: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ToolRun run = runTool(c.args, c.input);
        EXPECT_EQ(run.status, c.status) << run.err;
        // An empty expected line means that the tool says nothing at all. Comparing the whole list
        // makes a second line a failure, even when the first is right.
        EXPECT_EQ(messages(run), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    }
    EXPECT_FALSE(fs::exists(wal + "-wal") || fs::exists(wal + "-shm")) << "nothing written beside the database";
}

// Trace settings from the environment are checked as --trace's are, by both hubs: a bad one is a bad
// command line.
TEST(VexqueryTest, BadTraceSettingsInTheEnvironmentAreABadCommandLine) {
    std::vector<std::pair<std::string, std::string>> tools = {
        {"vexquery", std::string(VEXQUERY) + " --demo 'SELECT 1'"}};
#ifdef VEXEXPORTER
    // The exporter is tested only in a build that has it. Port 0 lets the system choose a free
    // port, so the command names none that could be taken.
    tools.emplace_back("vexexporter", std::string(VEXEXPORTER) + " --demo --web.listen-address 127.0.0.1:0");
#endif
    for (const auto& [name, command] : tools) {
        // An assignment in front of the command sets the variable for that command alone. Its
        // quotes keep the semicolon between the entries from ending the shell command.
        ToolRun run = runShell("RASTRC_CLASSES='VEXGBPPL=ALL;VEXGBPCL=LOUD' " + command + " </dev/null");
        EXPECT_EQ(run.status, 2) << name;
        // The message names the variable, where a bad --trace is reported as trace settings, so
        // the user knows which of the two to correct.
        EXPECT_EQ(run.err, name +
                               ": invalid RASTRC_CLASSES, entry 2 'VEXGBPCL=LOUD': unknown class 'LOUD' (ERROR, "
                               "FLOW, NODES, REQUEST, CURSOR, DETAIL, ALL, NONE or a number)\n");
        EXPECT_EQ(run.out, "");
    }
    // A well-formed value must be accepted; otherwise a tool that refused the variable outright
    // would pass the checks above.
    ToolRun good = runShell("RASTRC_CLASSES='*=ERROR' " + std::string(VEXQUERY) + " --demo 'SELECT 1' </dev/null");
    EXPECT_EQ(good.status, 0) << good.err;
}

// The file's content decides whether it is a database or a script, not its name.
// VEXMEMBERS shows which members answered; a member that failed is a row, and the run still fails
// with a line per failed request, after the rows.
TEST(VexqueryTest, TheMemberTableShowsAFailedMemberAndTheRunFails) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(VEX_TEST_WORK_DIR) / "members";
    fs::create_directories(dir);
    const std::string script = (dir / "missing.sql").string();
    {
        std::FILE* f = std::fopen(script.c_str(), "wb");
        // The line end in front keeps the added statement on a line of its own, however the script
        // ends.
        std::string text = vextools::readFile(demoScript()).value_or("") +
                           "\nINSERT INTO W9SRV_INODESTS VALUES ('RQLA5:SYSG:RQL', 'MZRQL:RQLA5:SYSG', 'V', 'Y', 'RQ', "
                           "'V510', 'x');\n";
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // An offline member is listed but not asked, so its STATUS is NULL, an empty field in CSV. An
    // answered one has 0. Two nodes for each of two tables make the four rows.
    ToolRun healthy = runTool({"--format", "csv",
                               "SELECT TABLENAME, NODE, ONLINE, ASKED, STATUS FROM VEXMEMBERS "
                               "WHERE NODE LIKE 'RQLA4%' OR NODE LIKE 'RQLB1%'"});
    EXPECT_EQ(healthy.status, 0) << healthy.err;
    EXPECT_EQ(healthy.out,
              "TABLENAME,NODE,ONLINE,ASKED,STATUS\r\nVEXGBPPL,RQLA4:SYSD:RQL,N,N,\r\nVEXGBPPL,RQLB1:SYSE:RQL,Y,Y,0\r\n"
              "VEXGBPCL,RQLA4:SYSD:RQL,N,N,\r\nVEXGBPCL,RQLB1:SYSE:RQL,Y,Y,0\r\n");
    // The offline members stay out of this result too: NULL <> 0 is NULL, not true, so only
    // requests that were made and failed are left.
    ToolRun run = runTool(
        {"--db", script, "--format", "csv", "SELECT TABLENAME, NODE, STATUS, ERROR FROM VEXMEMBERS WHERE STATUS <> 0"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "TABLENAME,NODE,STATUS,ERROR\r\nVEXGBPPL,RQLA5:SYSG:RQL,12,unknown node 'RQLA5:SYSG:RQL'\r\n"
              "VEXGBPCL,RQLA5:SYSG:RQL,12,unknown node 'RQLA5:SYSG:RQL'\r\n");
    // The failure is counted per request, not per member: the same node failed for both tables, so
    // there are two lines.
    EXPECT_EQ(messages(run),
              (std::vector<std::string>{
                  "vexquery: VEXGBPPL: member RQLA5:SYSG:RQL failed: unknown node 'RQLA5:SYSG:RQL' (status 12)",
                  "vexquery: VEXGBPCL: member RQLA5:SYSG:RQL failed: unknown node 'RQLA5:SYSG:RQL' (status 12)"}));
}

// Rows are written as they come: a statement that fails part way has written the rows before, and its
// line follows them; the table form sizes its columns on the first rows and aligns the later ones to
// those widths.
TEST(VexqueryTest, RowsAreWrittenAsTheyCome) {
    // Counts from 1 to 1500. The text ends in a blank so that a SELECT reading n can be put
    // straight after it.
    const std::string numbers = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) ";
    // json('x') raises its error only when it is evaluated, and CASE evaluates it only for i = 3.
    // Rows 1 and 2 are therefore complete, with a NULL j, before the statement fails.
    ToolRun failing =
        runTool({"--format", "csv", numbers + "SELECT i, CASE WHEN i = 3 THEN json('x') END AS j FROM n"});
    EXPECT_EQ(failing.status, 1);
    EXPECT_EQ(failing.out, "i,j\r\n1,\r\n2,\r\n");
    EXPECT_EQ(messages(failing), (std::vector<std::string>{"vexquery: malformed JSON"}));

    // Both streams to one file: the first statement's rows come before the second one's line.
    ToolRun ordered = runShell(std::string(VEXQUERY) + " --demo \"SELECT 'first' AS x; SELEC 2\" 2>&1");
    EXPECT_EQ(ordered.status, 1);
    EXPECT_EQ(ordered.out, "x\nfirst\nvexquery: near \"SELEC\": syntax error\n");
    // And a statement's rows before its own failure come before its line.
    ToolRun broken = runShell(std::string(VEXQUERY) + " --demo --format csv \"" + numbers +
                              "SELECT i, CASE WHEN i = 3 THEN json('x') END AS j FROM n\" 2>&1");
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.out, "i,j\r\n1,\r\n2,\r\nvexquery: malformed JSON\n");

    // The values are chosen to fix the sample at 1000 rows. Row 1000 makes i four wide, which a
    // sample of 999 would miss, and row 1001 brings the first six-character v, which a sample of
    // 1001 would widen the column for.
    ToolRun table = runTool({numbers + "SELECT CASE WHEN i <= 1000 THEN 'a' ELSE 'bbbbbb' END AS v, i FROM n"});
    EXPECT_EQ(table.status, 0) << table.err;
    std::vector<std::string> shown = lines(table.out);
    ASSERT_EQ(shown.size(), 1501u);
    EXPECT_EQ(shown[0], "v    i");
    EXPECT_EQ(shown[1], "a    1");
    EXPECT_EQ(shown[1000], "a 1000");
    // The later value is longer than its column and is written whole, pushing i to the right
    // instead of being cut.
    EXPECT_EQ(shown[1001], "bbbbbb 1001");
}

// A group database that keeps its text in UTF-16 is written in every form as its UTF-8 copy is: the tool
// reads a text's bytes as they are only from a database that keeps UTF-8.
TEST(VexqueryTest, AUtf16DatabaseGivesTheOutputOfItsUtf8Copy) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(VEX_TEST_WORK_DIR) / "utf16";
    fs::create_directories(dir);
    const std::string path = (dir / "group16.db").string();
    // SQLite fixes the encoding when it creates the database, so a file left from an earlier run
    // could not be changed, and its tables would already exist.
    fs::remove(path);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string schema = vextools::readFile(VEX_SOURCE_DIR "/data/group_schema.sql").value_or("");
    // An unreadable file gives an empty string here, and SQLite runs empty SQL without an error,
    // so the check is needed to notice it.
    ASSERT_FALSE(schema.empty());
    // The demonstration database's own rows (a database of another encoding cannot be attached).
    const std::string rows = vextools::readFile(demoScript()).value_or("");
    ASSERT_FALSE(rows.empty());
    const std::string copy = "PRAGMA encoding = 'UTF-16le';" + schema + rows;
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, copy.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
    // The accented letter and the euro sign take two and three bytes in UTF-8 but two each in
    // UTF-16, so text passed on unconverted would differ. ORDER BY keeps the two databases' rows
    // in one order.
    const std::string sql = "SELECT '\xC3\xA9\xE2\x82\xAC' || IDNAME AS x, * FROM VEXGBPPL ORDER BY STRUCTN, IDNAME";
    for (const char* format : {"csv", "json", "table"}) {
        SCOPED_TRACE(format);
        ToolRun utf8 = runTool({"--db", VEX_DEMO_DB, "--format", format, sql});
        ToolRun utf16 = runTool({"--db", path, "--format", format, sql});
        ASSERT_EQ(utf8.status, 0) << utf8.err;
        ASSERT_EQ(utf16.status, 0) << utf16.err;
        // Shows that the non-ASCII text really is in the reference output, escaped in JSON and raw
        // elsewhere; two outputs that had both lost it would also be equal. The std::string makes
        // this a comparison of text, not of pointers.
        EXPECT_NE(utf8.out.find(format == std::string("json") ? "\\u00e9\\u20ac" : "\xC3\xA9\xE2\x82\xAC"),
                  std::string::npos);
        EXPECT_EQ(utf16.out, utf8.out);
    }
}

// Without --db the tool needs --demo: a check that forgot its database fails.
TEST(VexqueryTest, WithoutADatabaseTheDemonstrationGroupIsAskedForByName) {
    // The program is called directly because runTool would add --demo and hide the case.
    ToolRun run = vextest::runProgram(VEXQUERY, {"SELECT count(*) FROM VEXGBPCL"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(messages(run),
              (std::vector<std::string>{
                  "vexquery: no group database: give --db FILE, or --demo for the demonstration group"}));
}

// The default query's first table failing fails the run, whatever the second table does.
TEST(VexqueryTest, AFailedFirstTableOfTheDefaultQueryFailsTheRun) {
    const std::string tool = std::string(VEXQUERY) + " --demo --plugins " VEX_STATUS_PLUGIN_DIR " --table all";
    // The variable sets what the plug-ins in the test directory answer. The 60 in front becomes
    // VEXGBPPL's failed start request, and the healthy run below differs only in this list.
    ToolRun failed = runShell("VEXTEST_STATUSES=60,0,62,0 " + tool);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(messages(failed),
              (std::vector<std::string>{"vexquery: VEXGBPPL: start request answered 60: no parameter list"}));
    // The first failure does not stop the query: the second table's heading is still printed, and
    // its success does not turn the status back to 0.
    EXPECT_NE(failed.out.find("VEXGBPCL (no filters)"), std::string::npos) << "the second table still runs";
    ToolRun healthy = runShell("VEXTEST_STATUSES=0,2,62,0 " + tool);
    EXPECT_EQ(healthy.status, 0) << healthy.err;
}

TEST(VexqueryTest, TheFileTypeIsDecidedByContent) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(VEX_TEST_WORK_DIR) / "types";
    fs::create_directories(dir);
    // The names are crossed on purpose, the database called .SQL and the script called .db, so a
    // choice by name would open both wrongly. Overwriting is needed because the directory outlives
    // the run.
    fs::copy_file(VEX_DEMO_DB, dir / "group.SQL", fs::copy_options::overwrite_existing);
    fs::copy_file(demoScript(), dir / "group.db", fs::copy_options::overwrite_existing);
    for (const char* name : {"group.SQL", "group.db"}) {
        ToolRun run = runTool({"--db", (dir / name).string(), "SELECT count(*) FROM VEXGBPCL"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "count(*)\n      13\n") << name;
    }
}

TEST(VexqueryTest, VersionNamesTheToolAndEachPluginsVersionAndBuild) {
    ToolRun run = runTool({"--version"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> out = lines(run.out);
    // The lines read by index below must exist, so a shorter output stops the test here.
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(out[0], "vexquery " VEX_VERSION);
    // The licence it names is there, and is the Apache License.
    const std::string licence = "Licensed under the Apache License, Version 2.0: ";
    ASSERT_TRUE(out[1].starts_with(licence)) << out[1];
    // The rest of the line is the licence file's path, which is opened as printed. A path that
    // leads nowhere gives empty text and fails the two searches.
    std::string text = vextools::readFile(out[1].substr(licence.size())).value_or("");
    EXPECT_NE(text.find("Apache License\n                           Version 2.0, January 2004"), std::string::npos);
    EXPECT_NE(text.find("END OF TERMS AND CONDITIONS"), std::string::npos);
    std::size_t plugins = 0;
    // The build line is the one after a plug-in's line, so the loop stops one line early to keep i
    // + 1 within the output.
    for (std::size_t i = 1; i + 1 < out.size(); ++i) {
        for (const char* table : {"VEXGBPPL (libvexgbppl.so): version V", "VEXGBPCL (libvexgbpcl.so): version V"}) {
            if (!out[i].starts_with(table)) continue;
            ++plugins;
            EXPECT_TRUE(out[i + 1].starts_with("  build: ")) << out[i + 1];
            EXPECT_TRUE(out[i + 1].ends_with(" | vex | " VEX_BUILD_NUMBER_TEXT " | EX220")) << out[i + 1];
        }
    }
    // The checks in the loop run only for plug-ins that were found, so this count is what notices
    // a missing one.
    EXPECT_EQ(plugins, 2u);
}

// No banner and no trace without --trace; with it, the trace library's lines go where it says.
TEST(VexqueryTest, TraceLinesOnlyWhenTracingIsAskedFor) {
    ToolRun quiet = runTool({"--table", "all"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");

    ToolRun traced = runTool({"--trace", "*=ERROR", "--table", "VEXGBPPL"});
    EXPECT_EQ(traced.status, 0);
    EXPECT_NE(traced.err.find(" Unit VEXGBPPL "), std::string::npos) << traced.err;

    const std::string file = std::string(VEX_TEST_WORK_DIR) + "/trace.txt";
    // An earlier run's file would already hold the lines looked for, so it is removed first.
    std::filesystem::remove(file);
    ToolRun toFile = runTool({"--trace", "VEXGBPPL=FLOW", "--trace-file", file, "--table", "VEXGBPPL"});
    EXPECT_EQ(toFile.status, 0);
    // With a trace file named, the trace leaves standard error altogether instead of going to
    // both.
    EXPECT_EQ(toFile.err, "");
    std::string trace = vextools::readFile(file).value_or("");
    EXPECT_NE(trace.find(" Unit VEXGBPPL "), std::string::npos);
    EXPECT_NE(trace.find(" Entry"), std::string::npos);
}

// Output that cannot be written is a failure, with its reason.
TEST(VexqueryTest, AFullOutputDeviceIsAFailure) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--table", "all"}, {"SELECT * FROM VEXGBPCL"}}) {
        // Linux's /dev/full opens normally and fails each write with "no space left". Output this
        // short may stay in a buffer until the final flush, so the tool passes only if it checks
        // that flush as well. The default query and a statement of the user's are both tried.
        ToolRun run = runTool(args, "", "/dev/full");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(messages(run),
                  std::vector<std::string>{"vexquery: cannot write the output: No space left on device"});
    }
}

}  // namespace
