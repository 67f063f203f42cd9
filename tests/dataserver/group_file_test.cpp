// A group database file is checked when it is opened: the tables the plug-ins read, with their columns,
// types and collations, and nothing that the data server would run or that would hide a plug-in table.
// Each file is the demonstration group changed by one statement.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "host/dataserver/data_server.h"

namespace {

namespace fs = std::filesystem;

// A copy of the demonstration database with `change` run on it (by a connection of the test's own).
std::string changedDemo(const std::string& name, const std::string& change) {
    const fs::path path = fs::path(VEX_TEST_WORK_DIR) / ("group_file_" + name + ".db");
    fs::copy_file(VEX_DEMO_DB, path, fs::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, change.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << name << ": " << (message != nullptr ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
    return path.string();
}

TEST(GroupFileTest, FilesWithoutTheGroupTablesOrWithObjectsThatRunAreRefused) {
    const struct {
        const char* name;
        const char* change;
        std::string why;
    } cases[] = {
        {"no_conn", "DROP TABLE VEX_LGBP_CONN", "not a group database: it has no VEX_LGBP_CONN table"},
        {"no_nodes", "DROP TABLE MEMBER_NODE", "not a group database: it has no MEMBER_NODE table"},
        {"no_column", "ALTER TABLE VEX_LGB_POOL DROP COLUMN XI_RATE",
         "not a group database: VEX_LGB_POOL has no column XI_RATE"},
        {"other_type",
         "DROP TABLE VEX_LGBP_CONN; CREATE TABLE VEX_LGBP_CONN (AT_NODE TEXT COLLATE RTRIM, ORIGINNODE CHAR(32) "
         "COLLATE RTRIM, TIMESTAMP TEXT COLLATE RTRIM, SYSID CHAR(8) COLLATE RTRIM, CONSTAT CHAR(8) COLLATE RTRIM, "
         "STRUCTN CHAR(16) COLLATE RTRIM, DSGROUPN CHAR(8) COLLATE RTRIM, DSGROUPE CHAR(8) COLLATE RTRIM, CF_NAME "
         "CHAR(16) COLLATE RTRIM, JOBNAME CHAR(8) COLLATE RTRIM, RQLID CHAR(4) COLLATE RTRIM, IDNAME CHAR(8) COLLATE "
         "RTRIM)",
         "not a group database: VEX_LGBP_CONN.TIMESTAMP is TEXT COLLATE RTRIM, where the group schema has CHAR(16) "
         "COLLATE RTRIM"},
        {"other_collation", "DROP TABLE MEMBER_NODE; CREATE TABLE MEMBER_NODE (NODE TEXT PRIMARY KEY)",
         "not a group database: MEMBER_NODE.NODE is TEXT COLLATE BINARY, where the group schema has TEXT COLLATE "
         "RTRIM"},
        {"node_not_first",
         "CREATE TABLE P AS SELECT * FROM VEX_LGB_POOL; DROP TABLE VEX_LGB_POOL; CREATE TABLE VEX_LGB_POOL (ORIGINNODE "
         "CHAR(32) COLLATE RTRIM, AT_NODE TEXT COLLATE RTRIM NOT NULL)",
         "not a group database: VEX_LGB_POOL does not begin with the column AT_NODE"},
        {"view", "CREATE VIEW V AS SELECT printf('%.*c', 2147483647, 'x') AS X",
         "the group database defines the view V, which the data server would run"},
        {"trigger", "CREATE TRIGGER T AFTER INSERT ON MEMBER_NODE BEGIN SELECT 1; END",
         "the group database defines the trigger T, which the data server would run"},
        {"generated",
         "ALTER TABLE W9SRV_INODESTS ADD COLUMN SLOW TEXT GENERATED ALWAYS AS (printf('%.*c', 2147483647, 'x'))",
         "the group database defines the generated column W9SRV_INODESTS.SLOW, which the data server would run"},
        {"expression_index", "CREATE INDEX I ON VEX_LGB_POOL (upper(STRUCTN))",
         "the group database defines the index I (on expressions or on part of the rows), which the data server would "
         "run"},
        {"partial_index", "CREATE INDEX I ON VEX_LGB_POOL (STRUCTN) WHERE RD_COUNT > 0",
         "the group database defines the index I (on expressions or on part of the rows), which the data server would "
         "run"},
        {"virtual", "CREATE VIRTUAL TABLE F USING fts4(A)",
         "the group database defines the virtual table F, which the data server would run"},
        {"plugin_table", "CREATE TABLE VEXGBPPL (A)",
         "the group database defines the table VEXGBPPL under the name of a plug-in table"},
        {"plugin_view", "CREATE VIEW vexgbpcl AS SELECT 1",
         "the group database defines the view vexgbpcl under the name of a plug-in table"},
    };
    for (const auto& c : cases) {
        const std::string path = changedDemo(c.name, c.change);
        vexhost::Status status;
        EXPECT_EQ(vexhost::DataServer::open({.file = path}, &status), nullptr) << c.name;
        EXPECT_EQ(status.code(), vexhost::StatusCode::kFile) << c.name;
        EXPECT_EQ(status.message(), path + ": " + c.why) << c.name;
    }
}

// What runs nothing is admitted: an extra ordinary column, a plain index, a table of the user's own.
TEST(GroupFileTest, PlainAdditionsAreAdmitted) {
    const std::string path = changedDemo("plain",
                                         "ALTER TABLE VEX_LGB_POOL ADD COLUMN NOTE TEXT; "
                                         "CREATE INDEX I ON VEX_LGB_POOL (STRUCTN, DSGROUP); CREATE TABLE MINE (A)");
    vexhost::Status status;
    EXPECT_NE(vexhost::DataServer::open({.file = path}, &status), nullptr) << status.message();
    EXPECT_NE(vexhost::DataServer::open({.file = VEX_DEMO_DB}, &status), nullptr) << status.message();
}

}  // namespace
