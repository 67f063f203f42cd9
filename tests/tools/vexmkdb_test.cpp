// vexmkdb as a user runs it: each value that would be stored or read other than as written is refused
// with the file, line, column and value; hostile scripts are refused alike by vexmkdb and by vexquery
// --db and write nothing; the check report; the output written whole or not at all; the command line.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/tools/hub/file_text.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int status = -1;
    std::string out;
    std::vector<std::string> err;  // its lines
};

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class VexmkdbTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(VEX_TEST_WORK_DIR) /
               ("vexmkdb_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "out");
    }

    // Runs `tool` with `args`; standard output and error are kept outside the two directories looked at.
    ToolRun run(const std::string& tool, const std::vector<std::string>& args, const std::string& limits = "") {
        std::string command = limits + shellQuoted(tool);
        for (const std::string& arg : args) command += " " + shellQuoted(arg);
        const fs::path out = dir_ / "stdout";
        const fs::path err = dir_ / "stderr";
        command += " >" + shellQuoted(out) + " 2>" + shellQuoted(err) + " </dev/null";
        int status = std::system(("sh -c " + shellQuoted(command)).c_str());
        ToolRun result;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = vextools::readFile(out).value_or("");
        result.err = linesOf(vextools::readFile(err).value_or(""));
        return result;
    }
    ToolRun mkdb(const std::vector<std::string>& args, const std::string& limits = "") {
        return run(VEXMKDB, args, limits);
    }

    std::string input(const std::string& name, const std::string& text) {
        const fs::path path = dir_ / "in" / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    std::string output() const { return (dir_ / "out" / "group.db").string(); }
    // What the output directory holds: nothing but the output, or nothing at all.
    std::vector<std::string> outputFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_ / "out")) names.push_back(entry.path().filename());
        return names;
    }

    // One number from the database at `path`.
    static long long count(const std::string& path, const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* stmt = nullptr;
        long long value = -1;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
            value = sqlite3_column_int64(stmt, 0);
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return value;
    }

    fs::path dir_;
};

// A member and its node rows, on lines 1 to 3.
const char kNodes[] =
    "INSERT INTO W9SRV_INODESTS (THRUNODE, ORIGINNODE, NODETYPE, W9ONLINE) VALUES ('RQLA1:SYSA:RQL', "
    "'MZRQL:RQLA1:SYSA', 'V', 'Y');\n"
    "INSERT INTO MEMBER_NODE VALUES ('RQLA1:SYSA:RQL');\n"
    "-- the pool rows\n";

const std::vector<std::string> kPoolColumns = {
    "AT_NODE", "ORIGINNODE", "RD_COUNT", "RD_HIT_CNT", "RD_HIT_PCT", "XI_COUNT",  "XI_RATE",  "DIRENT",  "DATAPG",
    "STRUCTS", "CONNECT",    "SMFID",    "STRUCTN",    "DSGROUP",    "TIMESTAMP", "STRUCTST", "STRUCTT", "IDNAME"};
const std::vector<std::string> kPoolValues = {"'RQLA1:SYSA:RQL'",
                                              "'MZRQL:RQLA1:SYSA'",
                                              "100",
                                              "90",
                                              "90",
                                              "5",
                                              "1",
                                              "2000",
                                              "1000",
                                              "3",
                                              "4",
                                              "'SYSA'",
                                              "'DSNA_GBP0'",
                                              "'DSNA'",
                                              "'1261222145500000'",
                                              "'ACTIVE'",
                                              "'CACHE'",
                                              "'DSNA'"};

// A pool row with `column` given as `value` (an SQL literal; empty: the column left out), as an INSERT
// and as the two lines of a CSV file.
struct PoolRow {
    std::string sql;
    std::string csv;
};
PoolRow poolRow(const std::string& column, const std::string& value) {
    std::string names;
    std::string values;
    std::string header;
    std::string fields;
    for (std::size_t i = 0; i < kPoolColumns.size(); ++i) {
        std::string v = kPoolColumns[i] == column ? value : kPoolValues[i];
        if (v.empty()) continue;
        const char* comma = names.empty() ? "" : ", ";
        names += comma + kPoolColumns[i];
        values += comma + v;
        header += std::string(header.empty() ? "" : ",") + kPoolColumns[i];
        std::string field = v;
        if (field.front() == '\'') {  // '...' in SQL is "..." in CSV
            field = field.substr(1, field.size() - 2);
            std::string unquoted;
            for (std::size_t k = 0; k < field.size(); ++k) {
                unquoted += field[k];
                if (field[k] == '\'' && k + 1 < field.size() && field[k + 1] == '\'') ++k;
            }
            field = "\"" + unquoted + "\"";
        }
        fields += std::string(fields.empty() ? "" : ",") + field;
    }
    return {"INSERT INTO VEX_LGB_POOL (" + names + ") VALUES (" + values + ");\n", header + "\n" + fields + "\n"};
}

// Each of the value changes that SQLite or the plug-ins' fixed-width fields would make: refused, in a
// script and in CSV alike, with the file, the line, the column and the value; nothing written.
TEST_F(VexmkdbTest, ValuesThatWouldChangeAreRefusedWithTheirPlace) {
    const struct {
        const char* column;
        std::string value;
        std::string why;
    } cases[] = {
        {"XI_RATE", "5000000000", "VEX_LGB_POOL.XI_RATE = 5000000000: beyond the 32-bit range of the field"},
        {"XI_RATE", "-2147483649", "VEX_LGB_POOL.XI_RATE = -2147483649: beyond the 32-bit range of the field"},
        {"RD_HIT_CNT", "'lots'", "VEX_LGB_POOL.RD_HIT_CNT = 'lots': text where the field holds an integer"},
        {"RD_HIT_PCT", "'95%'", "VEX_LGB_POOL.RD_HIT_PCT = '95%': text where the field holds an integer"},
        {"XI_COUNT", "10.7",
         "VEX_LGB_POOL.XI_COUNT = 10.7: a fraction or a number beyond 64 bits where the field holds an integer"},
        {"STRUCTN", "'DSNA_GBP0_WITH_A_NAME_TOO_LONG1'",
         "VEX_LGB_POOL.STRUCTN = 'DSNA_GBP0_WITH_A_NAME_TOO_LONG1': too long: 31 bytes where the field holds 16"},
        {"TIMESTAMP", "'2026-12-25 10:00:00'", "VEX_LGB_POOL.TIMESTAMP = '2026-12-25 10:00:00': not 16 digits"},
        {"TIMESTAMP", "'126122214550000'", "VEX_LGB_POOL.TIMESTAMP = '126122214550000': not 16 digits"},
        {"DIRENT", "", "VEX_LGB_POOL.DIRENT = NULL: no value where the row holds one"},
        {"IDNAME", "NULL", "VEX_LGB_POOL.IDNAME = NULL: no value where the row holds one"},
        {"ORIGINNODE", "NULL", "VEX_LGB_POOL.ORIGINNODE = NULL: no value where the row holds one"},
        {"STRUCTT", "'CACHE '' x'", "VEX_LGB_POOL.STRUCTT = 'CACHE '' x': too long: 9 bytes where the field holds 5"},
        {"AT_NODE", "'RQLA1:SYSA:RQL:AND_A_NAME_OF_33BY'",
         "VEX_LGB_POOL.AT_NODE = 'RQLA1:SYSA:RQL:AND_A_NAME_OF_33BY': too long: 33 bytes where the field holds 32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const PoolRow row = poolRow(c.column, c.value);
        const std::string script = input("rows.sql", std::string(kNodes) + row.sql);
        ToolRun sql = mkdb({output(), script});
        EXPECT_EQ(sql.status, 1);
        EXPECT_EQ(sql.err, std::vector<std::string>{"vexmkdb: " + script + ", line 4: " + c.why});
        EXPECT_TRUE(outputFiles().empty());

        // In CSV: NULL is an empty field; the header is line 1, the row line 2.
        std::string csvText = row.csv;
        if (c.value == "NULL") {
            const std::string quotedNull = "NULL";
            csvText.replace(csvText.find(quotedNull, csvText.find('\n')), quotedNull.size(), "");
        }
        const std::string nodes = input("nodes.sql", kNodes);
        const std::string csv = input("pool.csv", csvText);
        ToolRun fromCsv = mkdb({output(), nodes, "--rows", "vex_lgb_pool=" + csv});
        EXPECT_EQ(fromCsv.status, 1);
        EXPECT_EQ(fromCsv.err, std::vector<std::string>{"vexmkdb: " + csv + ", line 2: " + c.why});
        EXPECT_TRUE(outputFiles().empty());
    }
}

// Values within their fields are stored as written: the integer range's ends, an integer given as text,
// a name of the field's whole width.
TEST_F(VexmkdbTest, ValuesWithinTheirFieldsAreStoredAsWritten) {
    std::string rows = std::string(kNodes) + poolRow("XI_RATE", "-2147483648").sql +
                       poolRow("RD_COUNT", "2147483647").sql + poolRow("RD_HIT_PCT", "'95'").sql +
                       poolRow("STRUCTN", "'DSNA_GBP0_SIXTEE'").sql;
    ToolRun built = mkdb({output(), input("rows.sql", rows)});
    ASSERT_EQ(built.status, 0) << (built.err.empty() ? "" : built.err[0]);
    EXPECT_TRUE(built.err.empty());
    EXPECT_EQ(count(output(), "SELECT min(XI_RATE) FROM VEX_LGB_POOL"), -2147483648LL);
    EXPECT_EQ(count(output(), "SELECT max(RD_COUNT) FROM VEX_LGB_POOL"), 2147483647LL);
    EXPECT_EQ(count(output(), "SELECT count(*) FROM VEX_LGB_POOL WHERE typeof(RD_HIT_PCT) = 'integer'"), 4);
    EXPECT_EQ(count(output(), "SELECT max(length(STRUCTN)) FROM VEX_LGB_POOL"), 16);
    EXPECT_EQ(outputFiles(), std::vector<std::string>{"group.db"});
}

// Scripts that would change the schema, write elsewhere or run past any deadline: refused by vexmkdb
// (exit 1) and by vexquery --db (exit 3) with the same words after the file and line, and no file is
// written anywhere.
TEST_F(VexmkdbTest, HostileScriptsAreRefusedAlikeByBothToolsAndWriteNothing) {
    const std::string elsewhere = (dir_ / "out" / "elsewhere.db").string();
    const std::string other = "not allowed in a script of rows: a statement other than INSERT";
    const struct {
        std::string statement;  // on line 2
        std::string why;
    } cases[] = {
        {"DROP TABLE VEX_LGBP_CONN; CREATE TABLE junk(a);", other},
        {"DELETE FROM MEMBER_NODE;", other},
        {"CREATE VIEW V AS SELECT * FROM VEX_LGB_POOL;",
         "not allowed in a script of rows: an INSERT into sqlite_master, which is not a table of the schema"},
        {"CREATE TRIGGER T AFTER INSERT ON MEMBER_NODE BEGIN DELETE FROM MEMBER_NODE; END;", other},
        {"PRAGMA user_version = 7;", other},
        {"ALTER TABLE W9SRV_INODESTS ADD COLUMN SLOW TEXT GENERATED ALWAYS AS (printf('%.*c', 2147483647, 'x'));",
         other},
        {"ATTACH " + shellQuoted(elsewhere) + " AS X;", other},
        {"VACUUM INTO " + shellQuoted(elsewhere) + ";", other},
        {"BEGIN; SELECT 1; COMMIT;", other},
        {"SELECT fts3_tokenizer('simple', x'4141414141414141');",
         "not allowed in a script of rows: a call of fts3_tokenizer"},
        {"INSERT INTO MEMBER_NODE SELECT fts3_tokenizer('simple', x'4141414141414141');",
         "not allowed in a script of rows: a call of fts3_tokenizer"},
        {"INSERT INTO MEMBER_NODE SELECT printf('%.*c%.*c', 2147483647, 'x', 2147483647, 'y');",
         "printf: a width or precision of 2147483647 is beyond the limit on a value (65536)"},
        {"INSERT INTO \x1b[2Jjunk VALUES (1);", "unrecognized token: \"\\x1B\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        const std::string script =
            input("hostile.sql", "INSERT INTO MEMBER_NODE VALUES ('N1');\n" + c.statement + "\n");
        ToolRun built = mkdb({output(), script});
        EXPECT_EQ(built.status, 1);
        EXPECT_EQ(built.err, std::vector<std::string>{"vexmkdb: " + script + ", line 2: " + c.why});
        ToolRun queried = run(VEXQUERY, {"--db", script, "SELECT 1"});
        EXPECT_EQ(queried.status, 3);
        EXPECT_EQ(queried.err, std::vector<std::string>{"vexquery: cannot open the group database: " + script +
                                                        ", line 2: " + c.why});
        EXPECT_TRUE(outputFiles().empty());
    }
    // The same rule admits the same script in both.
    const std::string good = input("good.sql", "BEGIN;\nINSERT INTO MEMBER_NODE VALUES ('N1');\nCOMMIT;\n");
    EXPECT_EQ(mkdb({output(), good}).status, 0);
    EXPECT_EQ(run(VEXQUERY, {"--db", good, "SELECT count(*) FROM MEMBER_NODE"}).status, 0);
}

}  // namespace

namespace {

// A pool row of the report's group.
std::string reportPool(const char* node, const char* origin, const char* structn, const char* structt,
                       const char* idname) {
    return std::string("INSERT INTO VEX_LGB_POOL VALUES ('") + node + "', '" + origin +
           "', 1, 1, 1, 1, 1, 1, 1, 1, 1, 'SYSA', '" + structn + "', 'DSNA', '1261222145500000', 'ACTIVE', '" +
           structt + "', '" + idname + "');\n";
}

// One member row of each kind that no online member asks for, and two rows of one structure that
// disagree on IDNAME: listed with --check, counted after every build, a failure with --strict.
TEST_F(VexmkdbTest, TheCheckReportListsEveryRowThePluginsWillNotRead) {
    std::string rows =
        "INSERT INTO W9SRV_INODESTS (THRUNODE, ORIGINNODE, NODETYPE, W9ONLINE) VALUES ('A', 'MZRQL:A', 'V', 'Y'),\n"
        "  ('C', 'MZRQL:C', 'V', 'N'), ('D', 'MZRQL:D', 'H', 'Y'), ('E', 'XZRQL:E', 'V', 'Y');\n"
        "INSERT INTO MEMBER_NODE VALUES ('A'), ('B'), ('C'), ('D'), ('E');\n";
    rows += reportPool("A", "MZRQL:A", "S1", "CACHE", "DSNA");
    rows += reportPool("A", "MZRQL:A", "S1", "CACHE", "DSNX");
    rows += reportPool("A", "MZRQL:A", "S2", "cache", "DSNA");
    rows += reportPool("A", "MZRQL:A", "S3", "LOCK", "DSNA");
    rows += reportPool("A", "mzrql:a", "S4", "CACHE", "DSNA");
    rows += reportPool("A", "MZRQL:Z", "S5", "CACHE", "DSNA");
    rows += reportPool("N", "MZRQL:N", "S6", "CACHE", "DSNA");
    rows += reportPool("B", "MZRQL:B", "S7", "CACHE", "DSNA");
    rows += reportPool("C", "MZRQL:C", "S8", "CACHE", "DSNA");
    rows += reportPool("D", "MZRQL:D", "S9", "CACHE", "DSNA");
    rows += reportPool("E", "XZRQL:E", "SA", "CACHE", "DSNA");
    rows +=
        "INSERT INTO VEX_LGBP_CONN VALUES ('C', 'MZRQL:C', '1261222145500000', 'SYSA', 'ACTIVE', 'S8', 'DSNA', "
        "'RQLA1', 'CF01', 'JOB', 'RQA1', 'DSNA');\n";
    const std::string script = input("rows.sql", rows);
    const std::string summary =
        "12 member rows, 10 not read by the plug-ins (ORIGINNODE in another letter case than the member's 1, "
        "ORIGINNODE not the member's origin node name 1, STRUCTT in another letter case than CACHE 1, node missing "
        "from MEMBER_NODE 1, node missing from W9SRV_INODESTS 1, node not of type V 1, node offline 2, node's origin "
        "node name without the MZRQL: prefix 1, not a cache structure 1); 1 structure whose rows disagree";
    const std::vector<std::string> listing = {
        "VEX_LGB_POOL row 3 (AT_NODE 'A', ORIGINNODE 'MZRQL:A', STRUCTN 'S2'): not read: STRUCTT in another letter "
        "case than CACHE",
        "VEX_LGB_POOL row 4 (AT_NODE 'A', ORIGINNODE 'MZRQL:A', STRUCTN 'S3'): not read: not a cache structure",
        "VEX_LGB_POOL row 5 (AT_NODE 'A', ORIGINNODE 'mzrql:a', STRUCTN 'S4'): not read: ORIGINNODE in another letter "
        "case than the member's",
        "VEX_LGB_POOL row 6 (AT_NODE 'A', ORIGINNODE 'MZRQL:Z', STRUCTN 'S5'): not read: ORIGINNODE not the member's "
        "origin node name",
        "VEX_LGB_POOL row 7 (AT_NODE 'N', ORIGINNODE 'MZRQL:N', STRUCTN 'S6'): not read: node missing from MEMBER_NODE",
        "VEX_LGB_POOL row 8 (AT_NODE 'B', ORIGINNODE 'MZRQL:B', STRUCTN 'S7'): not read: node missing from "
        "W9SRV_INODESTS",
        "VEX_LGB_POOL row 9 (AT_NODE 'C', ORIGINNODE 'MZRQL:C', STRUCTN 'S8'): not read: node offline",
        "VEX_LGB_POOL row 10 (AT_NODE 'D', ORIGINNODE 'MZRQL:D', STRUCTN 'S9'): not read: node not of type V",
        "VEX_LGB_POOL row 11 (AT_NODE 'E', ORIGINNODE 'XZRQL:E', STRUCTN 'SA'): not read: node's origin node name "
        "without the MZRQL: prefix",
        "VEX_LGBP_CONN row 1 (AT_NODE 'C', ORIGINNODE 'MZRQL:C', STRUCTN 'S8'): not read: node offline",
        "VEX_LGB_POOL STRUCTN 'S1': 2 rows with 2 IDNAME and 1 group values: the merge depends on the IDNAME filter",
        summary,
    };

    ToolRun built = mkdb({output(), script});
    EXPECT_EQ(built.status, 0);
    EXPECT_EQ(linesOf(built.out), std::vector<std::string>{summary});
    ToolRun checked = mkdb({"--check", output()});
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(linesOf(checked.out), listing);
    EXPECT_EQ(mkdb({"--check", "--strict", output()}).status, 1);

    // Checked as it is built, each row is named by the line of the input it came from: the pool rows
    // are on lines 4 to 14, the connection row on line 15.
    std::vector<std::string> placed;
    for (const std::string& line : listing) {
        long long row = 0;
        if (std::sscanf(line.c_str(), "VEX_LGB_POOL row %lld ", &row) == 1) {
            placed.push_back(script + ", line " + std::to_string(row + 3) + ": " + line);
        } else if (line.starts_with("VEX_LGBP_CONN row 1 ")) {
            placed.push_back(script + ", line 15: " + line);
        } else {
            placed.push_back(line);
        }
    }
    fs::remove(output());
    ToolRun listed = mkdb({output(), script, "--check"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(linesOf(listed.out), placed);
    // From CSV and JSON lines alike, past a header, blank lines and a record of two lines.
    const std::string nodes = input("nodes.sql", rows.substr(0, rows.find("INSERT INTO VEX_LGB_POOL")));
    const std::string pools =
        input("pools.csv",
              "AT_NODE,ORIGINNODE,RD_COUNT,RD_HIT_CNT,RD_HIT_PCT,XI_COUNT,XI_RATE,DIRENT,DATAPG,"
              "STRUCTS,CONNECT,SMFID,STRUCTN,DSGROUP,TIMESTAMP,STRUCTST,STRUCTT,IDNAME\n\n"
              "A,MZRQL:A,1,1,1,1,1,1,1,1,1,SYSA,S1,DSNA,1261222145500000,ACTIVE,CACHE,DSNA\n"
              "\"C\",\"MZRQL:C\",1,1,1,1,1,1,1,1,1,SYSA,S8,DSNA,1261222145500000,\"ACT\nIV\",CACHE,DSNA\n"
              "\nN,MZRQL:N,1,1,1,1,1,1,1,1,1,SYSA,S6,DSNA,1261222145500000,ACTIVE,CACHE,DSNA\n");
    const std::string conns = input("conns.jsonl",
                                    "\n{\"AT_NODE\": \"C\", \"ORIGINNODE\": \"MZRQL:C\", \"TIMESTAMP\": "
                                    "\"1261222145500000\", \"SYSID\": \"SYSA\", \"CONSTAT\": \"ACTIVE\", \"STRUCTN\": "
                                    "\"S8\", \"DSGROUPN\": \"DSNA\", \"DSGROUPE\": \"RQLA1\", \"CF_NAME\": \"CF01\", "
                                    "\"JOBNAME\": \"JOB\", \"RQLID\": \"RQA1\", \"IDNAME\": \"DSNA\"}\n");
    fs::remove(output());
    ToolRun files =
        mkdb({output(), nodes, "--rows", "VEX_LGB_POOL=" + pools, "--rows", "VEX_LGBP_CONN=" + conns, "--check"});
    EXPECT_EQ(files.status, 0) << (files.err.empty() ? "" : files.err[0]);
    const std::vector<std::string> fromFiles = linesOf(files.out);
    ASSERT_EQ(fromFiles.size(), 4u);
    EXPECT_TRUE(fromFiles[0].starts_with(pools + ", line 4: VEX_LGB_POOL row 2 (AT_NODE 'C'")) << fromFiles[0];
    EXPECT_TRUE(fromFiles[1].starts_with(pools + ", line 7: VEX_LGB_POOL row 3 (AT_NODE 'N'")) << fromFiles[1];
    EXPECT_TRUE(fromFiles[2].starts_with(conns + ", line 2: VEX_LGBP_CONN row 1 (AT_NODE 'C'")) << fromFiles[2];
    fs::remove(output());
    ToolRun strict = mkdb({output(), script, "--strict"});
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.err, std::vector<std::string>{"vexmkdb: " + output() +
                                                   " not written: the plug-ins would not read every row (--strict)"});
    EXPECT_TRUE(outputFiles().empty());
}

// A failed build leaves the output as it was and nothing beside it; an output that is a link is
// replaced, not written through; two builds of one output leave one of them whole.
TEST_F(VexmkdbTest, TheOutputIsWrittenWholeOrNotAtAll) {
    const std::string good = input("good.sql", std::string(kNodes) + poolRow("", "").sql);
    ASSERT_EQ(mkdb({output(), good}).status, 0);
    const std::string before = vextools::readFile(output()).value_or("");
    ASSERT_FALSE(before.empty());
    const std::string bad = input("bad.sql", std::string(kNodes) + poolRow("XI_RATE", "5000000000").sql);
    EXPECT_EQ(mkdb({output(), bad}).status, 1);
    EXPECT_EQ(vextools::readFile(output()).value_or(""), before);
    EXPECT_EQ(outputFiles(), std::vector<std::string>{"group.db"});

    // Another user's link under the output's name does not carry the build to the file it names (only
    // root can make a link of another user's).
    if (geteuid() == 0) {
        const fs::path victim = dir_ / "victim.db";
        std::ofstream(victim) << "someone else's";
        fs::remove(output());
        fs::create_symlink(victim, output());
        ASSERT_EQ(lchown(output().c_str(), 12345, 12345), 0);
        EXPECT_EQ(mkdb({output(), good}).status, 0);
        EXPECT_EQ(vextools::readFile(victim).value_or(""), "someone else's");
        EXPECT_FALSE(fs::is_symlink(output()));
    }

    // Two builds at once, of different groups: the output is one of them whole, each time.
    const std::string other = input("other.sql", std::string(kNodes) + poolRow("", "").sql + poolRow("", "").sql);
    for (int round = 0; round < 8; ++round) {
        fs::remove(output());
        std::string both = shellQuoted(VEXMKDB) + " " + shellQuoted(output()) + " " + shellQuoted(good) + " & " +
                           shellQuoted(VEXMKDB) + " " + shellQuoted(output()) + " " + shellQuoted(other) + " & wait";
        ASSERT_EQ(std::system(("sh -c " + shellQuoted(both) + " >/dev/null 2>&1").c_str()), 0);
        const long long pools = count(output(), "SELECT count(*) FROM VEX_LGB_POOL");
        EXPECT_TRUE(pools == 1 || pools == 2) << pools;
        EXPECT_EQ(count(output(), "SELECT count(*) FROM MEMBER_NODE"), 1);
        EXPECT_EQ(outputFiles(), std::vector<std::string>{"group.db"});
    }
}

// A big file of rows read a line at a time into a database built on disk gives what the same rows read
// whole from a pipe give: the same rows, each traced by --check to the same line.  The rows have quoted
// fields, some across lines; none of them is read by the plug-ins (there is no node list), so --check
// lists every one with its line.
TEST_F(VexmkdbTest, ABigFileReadALineAtATimeGivesTheDatabaseOfItsTextWhole) {
    std::string csv =
        "AT_NODE,ORIGINNODE,RD_COUNT,RD_HIT_CNT,RD_HIT_PCT,XI_COUNT,XI_RATE,DIRENT,DATAPG,STRUCTS,CONNECT,SMFID,"
        "STRUCTN,DSGROUP,TIMESTAMP,STRUCTST,STRUCTT,IDNAME\n";
    constexpr int kRows = 30000;
    int lastLine = 1;  // where the last record begins: after the header and every record's lines before it
    for (int i = 0; i < kRows; ++i) {
        lastLine += i == 0 ? 1 : (i - 1) % 97 == 0 ? 2 : 1;
        const std::string n = std::to_string(i);
        const std::string status = i % 97 == 0 ? "\"A\nB\"" : i % 13 == 0 ? "\"Q\"\"T\"" : "ACTIVE";
        csv += "NODE" + std::to_string(i % 7) + ",\"O," + std::to_string(i % 5) + "\"," + n + "," + n +
               ",1,2,3,4,5,6,7," + "S" + std::to_string(i % 10) + ",DSNA_GBP" + n + ",DSNA,12612221" +
               std::string(8 - n.size(), '0') + n + "," + status + ",CACHE,DSNA\n";
    }
    const std::string file = input("pools.csv", csv);
    const std::string pipe = (dir_ / "in" / "pools.pipe").string();
    const std::string lined = (dir_ / "out" / "lined.db").string();
    const std::string whole = (dir_ / "out" / "whole.db").string();
    ToolRun fromFile = mkdb({lined, "--rows", "VEX_LGB_POOL=" + file, "--format", "csv", "--check"});
    ToolRun fromPipe =
        mkdb({whole, "--rows", "VEX_LGB_POOL=" + pipe, "--format", "csv", "--check"},
             "mkfifo " + shellQuoted(pipe) + " && { cat " + shellQuoted(file) + " > " + shellQuoted(pipe) + " & } && ");
    ASSERT_EQ(fromFile.status, 0) << (fromFile.err.empty() ? "" : fromFile.err[0]);
    ASSERT_EQ(fromPipe.status, 0) << (fromPipe.err.empty() ? "" : fromPipe.err[0]);
    EXPECT_EQ(count(lined, "SELECT count(*) FROM VEX_LGB_POOL"), kRows);
    // Every row alike, in one text each.
    const std::string rows =
        "SELECT group_concat(quote(AT_NODE) || ORIGINNODE || RD_COUNT || SMFID || STRUCTN || TIMESTAMP || STRUCTST, "
        "'|') FROM (SELECT * FROM VEX_LGB_POOL ORDER BY rowid)";
    auto text = [&rows](const std::string& path) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* stmt = nullptr;
        std::string value;
        if (sqlite3_prepare_v2(db, rows.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return value;
    };
    EXPECT_FALSE(text(lined).empty());
    EXPECT_EQ(text(lined), text(whole));
    // The same lines of --check, the input's name aside.
    std::string listed = fromFile.out;
    for (std::size_t at = listed.find(file); at != std::string::npos; at = listed.find(file, at))
        listed.replace(at, file.size(), pipe);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), kRows + 1);
    EXPECT_EQ(listed, fromPipe.out);
    EXPECT_NE(fromFile.out.find("pools.csv, line " + std::to_string(lastLine) + ": VEX_LGB_POOL row " +
                                std::to_string(kRows)),
              std::string::npos);
}

// Out of memory is one line and status 1, and leaves nothing: here a statement that sorts more rows
// than the memory allowed holds.  (A sanitizer's runtime reserves more address space than the limit
// allows.)
TEST_F(VexmkdbTest, OutOfMemoryIsOneLineAndLeavesNothing) {
#ifdef VEX_SANITIZED
    GTEST_SKIP() << "address space limits do not hold under a sanitizer";
#endif
    const std::string hungry = input(
        "hungry.sql",
        "INSERT INTO MEMBER_NODE WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C WHERE X < 100000000)\n"
        "  SELECT 'N' || X || substr(hex(zeroblob(12)), 1, 20) FROM C ORDER BY random();\n");
    ToolRun starved = mkdb({output(), hungry}, "ulimit -v 160000; ");
    EXPECT_EQ(starved.status, 1);
    ASSERT_EQ(starved.err.size(), 1u);
    EXPECT_TRUE(starved.err[0].ends_with("out of memory")) << starved.err[0];
    EXPECT_TRUE(outputFiles().empty());
}

// Files of rows as a user's tools write them: a name that does not say the form (--format says it), a
// spreadsheet's byte order mark, an empty file (a warning), and faults told with every invisible byte
// escaped; a line nested past any row's depth is refused, not a crash.
TEST_F(VexmkdbTest, RowFilesOfAnyNameFormAndFault) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string nodes = input("nodes.txt", bom + "NODE\nA\nB\n");
    const std::string json = input("nodes.json", "{\"NODE\": \"C\"}\n");
    ToolRun guessed = mkdb({output(), "--rows", "MEMBER_NODE=" + json});
    EXPECT_EQ(guessed.status, 2);
    EXPECT_EQ(guessed.err,
              std::vector<std::string>{"vexmkdb: --rows: " + json +
                                       " is neither .csv nor .jsonl (give --format csv or --format jsonl)"});
    ToolRun told = mkdb({output(), "--format", "csv", "--rows", "MEMBER_NODE=" + nodes});
    EXPECT_EQ(told.status, 0) << (told.err.empty() ? "" : told.err[0]);
    EXPECT_EQ(count(output(), "SELECT count(*) FROM MEMBER_NODE WHERE NODE IN ('A', 'B')"), 2);
    fs::remove(output());
    ToolRun jsonl = mkdb({output(), "--format", "jsonl", "--rows", "MEMBER_NODE=" + json});
    EXPECT_EQ(jsonl.status, 0);
    EXPECT_EQ(count(output(), "SELECT count(*) FROM MEMBER_NODE WHERE NODE = 'C'"), 1);
    fs::remove(output());

    const std::string empty = input("empty.csv", "");
    const std::string blank = input("blank.sql", bom + "\n  \n");
    ToolRun nothing = mkdb({output(), blank, "--rows", "MEMBER_NODE=" + empty});
    EXPECT_EQ(nothing.status, 0);
    EXPECT_EQ(nothing.err, (std::vector<std::string>{"vexmkdb: warning: " + blank + " is empty: no rows",
                                                     "vexmkdb: warning: " + empty + " is empty: no rows"}));
    fs::remove(output());

    const std::string twice = input("twice.csv", bom + bom + "NODE\nA\n");
    ToolRun refused = mkdb({output(), "--rows", "MEMBER_NODE=" + twice});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, std::vector<std::string>{"vexmkdb: " + twice +
                                                    ", line 1: MEMBER_NODE has no column \\xEF\\xBB\\xBFNODE"});

    const std::string deep = input(
        "deep.jsonl", "{\"NODE\": \"A\"}\n{\"NODE\": " + std::string(100000, '[') + std::string(100000, ']') + "}\n");
    ToolRun nested = mkdb({output(), "--rows", "MEMBER_NODE=" + deep});
    EXPECT_EQ(nested.status, 1);
    EXPECT_EQ(nested.err, std::vector<std::string>{"vexmkdb: " + deep +
                                                   ", line 2: nested more than 16 deep, where a row is one object"});
    EXPECT_TRUE(outputFiles().empty());
}

// The command line: help and version, and each mistake with status 2 and its line.
TEST_F(VexmkdbTest, TheCommandLine) {
    ToolRun help = mkdb({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Builds a group database file"), std::string::npos);
    EXPECT_NE(help.out.find("Example:\n  vexmkdb my_group.db"), std::string::npos);
    ToolRun version = mkdb({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with(std::string("vexmkdb ") + VEX_VERSION + " (SQLite ")) << version.out;

    const std::string csv = input("pool.csv", "NODE\nA\n");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string line;
    } cases[] = {
        {{}, 2, "vexmkdb: OUTPUT is required (see vexmkdb --help)"},
        {{"--bogus", "x.db"}, 2, "vexmkdb: The following argument was not expected: --bogus (see vexmkdb --help)"},
        {{"x.db", "--rows", "MEMBER_NODE"}, 2, "vexmkdb: --rows MEMBER_NODE is not TABLE=FILE"},
        {{"x.db", "--rows", "NOPE=" + csv},
         2,
         "vexmkdb: --rows: NOPE is not a group table (MEMBER_NODE, W9SRV_INODESTS, VEX_LGB_POOL or VEX_LGBP_CONN)"},
        {{"x.db", "--rows", "MEMBER_NODE=rows.txt"},
         2,
         "vexmkdb: --rows: rows.txt is neither .csv nor .jsonl (give --format csv or --format jsonl)"},
        {{output(), (dir_ / "none.sql").string()},
         1,
         "vexmkdb: cannot read " + (dir_ / "none.sql").string() + ": No such file or directory"},
        {{"--check", (dir_ / "none.db").string()},
         3,
         "vexmkdb: cannot open " + (dir_ / "none.db").string() + ": unable to open database file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ToolRun r = mkdb(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, std::vector<std::string>{c.line});
    }
    EXPECT_TRUE(outputFiles().empty());
}

// A database without a table the plug-ins read, or with one of the plug-in tables' names, is refused
// when it is opened, by both tools, with status 3 and one line that says so.
TEST_F(VexmkdbTest, RefusedDatabaseFilesAreOneLineAndStatusThree) {
    const struct {
        const char* change;
        const char* why;
    } cases[] = {
        {"DROP TABLE VEX_LGBP_CONN", "not a group database: it has no VEX_LGBP_CONN table"},
        {"CREATE TABLE VEXGBPPL (A)",
         "the group database defines the table VEXGBPPL under the name of a plug-in table"},
        {"CREATE VIEW VEXGBPCL AS SELECT 1",
         "the group database defines the view VEXGBPCL under the name of a plug-in table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        const std::string path = (dir_ / "in" / "changed.db").string();
        fs::copy_file(VEX_DEMO_DB, path, fs::copy_options::overwrite_existing);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, c.change, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        ToolRun checked = mkdb({"--check", path});
        EXPECT_EQ(checked.status, 3);
        EXPECT_EQ(checked.err, std::vector<std::string>{"vexmkdb: " + path + ": " + c.why});
        ToolRun queried = run(VEXQUERY, {"--db", path, "SELECT count(*) FROM VEXGBPCL"});
        EXPECT_EQ(queried.status, 3);
        EXPECT_EQ(queried.err,
                  std::vector<std::string>{"vexquery: cannot open the group database: " + path + ": " + c.why});
    }
}

}  // namespace
