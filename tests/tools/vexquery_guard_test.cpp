// The query tool's own connection, on the database file and on the in-memory copy of a script: what
// reads runs, and every statement that would write, reach outside the database or exceed the host's
// limits ends the tool with status 1 and SQLite's one line.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/tools/hub/read_only_guard.h"
#include "support/tool_run.h"

namespace {

using vextest::ToolRun;

// The group database as a file, and as a script the tool copies into memory: the copy is the one the
// tool itself has written into.
struct Source {
    const char* name;
    std::vector<std::string> args;
};
const std::vector<Source>& sources() {
    static const std::vector<Source> all = {
        {"file", {"--db", VEX_DEMO_DB}},
        {"script", {"--db", VEX_SOURCE_DIR "/data/demo_group.sql"}},
    };
    return all;
}

ToolRun runSql(const Source& source, const std::string& sql) {
    std::vector<std::string> args = source.args;
    args.insert(args.end(), {"--format", "csv", sql});
    return vextest::runProgram(VEXQUERY, args);
}

// SQLite 3.40 serves this join with an automatic partial index on the RTRIM column, whose Bloom filter
// finds no row; a guarded connection serves it with the index still, and finds all four, as it does
// when the column is kept from the index ('+').
TEST(VexqueryGuardTest, AnRtrimColumnJoinedFindsItsRows) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, &sqlite3_close);
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TABLE a(x); CREATE TABLE b(y CHAR(8) COLLATE RTRIM); INSERT INTO a VALUES (1),(2); "
                           "INSERT INTO b VALUES ('SYSE    '),('SYSF    '),('SYSE    ');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::string error;
    ASSERT_TRUE(vextools::guardToolConnection(raw, &error)) << error;
    for (const char* sql :
         {"SELECT count(*) FROM a JOIN b ON b.y='SYSE'", "SELECT count(*) FROM a JOIN b ON +b.y='SYSE'"}) {
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, sql, -1, &stmt, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(stmt, 0), 4) << sql;
        sqlite3_finalize(stmt);
    }
    sqlite3_stmt* plan = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(raw, "EXPLAIN QUERY PLAN SELECT count(*) FROM a JOIN b ON b.y='SYSE'", -1, &plan, nullptr),
        SQLITE_OK);
    std::string steps;
    while (sqlite3_step(plan) == SQLITE_ROW) steps += reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
    sqlite3_finalize(plan);
    EXPECT_NE(steps.find("AUTOMATIC PARTIAL COVERING INDEX"), std::string::npos) << steps;
}

TEST(VexqueryGuardTest, WhatReadsRuns) {
    struct Case {
        std::string sql;
        std::string out;
    };
    const Case cases[] = {
        {"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4) SELECT sum(i) FROM n",
         "sum(i)\r\n10\r\n"},
        // The group tables and json_each declare their columns on first use, under the authorizer.
        {"SELECT rtrim(STRUCTN), j.value FROM VEXGBPPL, json_each('[2122]') j WHERE RD_COUNT = j.value",
         "rtrim(STRUCTN),value\r\nDSNB_GBP1,2122\r\n"},
        {"SELECT count(*) OVER (), SYSID FROM VEXGBPCL ORDER BY SYSID LIMIT 1",
         "count(*) OVER (),SYSID\r\n13,SYSA\r\n"},
        {"SELECT group_concat(name, ' ') AS t FROM (SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY 1)",
         "t\r\nMEMBER_ENDPOINT MEMBER_NODE VEX_LGBP_CONN VEX_LGB_POOL W9SRV_INODESTS\r\n"},
        {"SELECT length(zeroblob(65536)) AS z, length(randomblob(65536)) AS r", "z,r\r\n65536,65536\r\n"},
        // The pragmas that only describe, as a statement and as a table.
        {"PRAGMA table_info(MEMBER_NODE)", "cid,name,type,notnull,dflt_value,pk\r\n0,NODE,TEXT,0,,1\r\n"},
        {"SELECT count(*) AS n FROM pragma_table_info('VEXGBPCL')", "n\r\n11\r\n"},
        // SQLite 3.40's Bloom filter over an automatic index on an RTRIM column would find no row.
        {"WITH x AS MATERIALIZED (SELECT * FROM VEXGBPCL) SELECT count(*) AS n FROM VEXGBPPL p JOIN x ON "
         "x.SYSID = 'SYSE'",
         "n\r\n12\r\n"},
    };
    for (const Source& source : sources()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(source.name) + ": " + c.sql);
            ToolRun run = runSql(source, c.sql);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.out, c.out);
        }
    }
}

TEST(VexqueryGuardTest, WhatDoesNotOnlyReadIsRefusedWithItsLine) {
    const std::filesystem::path copy = std::filesystem::path(VEX_TEST_WORK_DIR) / "vacuumed.db";
    const std::string hint = " (vexquery only reads the group database)";
    const std::string refused = "vexquery: not authorized" + hint;
    struct Case {
        std::string sql;
        std::string line;
    };
    const Case cases[] = {
        {"DELETE FROM VEX_LGB_POOL", refused},
        {"INSERT INTO MEMBER_NODE VALUES ('RQLA9:SYSZ:RQL')", refused},
        {"UPDATE VEX_LGBP_CONN SET SYSID = 'SYSZ'", refused},
        {"CREATE TABLE t(a)", refused},
        {"CREATE TEMP TABLE t(a)", refused},
        {"CREATE VIRTUAL TABLE temp.t USING VEXGBPPL", refused},
        {"UPDATE sqlite_schema SET sql = ''", "vexquery: table sqlite_master may not be modified"},
        {"ATTACH ':memory:' AS other", refused},
        {"BEGIN", refused},
        // The one that would undo the copy's query_only, and the rest of the script is never run.
        {"PRAGMA query_only = OFF; DELETE FROM VEX_LGB_POOL", refused},
        {"PRAGMA temp_store = FILE", refused},
        {"VACUUM INTO '" + copy.string() + "'", "vexquery: authorization denied" + hint},
        {"SELECT fts3_tokenizer('simple')", "vexquery: not authorized to use function: fts3_tokenizer" + hint},
        {"SELECT load_extension('/nonexistent')", "vexquery: not authorized to use function: load_extension" + hint},
        {"SELECT length(randomblob(2000000))", "vexquery: string or blob too big"},
        {"SELECT length(zeroblob(65537))", "vexquery: string or blob too big"},
        {"SELECT 'x' LIKE printf('%.*c', 257, '%')", "vexquery: LIKE or GLOB pattern too complex"},
    };
    for (const Source& source : sources()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(source.name) + ": " + c.sql);
            ToolRun run = runSql(source, c.sql);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(vextest::lines(run.err), std::vector<std::string>{c.line});
            EXPECT_EQ(run.out, "");
        }
        EXPECT_FALSE(std::filesystem::exists(copy));
        // What ran before the refusal is printed; the tool still ends with the failure.
        ToolRun run = runSql(source, "SELECT count(*) FROM VEX_LGB_POOL; DELETE FROM VEX_LGB_POOL");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "count(*)\r\n25\r\n");
        EXPECT_EQ(vextest::lines(run.err), std::vector<std::string>{refused});
    }
}

// A database that defines an object under the name of a table the tool provides would answer in its
// place: it cannot be opened (status 3), and the line names the object.
TEST(VexqueryGuardTest, ADatabaseHidingAProvidedTableIsRefused) {
    struct Case {
        const char* name;
        const char* definition;
        const char* refusal;
    };
    const Case cases[] = {
        {"members_table", "CREATE TABLE VEXMEMBERS (TABLENAME, NODE, STATUS)",
         "the group database defines the table VEXMEMBERS under the name of the member health table"},
        {"members_lower", "CREATE TABLE vexMembers (x)",
         "the group database defines the table vexMembers under the name of the member health table"},
        // A view is refused before its name is looked at: the data server would run it.
        {"members_view", "CREATE VIEW VEXMEMBERS AS SELECT 1",
         "the group database defines the view VEXMEMBERS, which the data server would run"},
        {"pool_table", "CREATE TABLE VEXGBPPL (x)",
         "the group database defines the table VEXGBPPL under the name of a plug-in table"},
        {"conn_view", "CREATE VIEW vexgbpcl AS SELECT 1",
         "the group database defines the view vexgbpcl under the name of a plug-in table"},
        {"members_index", "CREATE TABLE other (x); CREATE INDEX VEXMEMBERS ON other (x)",
         "the group database defines the index VEXMEMBERS under the name of the member health table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path copy = std::filesystem::path(VEX_TEST_WORK_DIR) / (std::string(c.name) + ".db");
        std::filesystem::copy_file(VEX_DEMO_DB, copy, std::filesystem::copy_options::overwrite_existing);
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(copy.c_str(), &raw), SQLITE_OK);
        std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, &sqlite3_close);
        ASSERT_EQ(sqlite3_exec(raw, c.definition, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
        db.reset();
        ToolRun run = vextest::runProgram(
            VEXQUERY, {"--db", copy.string(), "SELECT TABLENAME FROM VEXMEMBERS WHERE STATUS <> 0"});
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(
            vextest::lines(run.err),
            std::vector<std::string>{"vexquery: cannot open the group database: " + copy.string() + ": " + c.refusal});
        EXPECT_EQ(run.out, "");
        std::filesystem::remove(copy);
    }
}

// Every action SQLite may ask about: only those of reading are admitted.
TEST(ReadOnlyVerdictTest, AdmitsOnlyWhatReads) {
    const int admitted[] = {SQLITE_SELECT, SQLITE_READ, SQLITE_RECURSIVE, SQLITE_FUNCTION};
    for (int action = 0; action <= SQLITE_RECURSIVE; ++action) {
        SCOPED_TRACE(action);
        bool reads = std::find(std::begin(admitted), std::end(admitted), action) != std::end(admitted);
        EXPECT_EQ(vextools::readOnlyVerdict(action, "VEX_LGB_POOL", "abs", "main"), reads ? SQLITE_OK : SQLITE_DENY);
    }
    for (const char* function : {"load_extension", "LOAD_EXTENSION", "fts3_tokenizer", "Fts3_Tokenizer"}) {
        EXPECT_EQ(vextools::readOnlyVerdict(SQLITE_FUNCTION, nullptr, function, nullptr), SQLITE_DENY) << function;
    }
    // The UPDATE SQLite compiles, and never runs, while a virtual table declares its columns; no other.
    EXPECT_EQ(vextools::readOnlyVerdict(SQLITE_UPDATE, "sqlite_master", "type", "main"), SQLITE_OK);
    EXPECT_EQ(vextools::readOnlyVerdict(SQLITE_UPDATE, "sqlite_temp_master", "type", "temp"), SQLITE_DENY);
    EXPECT_EQ(vextools::readOnlyVerdict(SQLITE_UPDATE, "sqlite_master", "type", "other"), SQLITE_DENY);
    EXPECT_EQ(vextools::readOnlyVerdict(SQLITE_UPDATE, "MEMBER_NODE", "NODE", "main"), SQLITE_DENY);
    EXPECT_EQ(vextools::readOnlyVerdict(SQLITE_UPDATE, nullptr, nullptr, nullptr), SQLITE_DENY);
    // Pragmas that only describe, whatever their argument; none that sets or changes anything.
    for (const char* pragma : {"table_info", "TABLE_XINFO", "index_list", "function_list", "database_list"}) {
        EXPECT_EQ(vextools::readOnlyVerdict(SQLITE_PRAGMA, pragma, "VEX_LGB_POOL", nullptr), SQLITE_OK) << pragma;
    }
    for (const char* pragma : {"query_only", "writable_schema", "temp_store", "journal_mode", "table_infox"}) {
        EXPECT_EQ(vextools::readOnlyVerdict(SQLITE_PRAGMA, pragma, nullptr, nullptr), SQLITE_DENY) << pragma;
    }
    EXPECT_EQ(vextools::readOnlyVerdict(SQLITE_PRAGMA, nullptr, nullptr, nullptr), SQLITE_DENY);
}

}  // namespace
