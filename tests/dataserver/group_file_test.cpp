// A group database file is checked when it is opened: the tables the plug-ins read, with their columns,
// types and collations, and nothing that the data server would run or that would hide a plug-in table.
// Each file is the demonstration group changed by one statement.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "host/dataserver/data_server.h"
#include "host/sqlservice/group_schema.h"

namespace {

namespace fs = std::filesystem;

// A copy of the demonstration database with `change` run on it (by a connection of the test's own).
std::string changedDemo(const std::string& name, const std::string& change) {
    // The case name goes into the file name, so each case works on its own copy. A copy left by an
    // earlier run is overwritten; otherwise a change such as CREATE VIEW V would fail because V
    // already exists.
    const fs::path path = fs::path(VEX_TEST_WORK_DIR) / ("group_file_" + name + ".db");
    fs::copy_file(VEX_DEMO_DB, path, fs::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    // EXPECT rather than ASSERT: a fatal assertion does a plain return, which does not compile in
    // a function that returns a string.
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    // sqlite3_exec runs all the statements in the text, so one change can drop a table and create
    // it anew.
    EXPECT_EQ(sqlite3_exec(db, change.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << name << ": " << (message != nullptr ? message : "");
    sqlite3_free(message);
    // Closed before the path is handed back, so the data server does not open the file while this
    // connection still holds it.
    sqlite3_close(db);
    return path.string();
}

TEST(GroupFileTest, FilesWithoutTheGroupTablesOrWithObjectsThatRunAreRefused) {
    const struct {
        const char* name;
        const char* change;
        // The exact text expected after the path and ": ", so it also pins which check speaks
        // first. The node_not_first table lacks RD_COUNT as well, yet the column order is what
        // must be reported. In lower_case_table the complaint is a missing column, not a missing
        // table, which shows that vex_lgb_pool was matched without regard to case.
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
        {"stored_generated", "CREATE TABLE mine (A, B AS (A * 2) STORED)",
         "the group database defines the generated column mine.B, which the data server would run"},
        {"lower_case_table",
         "CREATE TABLE P AS SELECT * FROM VEX_LGB_POOL; DROP TABLE VEX_LGB_POOL; CREATE TABLE vex_lgb_pool (AT_NODE "
         "TEXT COLLATE RTRIM NOT NULL, ORIGINNODE CHAR(32) COLLATE RTRIM)",
         "not a group database: VEX_LGB_POOL has no column RD_COUNT"},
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
        // A new status for each case, so that a message from the case before cannot satisfy the
        // checks.
        vexhost::Status status;
        // Non-fatal checks labelled with the case name, so one failing case does not hide the
        // rest.
        EXPECT_EQ(vexhost::DataServer::open({.file = path}, &status), nullptr) << c.name;
        EXPECT_EQ(status.code(), vexhost::StatusCode::kFile) << c.name;
        EXPECT_EQ(status.message(), path + ": " + c.why) << c.name;
    }
}

// What runs nothing is admitted: an extra ordinary column, a plain index, a table of the user's own, a
// group table's name in other letters.
TEST(GroupFileTest, PlainAdditionsAreAdmitted) {
    // MEMBER_NODE is renamed by way of M because SQLite compares table names without regard to
    // case and would refuse a direct rename to member_node as a name already in use. The index has
    // bare columns and no WHERE, unlike the two index cases refused above.
    const std::string path = changedDemo("plain",
                                         "ALTER TABLE VEX_LGB_POOL ADD COLUMN NOTE TEXT; "
                                         "CREATE INDEX I ON VEX_LGB_POOL (STRUCTN, DSGROUP); CREATE TABLE MINE (A); "
                                         "ALTER TABLE MEMBER_NODE RENAME TO M; ALTER TABLE M RENAME TO member_node");
    vexhost::Status status;
    EXPECT_NE(vexhost::DataServer::open({.file = path}, &status), nullptr) << status.message();
    // The unchanged demonstration file must open too, which ties the refusals above to the changes
    // made.
    EXPECT_NE(vexhost::DataServer::open({.file = VEX_DEMO_DB}, &status), nullptr) << status.message();
}

// The columns a file is checked against, compiled in, are those that SQLite reports for the tables the
// build's schema creates, read back as a scratch database made on it gives them.
TEST(GroupFileTest, TheColumnsCheckedAreThoseTheSchemaCreates) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    const std::string schema(vexhost::groupSchemaText());
    ASSERT_EQ(sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // Upper case makes the comparison independent of how the schema spells types and collations. A
    // null, such as SQLite may give for a column without a declared type, becomes an empty string.
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    auto upper = [](const char* text) {
        std::string out = text != nullptr ? text : "";
        for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return out;
    };
    std::vector<std::string> expected;
    // Tables are taken in the order of kGroupTables and columns in the order declared, and the
    // final comparison depends on that order.
    for (std::string_view name : vexhost::kGroupTables) {
        const std::string table(name);
        sqlite3_stmt* info = nullptr;
        ASSERT_EQ(
            sqlite3_prepare_v2(db, ("SELECT name FROM pragma_table_info('" + table + "')").c_str(), -1, &info, nullptr),
            SQLITE_OK);
        while (sqlite3_step(info) == SQLITE_ROW) {
            const char* column = reinterpret_cast<const char*>(sqlite3_column_text(info, 0));
            const char* type = nullptr;
            const char* collation = nullptr;
            ASSERT_EQ(sqlite3_table_column_metadata(db, "main", table.c_str(), column, &type, &collation, nullptr,
                                                    nullptr, nullptr),
                      SQLITE_OK);
            // One line per column, for example "MEMBER_NODE.NODE TEXT RTRIM".
            expected.push_back(table + "." + upper(column) + " " + upper(type) + " " + upper(collation));
        }
        // Finalized before the close, since sqlite3_close refuses with SQLITE_BUSY while a
        // statement is open.
        sqlite3_finalize(info);
    }
    sqlite3_close(db);
    std::vector<std::string> compiled;
    // These are not put through upper, so the compiled-in names, types and collations must
    // themselves be in capitals to match.
    for (const vexhost::SchemaColumn& column : vexhost::groupSchemaColumns()) {
        compiled.push_back(std::string(column.table) + "." + std::string(column.name) + " " + std::string(column.type) +
                           " " + std::string(column.collation));
    }
    // Two empty lists would compare equal; this makes sure that columns were really read.
    EXPECT_GT(expected.size(), std::size(vexhost::kGroupTables));
    EXPECT_EQ(compiled, expected);
}

}  // namespace
