// The shape cache of the group database: statements that differ only in their compared literals and AT
// node are translated and prepared once, and still each gets its own rows and its own status, exactly
// as when every statement is translated with its literals as written and prepared for itself.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frame/host_call.h"
#include "host/dataserver/data_server.h"
#include "host/dataserver/data_server_faults.h"
#include "host/sqlservice/group_database.h"
#include "support/group_fixture.h"

namespace {

using vexhost::CompiledStatement;
using vexhost::GroupDatabase;

constexpr int kMaxRows = 1000;

vextest::GroupScript twoMembers() {
    vextest::GroupScript group;
    group.node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA").node("RQLA2:SYSB:RQL", "MZRQL:RQLA2:SYSB");
    group.node("HUB01:SYSA:HUB", "MZRQL:HUB01:SYSA", "H", "Y", false);
    vextest::PoolValues a;
    a.structn = "DSNA_GBP0";
    group.pool("RQLA1:SYSA:RQL", a);
    a.structn = "DSNA_GBP1";
    a.timestamp = "1261222145500009";
    group.pool("RQLA1:SYSA:RQL", a);
    vextest::PoolValues b;
    b.origin = "MZRQL:RQLA2:SYSB";
    b.structn = "DSNA_GBP0";
    b.timestamp = "1261222145400000";
    b.idname = "DSNB";
    group.pool("RQLA2:SYSB:RQL", b);
    vextest::ConnValues c;
    group.conn("RQLA1:SYSA:RQL", c);
    c.origin = "MZRQL:RQLA2:SYSB";
    c.sysid = "SYSB";
    group.conn("RQLA2:SYSB:RQL", c);
    return group;
}

std::string pool(const std::string& node, const std::string& origin, const std::string& idname = "") {
    std::string sql = "SELECT ORIGINNODE,RD_COUNT,STRUCTN,TIMESTAMP,IDNAME FROM VEX.LGB_POOL AT('" + node +
                      "') WHERE STRUCTT = 'CACHE' AND ORIGINNODE ='" + origin + "'";
    if (!idname.empty()) sql += " AND IDNAME ='" + idname + "'";
    return sql + ";";
}

std::string conn(const std::string& node, const std::string& origin) {
    return "SELECT ORIGINNODE,TIMESTAMP,SYSID,CONSTAT,STRUCTN,IDNAME  FROM VEX.LGBP_CONN AT('" + node +
           "') WHERE ORIGINNODE ='" + origin + "';";
}

// What one statement gave, stage by stage.
struct Outcome {
    int32_t compileStatus = -1;
    bool prepared = false;
    int stepResult = 0;
    std::vector<std::string> rows;  // each row's columns as text, separated by '|'

    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    out << "compile " << o.compileStatus << ", prepared " << o.prepared << ", step " << o.stepResult << ", rows";
    for (const std::string& row : o.rows) out << " [" << row << "]";
    return out;
}

Outcome run(GroupDatabase& db, const std::string& sql) {
    Outcome out;
    CompiledStatement statement;
    std::string error;
    out.compileStatus = db.compile(sql, &statement, &error);
    if (out.compileStatus != 0) return out;
    std::unique_ptr<vexhost::PreparedStatement> prepared = db.prepare(statement, &error);
    out.prepared = prepared != nullptr;
    if (prepared == nullptr) return out;
    int rc = SQLITE_ROW;
    while (out.rows.size() < kMaxRows && (rc = db.step(*prepared)) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(prepared->stmt.get()); ++c) {
            const unsigned char* text = sqlite3_column_text(prepared->stmt.get(), c);
            row += (text != nullptr ? reinterpret_cast<const char*>(text) : "<null>") + std::string("|");
        }
        out.rows.push_back(row);
    }
    out.stepResult = rc;
    return out;
}

std::unique_ptr<GroupDatabase> openDatabase(bool shapeCache = true) {
    vexhost::Status status;
    auto db =
        GroupDatabase::openScript(twoMembers().schema(), twoMembers().rows(), &status, {.shapeCache = shapeCache});
    EXPECT_NE(db, nullptr) << status.message();
    return db;
}

// Statements of a few shapes, several with more than one set of values, and statements the host
// refuses, at each stage where it refuses them.
std::vector<std::string> statements() {
    const std::string longValue(5000, 'x');
    return {
        pool("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA"),
        pool("RQLA2:SYSB:RQL", "MZRQL:RQLA2:SYSB"),
        pool("RQLA2:SYSB:RQL", "MZRQL:RQLA1:SYSA"),  // another member's origin: none of its rows
        pool("NOPE", "MZRQL:RQLA1:SYSA"),            // unknown node, with the shape compiled
        pool("RQLA1:SYSA:RQL   ", "MZRQL:RQLA1:SYSA"),
        pool("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA", "DSNA"),
        pool("RQLA2:SYSB:RQL", "MZRQL:RQLA2:SYSB", "DSNA"),
        pool("RQLA2:SYSB:RQL", "MZRQL:RQLA2:SYSB", "DSNB"),
        pool("RQLA1:SYSA:RQL", "O'Brien"),
        conn("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA"),
        conn("RQLA2:SYSB:RQL", "MZRQL:RQLA2:SYSB"),
        conn("HUB01:SYSA:HUB", "MZRQL:HUB01:SYSA"),  // in the node status, answers no AT clause
        "SELECT THRUNODE, ORIGINNODE FROM W9SRV.INODESTS WHERE NODETYPE = 'V' AND W9ONLINE = 'Y' AND "
        "ORIGINNODE LIKE 'MZRQL:*';",
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE ORIGINNODE LIKE 'MZRQL:RQLA1*'",
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE ORIGINNODE LIKE 'MZRQL:RQLA2*'",
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE = 'rqla1:sysa:rql' COLLATE NOCASE",
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE >= 'RQLA2' AND 'RQLA1:SYSA:RQL' <> THRUNODE",
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE IN ('RQLA1:SYSA:RQL', 'X')",
        "SELECT 'x' AS 'alias', THRUNODE FROM W9SRV.INODESTS WHERE NODETYPE = 'H'",
        "SELECT 1 WHERE 'MEMBER_NODE' = 'MEMBER_NODE'",  // compared values, whatever they hold
        "SELECT * FROM 'MEMBER_NODE'",                   // a literal read as a table: refused
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE = 'A'.B",
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE = " + std::string("'") + longValue + "'",
        "SELECT length('" + std::string(70000, 'y') + "') WHERE 'a' = 'a'",  // a value beyond the length limit
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE = ?",            // parameters of its own
        "SELECT NOSUCH FROM W9SRV.INODESTS WHERE THRUNODE = 'A'",
        "DELETE FROM W9SRV.INODESTS WHERE THRUNODE = 'RQLA1:SYSA:RQL'",
        "SELECT STRUCTN FROM VEX.LGB_POOL WHERE STRUCTN = 'DSNA_GBP0'",  // a member table without AT
        "SELECT RD_COUNT FROM VEX.LGB_POOL AT('RQLA1:SYSA:RQL') WHERE RD_COUNT = 100 AND STRUCTN = 'DSNA_GBP1'",
    };
}

// Every statement, run on a database that caches shapes (cold, then warm with every shape compiled,
// then once more), gives what it gives on one that translates each statement as written.
TEST(ShapeCacheTest, EveryStatementGivesTheSameOutcomeWithTheCacheAsWithout) {
    auto written = openDatabase(false);
    auto cached = openDatabase();
    ASSERT_TRUE(written && cached);
    const std::vector<std::string> all = statements();
    std::vector<Outcome> expected;
    for (const std::string& sql : all) expected.push_back(run(*written, sql));
    EXPECT_EQ(written->cachedShapes(), 0u);
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(run(*cached, all[i]), expected[i]) << "round " << round << ": " << all[i].substr(0, 200);
        }
    }
    EXPECT_GT(cached->cachedShapes(), 0u);
    // The outcomes themselves are those of the group: each member statement has its member's rows.
    EXPECT_EQ(expected[0].rows.size(), 2u);
    EXPECT_EQ(expected[1].rows.size(), 1u);
    EXPECT_TRUE(expected[2].rows.empty());
    EXPECT_EQ(expected[3].compileStatus, vexhost::kHostUnknownNode);
    EXPECT_EQ(expected[4].rows, expected[0].rows);
    EXPECT_TRUE(expected[6].rows.empty());
    EXPECT_EQ(expected[7].rows.size(), 1u);
}

// The member statements of a pass share one compiled shape; each cursor still binds its own values,
// also while two cursors of the shape are open at once.
TEST(ShapeCacheTest, OneShapeForEveryMemberAndEachCursorItsOwnRows) {
    auto db = openDatabase();
    ASSERT_NE(db, nullptr);
    std::string error;
    CompiledStatement first;
    CompiledStatement second;
    ASSERT_EQ(db->compile(pool("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA"), &first, &error), 0) << error;
    ASSERT_EQ(db->compile(pool("RQLA2:SYSB:RQL", "MZRQL:RQLA2:SYSB"), &second, &error), 0) << error;
    EXPECT_EQ(db->cachedShapes(), 1u);
    ASSERT_NE(first.shape, nullptr);
    EXPECT_EQ(first.shape, second.shape);
    EXPECT_EQ(first.sql.find("MZRQL"), std::string::npos) << first.sql;  // values are bound, never written

    auto a = db->prepare(first, &error);
    auto b = db->prepare(second, &error);  // the shape's statement is lent to `a`: `b` has its own
    ASSERT_TRUE(a && b) << error;
    EXPECT_NE(a->stmt.get(), b->stmt.get());
    auto origin = [](vexhost::PreparedStatement& p) {
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(p.stmt.get(), 0)));
    };
    for (int row = 0; row < 2; ++row) {  // interleaved
        ASSERT_EQ(db->step(*a), SQLITE_ROW);
        EXPECT_EQ(origin(*a), "MZRQL:RQLA1:SYSA");
        if (row == 0) {
            ASSERT_EQ(db->step(*b), SQLITE_ROW);
            EXPECT_EQ(origin(*b), "MZRQL:RQLA2:SYSB");
        }
    }
    EXPECT_EQ(db->step(*a), SQLITE_DONE);
    EXPECT_EQ(db->step(*b), SQLITE_DONE);
    sqlite3_stmt* lent = a->stmt.get();
    a.reset();  // hands the shape's statement back
    auto c = db->prepare(second, &error);
    ASSERT_NE(c, nullptr) << error;
    EXPECT_EQ(c->stmt.get(), lent);
    ASSERT_EQ(db->step(*c), SQLITE_ROW);
    EXPECT_EQ(origin(*c), "MZRQL:RQLA2:SYSB");
    ASSERT_TRUE(GroupDatabase::rewind(*c));  // an open again binds the same values again
    ASSERT_EQ(db->step(*c), SQLITE_ROW);
    EXPECT_EQ(origin(*c), "MZRQL:RQLA2:SYSB");
}

// The cache holds at most its capacity; a shape pushed out still serves the plans that hold it, and a
// statement of it is compiled again when it comes back.
TEST(ShapeCacheTest, TheCacheIsBounded) {
    auto db = openDatabase();
    ASSERT_NE(db, nullptr);
    std::string error;
    CompiledStatement held;
    ASSERT_EQ(db->compile(pool("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA"), &held, &error), 0) << error;
    const std::size_t shapes = GroupDatabase::kShapeCacheCapacity + 5;
    for (std::size_t i = 0; i < shapes; ++i) {
        CompiledStatement statement;
        const std::string sql =
            "SELECT THRUNODE AS C" + std::to_string(i) + " FROM W9SRV.INODESTS WHERE THRUNODE = 'X'";
        ASSERT_EQ(db->compile(sql, &statement, &error), 0) << error;
        EXPECT_LE(db->cachedShapes(), GroupDatabase::kShapeCacheCapacity);
    }
    EXPECT_EQ(db->cachedShapes(), GroupDatabase::kShapeCacheCapacity);
    auto cursor = db->prepare(held, &error);
    ASSERT_NE(cursor, nullptr) << error;
    EXPECT_EQ(db->step(*cursor), SQLITE_ROW);
    EXPECT_EQ(run(*db, pool("RQLA2:SYSB:RQL", "MZRQL:RQLA2:SYSB")).rows.size(), 1u);
    // The held statement's text, sent again, is compiled into the cache anew rather than served by
    // the shape that left it.
    CompiledStatement again;
    ASSERT_EQ(db->compile(pool("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA"), &again, &error), 0) << error;
    ASSERT_NE(again.shape, nullptr);
    EXPECT_NE(again.shape, held.shape);
    EXPECT_EQ(db->cachedShapes(), GroupDatabase::kShapeCacheCapacity);
}

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

// A member statement's node is checked against the file as it stands, with another connection changing
// MEMBER_NODE meanwhile: a node added is found at once; a node removed is unknown once a read of the
// connection (the node list a pass begins with) has seen the file changed, though it was found before.
TEST(ShapeCacheTest, AMemberNodeIsCheckedAgainstTheFileAsItStands) {
    const std::string path = ::testing::TempDir() + "/shape_cache_nodes_" + std::to_string(::getpid()) + ".db";
    std::remove(path.c_str());
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, CloseDb> writer(raw);
    const std::string script = twoMembers().schema() + "\n" + twoMembers().rows();
    ASSERT_EQ(sqlite3_exec(writer.get(), script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(writer.get());
    std::string error;
    std::unique_ptr<GroupDatabase> db = GroupDatabase::openFile(path, &error);
    ASSERT_NE(db, nullptr) << error;
    auto compiled = [&](const std::string& node) {
        CompiledStatement statement;
        std::string why;
        return db->compile(pool(node, "MZRQL:RQLA1:SYSA"), &statement, &why);
    };
    auto change = [&](const char* sql) {
        ASSERT_EQ(sqlite3_exec(writer.get(), sql, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(writer.get());
    };
    EXPECT_EQ(compiled("RQLA1:SYSA:RQL"), vexhost::kHostOk);
    EXPECT_EQ(compiled("RQLA1:SYSA:RQL"), vexhost::kHostOk);
    EXPECT_EQ(compiled("RQLNEW:SYSN:RQL"), vexhost::kHostUnknownNode);
    change("INSERT INTO MEMBER_NODE (NODE) VALUES ('RQLNEW:SYSN:RQL')");
    EXPECT_EQ(compiled("RQLNEW:SYSN:RQL"), vexhost::kHostOk);
    EXPECT_EQ(compiled("RQLA1:SYSA:RQL"), vexhost::kHostOk);  // found as the file now stands
    change("DELETE FROM MEMBER_NODE WHERE NODE = 'RQLA1:SYSA:RQL'");
    EXPECT_EQ(run(*db, "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE = 'X'").stepResult, SQLITE_DONE);
    EXPECT_EQ(compiled("RQLA1:SYSA:RQL"), vexhost::kHostUnknownNode);
    EXPECT_EQ(compiled("RQLA2:SYSB:RQL"), vexhost::kHostOk);
    db.reset();
    writer.reset();
    std::remove(path.c_str());
}

// A server keeps no log of its calls and statements until it is asked to.
TEST(ShapeCacheTest, TheServerLogIsKeptOnlyWhenAskedFor) {
    auto server = twoMembers().open(/*keepLog=*/false);
    ASSERT_NE(server, nullptr);
    auto runStatement = [] {
        HandleRef path{};
        HandleRef plan{};
        ASSERT_EQ(hostreq_ord1("SRVR01", hostbase_ord6(), &path), 0);
        EXPECT_EQ(vex::hostCreatePlan(path, "SELECT THRUNODE FROM W9SRV.INODESTS", &plan), 0);
        EXPECT_EQ(vex::hostDrop(plan), 0);
        EXPECT_EQ(vex::hostDrop(path), 0);
    };
    runStatement();
    EXPECT_TRUE(logOf(*server).calls().empty());
    EXPECT_TRUE(logOf(*server).statements().empty());
    logOf(*server).keep();
    runStatement();
    EXPECT_EQ(logOf(*server).statements(), std::vector<std::string>{"SELECT THRUNODE FROM W9SRV.INODESTS"});
    EXPECT_EQ(logOf(*server).calls().size(), 4u);
}

}  // namespace
