// vexmkdb as a user runs it: each value that would be stored or read other than as written is refused
// with the file, line, column and value; hostile scripts are refused alike by vexmkdb and by vexquery
// --db and write nothing; the check report; the output written whole or not at all; the command line.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/tools/file_text.h"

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
         "VEX_LGB_POOL.STRUCTN = 'DSNA_GBP0_WITH_A_NAME_TOO_LONG1': 31 bytes where the field holds 16"},
        {"TIMESTAMP", "'2026-12-25 10:00:00'", "VEX_LGB_POOL.TIMESTAMP = '2026-12-25 10:00:00': not 16 digits"},
        {"TIMESTAMP", "'126122214550000'", "VEX_LGB_POOL.TIMESTAMP = '126122214550000': not 16 digits"},
        {"DIRENT", "", "VEX_LGB_POOL.DIRENT = NULL: no value where the row holds one"},
        {"IDNAME", "NULL", "VEX_LGB_POOL.IDNAME = NULL: no value where the row holds one"},
        {"ORIGINNODE", "NULL", "VEX_LGB_POOL.ORIGINNODE = NULL: no value where the row holds one"},
        {"STRUCTT", "'CACHE '' x'", "VEX_LGB_POOL.STRUCTT = 'CACHE '' x': 9 bytes where the field holds 5"},
        {"AT_NODE", "'RQLA1:SYSA:RQL:AND_A_NAME_OF_33BY'",
         "VEX_LGB_POOL.AT_NODE = 'RQLA1:SYSA:RQL:AND_A_NAME_OF_33BY': 33 bytes where the field holds 32"},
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
