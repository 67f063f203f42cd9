// The row script of a group database on a connection of its own, after the schema: what rows need is
// admitted, anything else is refused with the line where its statement begins, and a statement that
// would run forever or take all the memory ends with its reason, within a bound on its time measured
// against a trivial script in the same run.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/sqlservice/connection_guard.h"
#include "host/sqlservice/script_loader.h"
#include "host/sqlservice/statement_clock.h"
#include "support/group_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kDeadline{200};
// A generous bound on what a refusal may cost, in trivial scripts.
constexpr double kRatio = 2000;

bool fileExists(const std::string& path) {
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        std::fclose(file);
        return true;
    }
    return false;
}

class RowScriptTest : public ::testing::Test {
protected:
    void SetUp() override { open(); }
    void TearDown() override { close(); }

    void open() {
        close();
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
        db_ = raw;
        std::string error;
        ASSERT_TRUE(vexhost::hardenConnection(db_, &error)) << error;
        const std::string schema = vextools::readFile(VEX_SOURCE_DIR "/data/group_schema.sql").value_or("");
        ASSERT_EQ(sqlite3_exec(db_, schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        clock_ = std::make_unique<vexhost::StatementClock>(db_);
        clock_->setDeadline(kDeadline);
    }
    void close() {
        clock_.reset();
        if (db_ != nullptr) sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    struct Loaded {
        bool ok = false;
        std::string error;
        double seconds = 0;
    };
    Loaded load(const std::string& script) {
        Loaded out;
        const auto started = Clock::now();
        out.ok = vexhost::runRowScript(db_, script, *clock_, &out.error);
        out.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        return out;
    }

    // One number from the database.
    long long count(const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        long long value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
        sqlite3_finalize(stmt);
        return value;
    }

    double trivialSeconds() {
        double best = 1e9;
        for (int i = 0; i < 20; ++i) {
            Loaded r = load("INSERT OR IGNORE INTO MEMBER_NODE VALUES ('T');");
            EXPECT_TRUE(r.ok) << r.error;
            best = std::min(best, r.seconds);
        }
        return best;
    }

    sqlite3* db_ = nullptr;
    std::unique_ptr<vexhost::StatementClock> clock_;
};

const char kFirstLine[] = "-- rows\nINSERT INTO MEMBER_NODE VALUES ('N1');\n";  // the hostile statement is on line 3

// Rows in the forms people write them: comments, a transaction, several rows per INSERT, OR IGNORE and REPLACE,
// INSERT ... SELECT from a table of the schema, a recursive WITH that ends.
TEST_F(RowScriptTest, WhatRowsNeedIsAdmitted) {
    Loaded r = load(
        "/* a group */\n"
        "BEGIN;\n"
        "INSERT INTO MEMBER_NODE VALUES ('N1'), ('N2');  -- two nodes\n"
        "COMMIT;\n"
        "INSERT OR IGNORE INTO MEMBER_NODE (NODE) VALUES ('N1');\n"
        "REPLACE INTO MEMBER_NODE VALUES ('N3');\n"
        "INSERT INTO W9SRV_INODESTS (THRUNODE, ORIGINNODE, NODETYPE, W9ONLINE)\n"
        "    SELECT NODE, 'MZRQL:' || NODE, 'V', 'Y' FROM MEMBER_NODE;\n"
        "INSERT INTO MEMBER_NODE WITH RECURSIVE C(X) AS (SELECT 4 UNION ALL SELECT X + 1 FROM C WHERE X < 9)\n"
        "    SELECT 'N' || X FROM C;\n"
        ";\n");
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(count("SELECT COUNT(*) FROM MEMBER_NODE"), 9);
    EXPECT_EQ(count("SELECT COUNT(*) FROM W9SRV_INODESTS"), 3);
}

// A script longer than the limit on one statement loads: the limit is each statement's, and a statement
// beyond it is still refused with the limit's reason.
TEST_F(RowScriptTest, LimitOnStatementLengthIsEachStatementsOwn) {
    std::string script;
    for (int i = 0; script.size() <= static_cast<std::size_t>(vexhost::kMaxStatementLength); ++i) {
        script += "INSERT INTO MEMBER_NODE VALUES ('NODE" + std::to_string(i) + "');\n";
    }
    const long long rows = std::count(script.begin(), script.end(), '\n');
    Loaded r = load(script);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(count("SELECT COUNT(*) FROM MEMBER_NODE"), rows);

    // One token over the limit, which SQLite reads at once, whatever the build.
    const std::string longStatement = "INSERT INTO MEMBER_NODE VALUES ('" +
                                      std::string(static_cast<std::size_t>(vexhost::kMaxStatementLength), 'X') + "')";
    Loaded refused = load(std::string(kFirstLine) + longStatement + ";\n");
    EXPECT_FALSE(refused.ok);
    // SQLite's reason for a statement beyond the limit: "string or blob too big" (SQLITE_TOOBIG).
    EXPECT_EQ(refused.error.rfind("line 3: ", 0), 0u) << refused.error;
    EXPECT_NE(refused.error.find("too big"), std::string::npos) << refused.error;
}

struct HostileScript {
    const char* what;
    std::string statement;  // on line 3 of the script
    const char* reason;     // a part of the message after "line 3: "
    bool deadline = false;  // ends at the deadline rather than at once
};

// Every statement that is not an INSERT into the schema's tables is refused before it runs; one that
// would run forever ends at the deadline; one that wants more memory than there is ends with that.
TEST_F(RowScriptTest, HostileStatementsAreRefusedOrStoppedAtTheirLine) {
    const std::string attached = testing::TempDir() + "vex_row_script_attached.db";
    const std::string copy = testing::TempDir() + "vex_row_script_copy.db";
    std::remove(attached.c_str());
    std::remove(copy.c_str());
    const std::vector<HostileScript> cases = {
        {"attach", "ATTACH DATABASE '" + attached + "' AS X;", "not allowed"},
        {"vacuum into", "VACUUM INTO '" + copy + "';", "not allowed"},
        {"vacuum", "VACUUM;", "not allowed"},
        {"temporary view", "CREATE TEMP VIEW POOL AS SELECT * FROM VEX_LGB_POOL;", "not allowed"},
        {"temporary table", "CREATE TEMPORARY TABLE T (A);", "not allowed"},
        {"table", "CREATE TABLE VEX_EXTRA (AT_NODE TEXT);", "not allowed"},
        {"index", "CREATE INDEX X ON MEMBER_NODE (NODE);", "not allowed"},
        {"trigger", "CREATE TRIGGER X AFTER INSERT ON MEMBER_NODE BEGIN DELETE FROM MEMBER_NODE; END;", "not allowed"},
        {"drop", "DROP TABLE MEMBER_NODE;", "not allowed"},
        {"delete", "DELETE FROM MEMBER_NODE;", "not allowed"},
        {"update", "UPDATE MEMBER_NODE SET NODE = 'X';", "not allowed"},
        {"upsert", "INSERT INTO MEMBER_NODE VALUES ('N1') ON CONFLICT (NODE) DO UPDATE SET NODE = 'X';", "not allowed"},
        {"pragma", "PRAGMA writable_schema = ON;", "not allowed"},
        {"savepoint", "SAVEPOINT A;", "not allowed"},
        {"reindex", "REINDEX;", "other than INSERT"},
        {"select", "SELECT 1;", "other than INSERT"},
        {"analyze", "ANALYZE;", "not allowed"},
        {"insert into the catalog", "INSERT INTO sqlite_master VALUES ('table', 'x', 'x', 0, '');", "not allowed"},
        {"insert into a temporary table", "INSERT INTO temp.MEMBER_NODE VALUES ('X');", "no such table"},
        {"read of the catalog", "INSERT INTO MEMBER_NODE SELECT name FROM sqlite_master;", "not allowed"},
        {"tokenizer", "INSERT INTO MEMBER_NODE VALUES (fts3_tokenizer('simple'));", "not allowed"},
        {"extension", "INSERT INTO MEMBER_NODE VALUES (load_extension('libc.so.6'));", "not allowed"},
        {"value beyond the limit", "INSERT INTO MEMBER_NODE VALUES (zeroblob(70000));", "too big"},
        {"syntax", "INSERT INTO MEMBER_NODE VALUE ('X');", "syntax error"},
        {"endless recursive insert",
         "INSERT INTO MEMBER_NODE WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C) SELECT 'R' || X FROM "
         "C;",
         "stopped: it ran more than 200 ms", true},
        {"endless select inside an insert",
         "INSERT INTO MEMBER_NODE SELECT COUNT(*) FROM (WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM "
         "C) "
         "SELECT X FROM C);",
         "stopped: it ran more than 200 ms", true},
    };
    const double trivial = trivialSeconds();
    for (const HostileScript& c : cases) {
        open();
        const long long schemaObjects = count("SELECT COUNT(*) FROM sqlite_master");
        Loaded r = load(kFirstLine + c.statement + "\nINSERT INTO MEMBER_NODE VALUES ('N9');\n");
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.error.rfind("line 3: ", 0), 0u) << c.what << ": " << r.error;
        EXPECT_NE(r.error.find(c.reason), std::string::npos) << c.what << ": " << r.error;
        const double bound = kRatio * trivial + (c.deadline ? 2 : 1) * std::chrono::duration<double>(kDeadline).count();
        EXPECT_LE(r.seconds, bound) << c.what << ": " << r.seconds << " s, trivial " << trivial << " s";
        EXPECT_EQ(count("SELECT COUNT(*) FROM MEMBER_NODE WHERE NODE = 'N9'"), 0) << c.what << ": ran on after it";
        EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master"), schemaObjects) << c.what << ": schema changed";
        EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_temp_master"), 0) << c.what;
    }
    EXPECT_FALSE(fileExists(attached));
    EXPECT_FALSE(fileExists(copy));
}

// An INSERT that wants more memory than the heap limit allows ends with "out of memory".
TEST_F(RowScriptTest, InsertBeyondTheHeapLimitRunsOutOfMemory) {
    clock_->setDeadline(vexhost::StatementClock::kDefaultDeadline);  // memory runs out, not time
    const int64_t before = vexhost::setDatabaseHeapLimit(48 << 20);
    Loaded r =
        load(std::string(kFirstLine) +
             "INSERT INTO W9SRV_INODESTS (THRUNODE, ORIGINNODE, NODETYPE, W9ONLINE) WITH RECURSIVE C(X) AS "
             "(SELECT 1 UNION ALL SELECT X + 1 FROM C WHERE X < 5000) SELECT X, zeroblob(60000), 'V', 'Y' FROM C;\n");
    vexhost::setDatabaseHeapLimit(before);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "line 3: out of memory");
}

// The line is where the statement begins, after any blank lines and comments before it; a statement
// that spans lines is named by its first.
TEST_F(RowScriptTest, MessageNamesTheLineWhereTheStatementBegins) {
    Loaded r = load(
        "INSERT INTO MEMBER_NODE VALUES ('A');\n\n/* note\n   more */ -- and\n\nINSERT INTO\n  NOSUCH VALUES (1);\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "line 6: no such table: NOSUCH");
    r = load("INSERT INTO MEMBER_NODE VALUES ('B'); INSERT INTO MEMBER_NODE VALUES ('B');");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind("line 1: ", 0), 0u) << r.error;
    EXPECT_NE(r.error.find("UNIQUE"), std::string::npos) << r.error;
    open();
    r = load("BEGIN;\nINSERT INTO MEMBER_NODE VALUES ('C');\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "line 3: the script ends inside a transaction");
}

}  // namespace
