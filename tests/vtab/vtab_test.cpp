// The group tables as SQLite virtual tables: the rows the host receives, the filters handed to the
// plug-in, one request per table and filters in a statement, the same rows whatever the plan, the
// member table, early ends, handler statuses and failed member statements as SQLite errors, the bound
// on the rows a statement keeps, and several connections on several threads at once.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/dataserver/data_server.h"
#include "host/dataserver/data_server_testing.h"
#include "host/dataserver/database_image.h"
#include "host/vtab/group_vtab.h"
#include "host/vtab/table_layouts.h"
#include "support/group_fixture.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

class GroupTablesTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (tables_ != nullptr) {
            EXPECT_EQ(liveHandles(tables_->server()), 0);
        }
    }

    void open(const vextest::GroupScript& group, const std::string& pluginDir = VEX_PLUGIN_DIR,
              std::size_t keptRowBytes = vexhost::DataServerOptions{}.keptRowBytes) {
        vexhost::Status status;
        std::shared_ptr<vexhost::DataServer> server = vexhost::DataServer::open(
            {.schema = group.schema(), .rows = group.rows(), .keptRowBytes = keptRowBytes}, &status);
        ASSERT_NE(server, nullptr) << status.message();
        std::string error;
        tables_ = vexvtab::GroupTables::load(server, pluginDir, &error);
        ASSERT_NE(tables_, nullptr) << error;
        tables_->onRequestEnd = [this](const vexvtab::RequestSummary& summary) {
            std::lock_guard lock(mutex_);
            summaries_.push_back(summary);
        };
    }

    // A connection with the group tables; `withDatabase`: with a copy of the group database as its main
    // database too, as the tool's connection has it.
    Db connect(bool withDatabase = false) {
        sqlite3* raw = nullptr;
        EXPECT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
        Db db(raw);
        std::string error;
        if (withDatabase) {
            EXPECT_TRUE(vexhost::copyDatabase(tables_->server(), db.get(), &error)) << error;
        }
        EXPECT_EQ(vexvtab::registerGroupTables(db.get(), tables_, &error), SQLITE_OK) << error;
        return db;
    }

    // Every row of `sql` as text (NULL as "NULL"); `*error` gets SQLite's message when it fails.
    static Rows query(sqlite3* db, const std::string& sql, std::string* error = nullptr) {
        Rows rows;
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
        if (rc == SQLITE_OK) rc = SQLITE_ROW;
        while (rc == SQLITE_ROW && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            auto& row = rows.emplace_back();
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const unsigned char* text = sqlite3_column_text(stmt, i);
                row.push_back(text == nullptr ? "NULL" : reinterpret_cast<const char*>(text));
            }
        }
        std::string message = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
        if (error != nullptr) {
            *error = message;
        } else {
            EXPECT_EQ(message, "") << sql;
        }
        return rows;
    }

    // The rows one whole request on `table` delivers to the host, column by column as the module gives
    // them: characters with all their bytes, integers in decimal.
    Rows hostRows(const vexvtab::GroupTable& table) {
        vexhost::HostRequest request(table.layout->table, {});
        vexhost::QueryResult result = vexhost::runQuery(*table.plugin, request, table.layout->rowSize);
        Rows rows;
        for (const std::string& bytes : result.rows) {
            auto& row = rows.emplace_back();
            for (const vexhost::RowColumn& column : table.layout->columns) {
                const char* field = bytes.data() + column.offset;
                row.push_back(column.kind == vexhost::RowColumn::Kind::kInt32
                                  ? std::to_string(vexhost::readInt32(field))
                                  : std::string(field, static_cast<std::size_t>(column.width)));
            }
        }
        return rows;
    }

    std::vector<vexvtab::RequestSummary> summaries() {
        std::lock_guard lock(mutex_);
        return summaries_;
    }

    std::shared_ptr<vexvtab::GroupTables> tables_;
    std::mutex mutex_;
    std::vector<vexvtab::RequestSummary> summaries_;
};

TEST_F(GroupTablesTest, ColumnsAreTheRowLayoutsWithTheHostsTypes) {
    open(vextest::demoGroup());
    Db db = connect();
    for (const vexvtab::GroupTable& table : tables_->tables()) {
        Rows info =
            query(db.get(), std::string("SELECT name, type FROM pragma_table_info('") + table.layout->table + "')");
        ASSERT_EQ(info.size(), table.layout->columns.size()) << table.layout->table;
        for (std::size_t i = 0; i < info.size(); ++i) {
            const vexhost::RowColumn& column = table.layout->columns[i];
            EXPECT_EQ(info[i][0], column.name);
            EXPECT_EQ(info[i][1], column.kind == vexhost::RowColumn::Kind::kChar
                                      ? "CHAR(" + std::to_string(column.width) + ")"
                                      : std::string("INTEGER"));
        }
    }
}

// Every row the plug-in hands the host, in the order it hands them, with every byte of every field.
TEST_F(GroupTablesTest, RowsAreThoseTheHostReceivesInOrder) {
    open(vextest::demoGroup());
    Db db = connect();
    for (const vexvtab::GroupTable& table : tables_->tables()) {
        Rows expected = hostRows(table);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(query(db.get(), std::string("SELECT * FROM ") + table.layout->table), expected)
            << table.layout->table;
    }
    // Character columns compare without their trailing blanks, as the host's CHAR columns do.
    EXPECT_EQ(query(db.get(), "SELECT count(*) FROM VEXGBPPL WHERE STRUCTT = 'CACHE' AND IDNAME = 'DSNA'"),
              (Rows{{"4"}}));
}

// Which constraints reach the plug-in as index filters, and the rows SQLite returns in every case.
TEST_F(GroupTablesTest, ALiteralEqualityOnIdnameIsHandedToThePlugin) {
    open(vextest::demoGroup());
    Db db = connect();
    struct Case {
        const char* sql;
        std::vector<std::string> handed;
        const char* count;
    };
    const Case cases[] = {
        {"SELECT count(*) FROM VEXGBPCL", {}, "13"},
        {"SELECT count(*) FROM VEXGBPCL WHERE IDNAME = 'DSNB'", {"IDNAME=DSNB"}, "4"},
        {"SELECT count(*) FROM vexgbpcl WHERE idname = 'DSNB'", {"IDNAME=DSNB"}, "4"},
        {"SELECT count(*) FROM VEXGBPCL WHERE IDNAME = 'DSNB  '", {"IDNAME=DSNB  "}, "4"},
        {"SELECT count(*) FROM VEXGBPCL WHERE 'DSNB' = IDNAME", {"IDNAME=DSNB"}, "4"},
        // A comparison the plug-in would not make alike is left to SQLite.
        {"SELECT count(*) FROM VEXGBPCL WHERE IDNAME = 'dsnb    ' COLLATE NOCASE", {}, "4"},
        {"SELECT count(*) FROM VEXGBPCL WHERE IDNAME COLLATE NOCASE = 'dsna    '", {}, "9"},
        {"SELECT count(*) FROM VEXGBPCL WHERE IDNAME COLLATE NOCASE = 'dsna'", {}, "0"},
        // Blanks are what a NULL IDNAME reads as: left to SQLite.
        {"SELECT count(*) FROM VEXGBPCL WHERE IDNAME = ''", {}, "0"},
        {"SELECT count(*) FROM VEXGBPPL WHERE IDNAME = '   '", {}, "0"},
        {"SELECT count(*) FROM VEXGBPCL WHERE IDNAME > 'DSNA'", {}, "4"},
        {"SELECT count(*) FROM VEXGBPCL WHERE STRUCTN = 'DSNB_GBP0'", {}, "2"},
        {"SELECT count(*) FROM VEXGBPCL WHERE IDNAME = NULL", {}, "0"},
        // ORIGINNODE is left to SQLite: the plug-in would label the rows with the value given.
        {"SELECT count(*) FROM VEXGBPCL WHERE ORIGINNODE = 'DSNB:RQLplex:DSGROUP'", {}, "4"},
        {"SELECT count(*) FROM VEXGBPPL WHERE ORIGINNODE = 'DSNA:XX'", {}, "0"},
        {"SELECT count(*) FROM VEXGBPPL WHERE IDNAME = 'DSNB' AND ORIGINNODE = 'DSNB:RQLplex:DSGROUP'",
         {"IDNAME=DSNB"},
         "2"},
        {"SELECT count(*) FROM VEXGBPPL WHERE IDNAME = 'DSNA' AND ORIGINNODE = 'DSNB:RQLplex:DSGROUP'",
         {"IDNAME=DSNA"},
         "0"},
        // A value SQLite knows only as the statement runs is not handed over.
        {"SELECT count(*) FROM VEXGBPCL WHERE IDNAME = (SELECT 'DSNB')", {}, "4"},
        {"SELECT count(*) FROM VEXGBPCL WHERE IDNAME = 5", {}, "0"},
        // The plug-in cuts a longer value at the field's width; SQLite still drops the rows it returns.
        {"SELECT count(*) FROM VEXGBPPL WHERE IDNAME = 'DSNBXXXXY'", {"IDNAME=DSNBXXXXY"}, "0"},
        {"SELECT count(*) FROM VEXGBPCL WHERE IDNAME = 'DSNA    X'", {"IDNAME=DSNA    X"}, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        summaries_.clear();
        EXPECT_EQ(query(db.get(), c.sql), (Rows{{c.count}}));
        std::vector<vexvtab::RequestSummary> requests = summaries();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].filters, c.handed);
    }
}

// However SQLite nests the scans, a statement makes one request per table and filters.
TEST_F(GroupTablesTest, JoinsSubqueriesAndAggregatesMakeOneRequestPerTable) {
    open(vextest::demoGroup());
    Db db = connect();
    struct Case {
        const char* sql;
        Rows rows;
        std::size_t requests;
    };
    const Case cases[] = {
        {"SELECT rtrim(p.STRUCTN), count(c.SYSID) FROM VEXGBPPL p JOIN VEXGBPCL c USING (IDNAME, STRUCTN) "
         "GROUP BY p.STRUCTN ORDER BY 1",
         {{"DSNA_GBP0", "3"}, {"DSNA_GBP1", "3"}, {"DSNA_GBP2", "3"}, {"DSNB_GBP0", "2"}, {"DSNB_GBP1", "2"}},
         2},
        // Three connections each to three DSNA structures, two each to two DSNB ones.
        {"SELECT count(*) FROM VEXGBPCL a JOIN VEXGBPCL b ON a.IDNAME = b.IDNAME AND a.STRUCTN = b.STRUCTN",
         {{"35"}},
         1},
        {"SELECT rtrim(p.STRUCTN), (SELECT count(*) FROM VEXGBPCL c WHERE c.STRUCTN = p.STRUCTN) FROM VEXGBPPL p "
         "WHERE p.IDNAME = 'DSNB' ORDER BY 1",
         {{"DSNB_GBP0", "2"}, {"DSNB_GBP1", "2"}},
         2},
        // The same table with two filters: a request for each.
        {"SELECT (SELECT count(*) FROM VEXGBPCL WHERE IDNAME = 'DSNA'), (SELECT count(*) FROM VEXGBPCL WHERE "
         "IDNAME = 'DSNB'), (SELECT count(*) FROM VEXGBPCL WHERE IDNAME = 'DSNA')",
         {{"9", "4", "9"}},
         2},
        {"SELECT rtrim(STRUCTN) FROM VEXGBPPL WHERE STRUCTN IN (SELECT STRUCTN FROM VEXGBPCL WHERE CONSTAT = "
         "'FAILPERS')",
         {{"DSNA_GBP1"}},
         2},
        {"SELECT rtrim(IDNAME), sum(RD_COUNT), max(TIMESTAMP) FROM VEXGBPPL GROUP BY IDNAME ORDER BY 1",
         {{"DSNA", "10854", "1261222145400000"}, {"DSNB", "3243", "1261222150200000"}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        summaries_.clear();
        EXPECT_EQ(query(db.get(), c.sql), c.rows);
        std::vector<vexvtab::RequestSummary> requests = summaries();
        EXPECT_EQ(requests.size(), c.requests);
        for (const auto& request : requests) {
            EXPECT_EQ(request.lastProcess, 62);
            EXPECT_EQ(request.terminateStatus, 0);
        }
        EXPECT_EQ(liveHandles(tables_->server()), 0);
    }
}

// Each call to a plug-in is told as it begins and as it returns, every member asked within one, and a
// row reaches the caller only between calls: a caller that writes rows out knows when it may.
TEST_F(GroupTablesTest, MembersAreAskedWithinPluginCallsAndRowsComeBetweenThem) {
    open(vextest::demoGroup());
    Db db = connect();
    int depth = 0;
    int calls = 0;
    int asked = 0;
    int askedOutside = 0;
    tables_->onPluginCall = [&](bool begins) {
        depth += begins ? 1 : -1;
        calls += begins ? 1 : 0;
        EXPECT_GE(depth, 0);
    };
    tables_->onMemberAsked = [&](const std::string&, const std::string&, int, int) {
        ++asked;
        askedOutside += depth == 1 ? 0 : 1;
    };
    for (const char* sql : {"SELECT SYSID FROM VEXGBPCL",
                            "SELECT p.STRUCTN, c.SYSID FROM VEXGBPPL p JOIN VEXGBPCL c USING (IDNAME, STRUCTN)"}) {
        SCOPED_TRACE(sql);
        calls = 0;
        asked = 0;
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db.get(), sql, -1, &stmt, nullptr), SQLITE_OK);
        int rows = 0;
        int rowsInCall = 0;
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            ++rows;
            rowsInCall += depth == 0 ? 0 : 1;
        }
        EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db.get());
        sqlite3_finalize(stmt);
        EXPECT_GT(rows, 10);
        EXPECT_EQ(rowsInCall, 0);
        EXPECT_GT(calls, rows);  // start, a process call for each row and the end's, terminate
        EXPECT_GT(asked, 0);
        EXPECT_EQ(askedOutside, 0);
        EXPECT_EQ(depth, 0);
    }
    tables_->onPluginCall = nullptr;
    tables_->onMemberAsked = nullptr;
}

// A scan that stops before the end of the rows still terminates its request.
TEST_F(GroupTablesTest, AScanEndedEarlyTerminatesItsRequest) {
    open(vextest::demoGroup());
    Db db = connect();
    EXPECT_EQ(query(db.get(), "SELECT rtrim(SYSID) FROM VEXGBPCL LIMIT 2"), (Rows{{"SYSA"}, {"SYSB"}}));
    std::vector<vexvtab::RequestSummary> requests = summaries();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].processCalls, 2);
    EXPECT_EQ(requests[0].lastProcess, 0);
    EXPECT_EQ(requests[0].terminateStatus, 0);
    EXPECT_EQ(requests[0].rowsPut, 2u);
}

// The progress of a request's collection: each member as it is asked, counted against the node list.
TEST_F(GroupTablesTest, EachMemberAskedIsReportedWithItsNumberAndTheNodeListsSize) {
    open(vextest::demoGroup());
    std::vector<std::string> asked;
    tables_->onMemberAsked = [&](const std::string& table, const std::string& node, int number, int members) {
        asked.push_back(table + " " + node + " " + std::to_string(number) + "/" + std::to_string(members));
    };
    Db db = connect();
    query(db.get(), "SELECT count(*) FROM VEXGBPCL");
    EXPECT_EQ(asked, (std::vector<std::string>{"VEXGBPCL RQLB2:SYSF:RQL 1/5", "VEXGBPCL RQLB1:SYSE:RQL 2/5",
                                               "VEXGBPCL RQLA3:SYSC:RQL 3/5", "VEXGBPCL RQLA2:SYSB:RQL 4/5",
                                               "VEXGBPCL RQLA1:SYSA:RQL 5/5"}));
}

// A handler status other than 0 and 62 is an SQLite error naming the table, the handler and the
// status; the request is terminated in every case.
TEST_F(GroupTablesTest, HandlerStatusesBecomeErrorsNamingTableHandlerAndStatus) {
    open(vextest::demoGroup(), VEX_STATUS_PLUGIN_DIR);
    using SetStatuses = void (*)(int32_t, int, int32_t, int32_t);
    auto set = reinterpret_cast<SetStatuses>(symbolOf(*tables_->tables()[0].plugin, "vextest_statuses"));
    ASSERT_NE(set, nullptr);
    Db db = connect();
    struct Case {
        int32_t start;
        int rows;
        int32_t end;
        int32_t terminate;
        const char* error;
        std::size_t rowsSeen;
    };
    const Case cases[] = {
        {0, 2, 62, 0, "", 2},
        {0, 0, 62, 0, "", 0},
        {60, 2, 62, 0, "VEXGBPPL: start request answered 60: no parameter list", 0},
        {0, 1, 64, 0, "VEXGBPPL: process request answered 64: no view storage", 1},
        {0, 0, 71, 0, "VEXGBPPL: process request answered 71: no work area", 0},
        {0, 3, 5, 0, "VEXGBPPL: process request answered 5: not a status of the table plug-ins", 3},
        {0, 2, 62, 8, "VEXGBPPL: terminate request answered 8: not a status of the table plug-ins", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        set(c.start, c.rows, c.end, c.terminate);
        summaries_.clear();
        std::string error;
        Rows rows = query(db.get(), "SELECT rtrim(ORIGINNODE) FROM VEXGBPPL", &error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(rows.size(), c.rowsSeen);
        if (!rows.empty()) {
            EXPECT_EQ(rows[0][0], "ROW 1");
        }
        std::vector<vexvtab::RequestSummary> requests = summaries();
        ASSERT_EQ(requests.size(), 1u) << "every request is terminated once";
        EXPECT_EQ(requests[0].terminateStatus, c.terminate);
    }
}

// A process call that answers 0 hands over the one row it put, read where the plug-in keeps it; a call
// that put none, two, or a null row fails the request, and a row that start put is not one of its rows.
TEST_F(GroupTablesTest, AProcessCallThatAnswers0MustHaveHandedOverOneRow) {
    open(vextest::demoGroup(), VEX_STATUS_PLUGIN_DIR);
    using SetStatuses = void (*)(int32_t, int, int32_t, int32_t);
    using SetPuts = void (*)(int, int);
    auto setStatuses = reinterpret_cast<SetStatuses>(symbolOf(*tables_->tables()[0].plugin, "vextest_statuses"));
    auto setPuts = reinterpret_cast<SetPuts>(symbolOf(*tables_->tables()[0].plugin, "vextest_puts"));
    ASSERT_NE(setStatuses, nullptr);
    ASSERT_NE(setPuts, nullptr);
    setStatuses(0, 3, 62, 0);
    Db db = connect();
    struct Case {
        int perCall;
        int fromStart;
        const char* error;
        Rows rows;
    };
    const Case cases[] = {
        {1, 0, "", Rows{{"ROW 1"}, {"ROW 2"}, {"ROW 3"}}},
        {1, 1, "", Rows{{"ROW 1"}, {"ROW 2"}, {"ROW 3"}}},
        {0, 0, "VEXGBPPL: process request answered 0 with 0 rows put", Rows{}},
        {2, 0, "VEXGBPPL: process request answered 0 with 2 rows put", Rows{}},
        {-1, 0, "VEXGBPPL: process request answered 0 with 1 rows put (a null row)", Rows{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.perCall) + " " + std::to_string(c.fromStart));
        setPuts(c.perCall, c.fromStart);
        std::string error;
        Rows rows = query(db.get(), "SELECT rtrim(ORIGINNODE) FROM VEXGBPPL", &error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(rows, c.rows);
    }
    setPuts(1, 0);
}

// The module sets no limit of its own on the process calls of a request: a group of more rows than any
// such limit ever was (100,000) comes back whole.
TEST_F(GroupTablesTest, ARequestHasNoCallLimitOfTheModulesOwn) {
    open(vextest::demoGroup(), VEX_STATUS_PLUGIN_DIR);
    using SetStatuses = void (*)(int32_t, int, int32_t, int32_t);
    auto set = reinterpret_cast<SetStatuses>(symbolOf(*tables_->tables()[0].plugin, "vextest_statuses"));
    ASSERT_NE(set, nullptr);
    set(0, 100'001, 62, 0);
    Db db = connect();
    EXPECT_EQ(query(db.get(), "SELECT count(*), max(rtrim(ORIGINNODE) = 'ROW 100001') FROM VEXGBPPL"),
              (Rows{{"100001", "1"}}));
    std::vector<vexvtab::RequestSummary> requests = summaries();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].processCalls, 100'002);
    EXPECT_EQ(requests[0].lastProcess, 62);
}

// A member whose statement the host's SQL service refuses is not an empty group: the scan fails with
// the member's node and the host's reason, once the request is terminated.
TEST_F(GroupTablesTest, AFailedMemberStatementIsAnErrorNamingTheMember) {
    struct Case {
        const char* name;
        std::string extra;  // statements after the demonstration data, or after the schema of one member
        bool schema;
        const char* table;
        const char* error;
    };
    const Case cases[] = {
        {"node not answering AT",
         "INSERT INTO W9SRV_INODESTS VALUES ('RQLA5:SYSG:RQL', 'MZRQL:RQLA5:SYSG', 'V', 'Y', 'RQ', 'V510', 'x');",
         false, "VEXGBPCL", "VEXGBPCL: member RQLA5:SYSG:RQL failed: unknown node 'RQLA5:SYSG:RQL' (status 12)"},
        {"member table missing", "DROP TABLE VEX_LGB_POOL;", true, "VEXGBPPL",
         "VEXGBPPL: member RQLB2:SYSF:RQL failed: AT clause that does not follow a table name (status 8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A table the schema lacks cannot have rows: that group is one member without any.
        vextest::GroupScript group;
        if (c.schema) {
            group.node("RQLB2:SYSF:RQL", "MZRQL:RQLB2:SYSF").schemaStatements(c.extra);
        } else {
            group.statements(vextools::readFile(VEX_SOURCE_DIR "/data/demo_group.sql").value_or(""))
                .statements(c.extra);
        }
        open(group);
        Db db = connect();
        std::string error;
        Rows rows = query(db.get(), std::string("SELECT * FROM ") + c.table, &error);
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(rows.empty());
        std::vector<vexvtab::RequestSummary> requests = summaries();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].terminateStatus, 0);
        EXPECT_EQ(liveHandles(tables_->server()), 0);
        summaries_.clear();
    }
}

// Connections of their own on several threads, each scanning both tables again and again: the same
// rows as one thread gets, and nothing left behind.
TEST_F(GroupTablesTest, SeveralConnectionsOnSeveralThreadsAtOnce) {
    open(vextest::demoGroup());
    const char* statements[] = {
        "SELECT * FROM VEXGBPPL",
        "SELECT * FROM VEXGBPCL",
        "SELECT c.SYSID, p.RD_COUNT FROM VEXGBPCL c JOIN VEXGBPPL p USING (IDNAME, STRUCTN) WHERE IDNAME = 'DSNB'",
    };
    std::vector<Rows> expected;
    {
        Db db = connect();
        for (const char* sql : statements) expected.push_back(query(db.get(), sql));
    }
    constexpr int kThreads = 4;
    constexpr int kRounds = 8;
    std::vector<std::vector<Rows>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Db db = connect();
            for (int round = 0; round < kRounds; ++round) {
                for (const char* sql : statements) seen[t].push_back(query(db.get(), sql));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kRounds) * std::size(statements));
        for (std::size_t i = 0; i < seen[t].size(); ++i) EXPECT_EQ(seen[t][i], expected[i % std::size(statements)]);
    }
    EXPECT_EQ(liveHandles(tables_->server()), 0);
}

// Statements run one after the other share nothing: each makes its own request.
TEST_F(GroupTablesTest, NothingIsReusedAcrossStatements) {
    open(vextest::demoGroup());
    Db db = connect();
    for (int round = 0; round < 3; ++round) EXPECT_EQ(query(db.get(), "SELECT count(*) FROM VEXGBPCL"), (Rows{{"13"}}));
    EXPECT_EQ(summaries().size(), 3u);
}

// The inner side of a join, scanned again for every outer row, reads the rows from the first one each
// time, with the same rowid for the same row whatever request it came from.
TEST_F(GroupTablesTest, AScanAgainReadsFromTheStartWithTheSameRowids) {
    open(vextest::demoGroup());
    Db db = connect();
    const struct {
        const char* sql;
        const char* count;
    } cases[] = {
        {"SELECT count(*) FROM VEXGBPCL a JOIN VEXGBPCL b ON a.rowid = b.rowid", "13"},
        {"SELECT count(*) FROM VEXGBPCL a JOIN VEXGBPCL b ON a.rowid = b.rowid AND a.SYSID = b.SYSID AND "
         "a.STRUCTN = b.STRUCTN WHERE b.IDNAME = 'DSNB'",
         "4"},
        {"SELECT count(*) FROM VEXGBPPL a JOIN VEXGBPPL b ON a.rowid <> b.rowid AND a.STRUCTN = b.STRUCTN", "0"},
        {"SELECT count(*) FROM (SELECT DISTINCT rowid FROM VEXGBPCL)", "13"},
    };
    for (const auto& c : cases) EXPECT_EQ(query(db.get(), c.sql), (Rows{{c.count}})) << c.sql;
}

// The rows of a statement do not depend on what reaches the plug-in: each statement as written, and
// with every column that could be handed over wrapped in '+', which keeps it from the plug-in; each
// `A OR B` beside `A UNION B`.
TEST_F(GroupTablesTest, TheRowsDoNotDependOnThePlan) {
    open(vextest::demoGroup());
    Db db = connect();
    auto sorted = [&](const std::string& sql) {
        Rows rows = query(db.get(), sql);
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    // '@' marks a column that the plug-in may be handed.
    const char* statements[] = {
        "SELECT * FROM VEXGBPPL WHERE @ORIGINNODE = 'DSNA:XX'",
        "SELECT * FROM VEXGBPPL WHERE @ORIGINNODE = 'DSNB:RQLplex:DSGROUP' AND @IDNAME = 'DSNA'",
        "SELECT * FROM VEXGBPCL WHERE @ORIGINNODE = 'DSNA:RQLplex:DSGROUP' OR @IDNAME = 'DSNB'",
        "SELECT * FROM VEXGBPCL WHERE @IDNAME = 'DSNA' OR (@IDNAME = 'DSNB' AND SYSID = 'SYSE')",
        "SELECT * FROM VEXGBPCL WHERE @IDNAME = 'DSNB   '",
        "SELECT * FROM VEXGBPCL WHERE @IDNAME IN ('DSNA', 'DSNB')",
        "SELECT p.STRUCTN, c.SYSID FROM VEXGBPPL p JOIN VEXGBPCL c ON @c.IDNAME = p.IDNAME AND c.STRUCTN = "
        "p.STRUCTN WHERE @p.IDNAME = 'DSNB'",
        "SELECT count(*) FROM VEXGBPPL p, VEXGBPCL c WHERE @p.IDNAME = 'DSNA' AND @c.IDNAME = 'DSNB'",
        "SELECT * FROM VEXGBPCL WHERE @IDNAME = 'DSNA' AND @ORIGINNODE = 'DSNA:RQLplex:DSGROUP'",
    };
    for (const char* statement : statements) {
        std::string written = statement;
        std::string wrapped = statement;
        std::erase(written, '@');
        std::replace(wrapped.begin(), wrapped.end(), '@', '+');
        EXPECT_EQ(sorted(written), sorted(wrapped)) << written;
    }
    const struct {
        const char* table;
        const char* a;
        const char* b;
        std::size_t rows;
    } ors[] = {
        {"VEXGBPCL", "ORIGINNODE = 'DSNA:RQLplex:DSGROUP'", "IDNAME = 'DSNB'", 13},
        {"VEXGBPPL", "ORIGINNODE = 'DSNA:RQLplex:DSGROUP'", "IDNAME = 'DSNB'", 6},
        {"VEXGBPCL", "IDNAME = 'DSNA'", "IDNAME = 'DSNB' AND SYSID = 'SYSE'", 11},
        {"VEXGBPCL", "IDNAME = 'DSNA' AND SYSID = 'SYSA'", "IDNAME = 'DSNB' AND SYSID = 'SYSE'", 5},
        {"VEXGBPPL", "IDNAME = 'DSNB'", "STRUCTN = 'DSNB_GBP0'", 2},
    };
    for (const auto& c : ors) {
        std::string from = std::string("SELECT * FROM ") + c.table + " WHERE ";
        Rows both = sorted(from + c.a + " OR " + c.b);
        EXPECT_EQ(both, sorted(from + c.a + " UNION " + from + c.b)) << c.a << " OR " << c.b;
        EXPECT_EQ(both.size(), c.rows) << c.a << " OR " << c.b;
    }
}

// Temporary tables MP and MC with the columns, types and collation of VEXGBPPL and VEXGBPCL, holding
// their rows, on a connection without automatic indexes, as the host's connections are (SQLite 3.40
// finds no row through one on an RTRIM column searched without its blanks).
void materialize(sqlite3* db) {
    std::string sql = "PRAGMA automatic_index = OFF;";
    for (const auto* layout : {&vexhost::poolTableLayout(), &vexhost::connectionTableLayout()}) {
        const char* copy = layout == &vexhost::poolTableLayout() ? "MP" : "MC";
        sql += std::string("CREATE TEMP TABLE ") + copy + " (";
        for (std::size_t i = 0; i < layout->columns.size(); ++i) {
            const vexhost::RowColumn& column = layout->columns[i];
            sql += (i == 0 ? "" : ", ") + std::string(column.name);
            sql += column.kind == vexhost::RowColumn::Kind::kChar
                       ? " CHAR(" + std::to_string(column.width) + ") COLLATE RTRIM"
                       : std::string(" INTEGER");
        }
        sql += std::string("); INSERT INTO ") + copy + " SELECT * FROM " + layout->table + ";";
    }
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
}

// SQLite 3.40 tests a joined column's comparison with a constant on the other side of the join under
// that side's collation, and drops the test as written, when the other side's loop comes first (as
// it does with the plug-in tables, whose costs are alike).  Each join, written either way round and
// with each kind of join, and each comparison of the second side's column under each collation, gives
// the rows it gives over materialized copies, and the rows that the collations mean.
TEST_F(GroupTablesTest, JoinsGiveTheRowsOfTheirCollationsWhateverThePlan) {
    open(vextest::demoGroup());
    Db db = connect();
    materialize(db.get());
    auto sorted = [&](const std::string& sql) {
        Rows rows = query(db.get(), sql);
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    // The case of the issue: SYSH is no system of the group, under any collation.
    EXPECT_EQ(query(db.get(),
                    "SELECT count(*) FROM VEXGBPCL c2 JOIN VEXGBPCL c3 ON c2.SYSID = c3.SYSID WHERE "
                    "c3.SYSID COLLATE NOCASE = 'SYSH'"),
              (Rows{{"0"}}));
    // SYSA's three connections, each joined with the three: the blanks count under NOCASE, case does
    // not.
    EXPECT_EQ(query(db.get(),
                    "SELECT count(*) FROM VEXGBPCL c2 JOIN VEXGBPCL c3 ON c2.SYSID = c3.SYSID WHERE "
                    "c3.SYSID COLLATE NOCASE = 'SYSA'"),
              (Rows{{"0"}}));
    EXPECT_EQ(query(db.get(),
                    "SELECT count(*) FROM VEXGBPCL c2 JOIN VEXGBPCL c3 ON c2.SYSID = c3.SYSID WHERE "
                    "c3.SYSID COLLATE NOCASE = 'sysa    '"),
              (Rows{{"9"}}));
    struct Pair {
        const char* first;
        const char* second;
        const char* column;
        std::vector<const char*> values;
    };
    const Pair pairs[] = {
        {"C", "C", "SYSID", {"'SYSA'", "'SYSA    '", "'sysa    '", "'SYSH'"}},
        {"C", "C", "IDNAME", {"'DSNB'", "'DSNB    '", "'dsnb    '", "'DSNA    X'"}},
        {"P", "C", "STRUCTN", {"'DSNA_GBP1'", "'DSNA_GBP1       '", "'dsna_gbp1       '"}},
        {"C", "P", "IDNAME", {"'DSNB'", "'dsnb    '"}},
    };
    const char* const joins[] = {" JOIN ", " CROSS JOIN ", " LEFT JOIN "};
    const char* const collations[] = {"NOCASE", "BINARY", "RTRIM"};
    int compared = 0;
    for (const Pair& pair : pairs) {
        for (bool forward : {true, false}) {
            for (const char* join : joins) {
                for (const char* collation : collations) {
                    for (const char* value : pair.values) {
                        std::string a = std::string("a.") + pair.column;
                        std::string b = std::string("b.") + pair.column;
                        std::string on = forward ? a + " = " + b : b + " = " + a;
                        const std::string c = std::string(" COLLATE ") + collation;
                        for (const std::string& test :
                             {b + c + " = " + value, b + " = " + value + c, b + c + " IN (" + value + ", 'X')"}) {
                            std::string shape = std::string("SELECT a.rowid IS NULL, b.") + pair.column + " FROM @" +
                                                pair.first + " a" + join + "@" + pair.second + " b ON " + on +
                                                " WHERE " + test;
                            std::string overTables = shape;
                            std::string overCopies = shape;
                            for (auto* sql : {&overTables, &overCopies}) {
                                for (std::size_t at; (at = sql->find('@')) != std::string::npos;) {
                                    bool pool = (*sql)[at + 1] == 'P';
                                    sql->replace(
                                        at, 2,
                                        sql == &overTables ? (pool ? "VEXGBPPL" : "VEXGBPCL") : (pool ? "MP" : "MC"));
                                }
                            }
                            EXPECT_EQ(sorted(overTables), sorted(overCopies)) << overTables;
                            ++compared;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(compared, 2 * 3 * 3 * 3 * (4 + 4 + 3 + 2));
}

// A group database written by another program may hold a member row without an IDNAME: it reads as
// blanks and merges with the other members' rows of its key.  An IDNAME equality then gives the rows
// it gives when it is kept from the plug-in ('+'), whatever its value.
TEST_F(GroupTablesTest, ANullIdnameGivesTheSameRowsWhateverThePlan) {
    // RQLA3 is the first member of DSNA that a request asks: its row heads the merge of its key.
    std::string rows = vextools::readFile(VEX_SOURCE_DIR "/data/demo_group.sql").value_or("");
    for (const char* table : {"VEX_LGB_POOL", "VEX_LGBP_CONN"}) {
        std::size_t row = rows.find(std::string("INSERT INTO ") + table + " (");
        while (row != std::string::npos && rows.find("VALUES ('RQLA3:SYSC:RQL'", row) > rows.find('\n', row))
            row = rows.find(std::string("INSERT INTO ") + table + " (", row + 1);
        ASSERT_NE(row, std::string::npos) << table;
        std::size_t idname = rows.rfind("'DSNA');", rows.find('\n', row));
        ASSERT_TRUE(idname != std::string::npos && idname > row) << table;
        rows.replace(idname, 8, "NULL);");
    }
    vextest::GroupScript group;
    group.statements(rows);
    open(group);
    Db db = connect(true);
    auto sorted = [&](const std::string& sql) {
        Rows all = query(db.get(), sql);
        std::sort(all.begin(), all.end());
        return all;
    };
    for (const char* table : {"VEXGBPPL", "VEXGBPCL"}) {
        for (const char* value : {"''", "'   '", "'DSNA'", "'DSNA    '", "'DSNB'"}) {
            std::string from = std::string("SELECT * FROM ") + table + " WHERE ";
            EXPECT_EQ(sorted(from + "IDNAME = " + value), sorted(from + "+IDNAME = " + value)) << table << " " << value;
        }
        // The row of the key that RQLA3's NULL heads.
        EXPECT_EQ(query(db.get(), std::string("SELECT count(*) FROM ") + table + " WHERE +IDNAME = ''"), (Rows{{"1"}}))
            << table;
    }
}

// Whether the database holds a NULL IDNAME is read when a plan would first hand one.  A read that fails
// (here interrupted) is no answer: nothing is handed, and the next plan reads again.
TEST_F(GroupTablesTest, AnIdnameIsHandedOnlyOnceTheDatabaseIsKnownToHoldNoNullOne) {
    open(vextest::demoGroup());
    Db db = connect(true);
    const std::string sql = "SELECT count(*) FROM VEXGBPCL WHERE IDNAME = 'DSNB'";
    EXPECT_EQ(query(db.get(), "SELECT count(*) FROM VEXGBPCL"), (Rows{{"13"}}));  // the schema read
    sqlite3_progress_handler(
        db.get(), 1, [](void*) { return 1; }, nullptr);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db.get());
    sqlite3_progress_handler(db.get(), 0, nullptr, nullptr);
    summaries_.clear();
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW) << sqlite3_errmsg(db.get());
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 4);
    sqlite3_finalize(stmt);
    std::vector<vexvtab::RequestSummary> requests = summaries();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].filters, std::vector<std::string>{});
    summaries_.clear();
    EXPECT_EQ(query(db.get(), sql), (Rows{{"4"}}));
    requests = summaries();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].filters, std::vector<std::string>{"IDNAME=DSNB"});
}

// VEXMEMBERS read on its own: one request per table, a row per member node and table.
TEST_F(GroupTablesTest, TheMemberTableShowsEachMemberOfEachTable) {
    open(vextest::demoGroup());
    Db db = connect(true);
    Rows rows = query(db.get(),
                      "SELECT TABLENAME, NODE, ORIGINNODE, ONLINE, ASKED, STATUS, ROWS, ERROR, MILLISECONDS >= 0 "
                      "FROM VEXMEMBERS ORDER BY TABLENAME DESC, NODE");
    EXPECT_EQ(summaries().size(), 2u);
    const char* members[][2] = {{"RQLA1:SYSA:RQL", "Y"}, {"RQLA2:SYSB:RQL", "Y"}, {"RQLA3:SYSC:RQL", "Y"},
                                {"RQLA4:SYSD:RQL", "N"}, {"RQLB1:SYSE:RQL", "Y"}, {"RQLB2:SYSF:RQL", "Y"}};
    ASSERT_EQ(rows.size(), 12u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto* member = members[i % 6];
        bool asked = member[1][0] == 'Y';
        std::string origin = "MZRQL:" + std::string(member[0]).substr(0, 10);
        origin[11] = ':';
        EXPECT_EQ(rows[i], (std::vector<std::string>{i < 6 ? "VEXGBPPL" : "VEXGBPCL", member[0], origin, member[1],
                                                     member[1], asked ? "0" : "NULL", rows[i][6], "NULL", "1"}))
            << i;
        EXPECT_EQ(rows[i][6] != "0", asked) << i;
    }
    // The rows fetched from the members, each counted once.
    EXPECT_EQ(query(db.get(), "SELECT sum(ROWS) FROM VEXMEMBERS WHERE TABLENAME = 'VEXGBPCL'"),
              query(db.get(),
                    "SELECT count(*) FROM VEX_LGBP_CONN WHERE AT_NODE IN ('RQLA1:SYSA:RQL', 'RQLA2:SYSB:RQL', "
                    "'RQLA3:SYSC:RQL', 'RQLB1:SYSE:RQL', 'RQLB2:SYSF:RQL') AND substr(ORIGINNODE, 7, 5) = "
                    "substr(AT_NODE, 1, 5)"));
}

// Read beside a scan of the same statement, VEXMEMBERS shows that scan's request rather than a new one,
// and a later scan reads the request it made.
TEST_F(GroupTablesTest, TheMemberTableShowsTheStatementsOwnRequests) {
    open(vextest::demoGroup());
    Db db = connect(true);
    EXPECT_EQ(query(db.get(),
                    "SELECT (SELECT count(*) FROM VEXGBPPL WHERE IDNAME = 'DSNB'), (SELECT sum(ROWS) FROM VEXMEMBERS "
                    "WHERE TABLENAME = 'VEXGBPPL'), (SELECT count(*) FROM VEXGBPCL)"),
              (Rows{{"2", "4", "13"}}));
    std::vector<vexvtab::RequestSummary> requests = summaries();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].filters, (std::vector<std::string>{"IDNAME=DSNB"}));
    EXPECT_EQ(requests[1].table, "VEXGBPCL");
}

// A statement run again reads the node list again: a member taken offline and a member added show in
// its next run, and the connection still closes cleanly after it.
TEST_F(GroupTablesTest, TheMemberTableReadsTheNodeListOnEachRun) {
    open(vextest::demoGroup());
    Db db = connect(true);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(),
                                 "SELECT NODE, ONLINE, ASKED FROM VEXMEMBERS WHERE TABLENAME = 'VEXGBPPL' "
                                 "AND NODE LIKE 'RQLB%' ORDER BY NODE",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    auto run = [&] {
        Rows rows;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            auto& row = rows.emplace_back();
            for (int i = 0; i < 3; ++i) row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
        }
        EXPECT_EQ(sqlite3_reset(stmt), SQLITE_OK) << sqlite3_errmsg(db.get());
        return rows;
    };
    EXPECT_EQ(run(), (Rows{{"RQLB1:SYSE:RQL", "Y", "Y"}, {"RQLB2:SYSF:RQL", "Y", "Y"}}));
    ASSERT_EQ(sqlite3_exec(db.get(),
                           "UPDATE W9SRV_INODESTS SET W9ONLINE = 'N' WHERE THRUNODE = 'RQLB2:SYSF:RQL'; "
                           "INSERT INTO W9SRV_INODESTS (THRUNODE, ORIGINNODE, NODETYPE, W9ONLINE) "
                           "VALUES ('RQLB3:SYSG:RQL', 'MZRQL:RQLB3:SYSG', 'V', 'N')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db.get());
    // The plug-in reads its own node list, which is the server's: it still asks RQLB2.
    EXPECT_EQ(run(), (Rows{{"RQLB1:SYSE:RQL", "Y", "Y"}, {"RQLB2:SYSF:RQL", "N", "Y"}, {"RQLB3:SYSG:RQL", "N", "N"}}));
    sqlite3_finalize(stmt);
    EXPECT_EQ(sqlite3_close(db.release()), SQLITE_OK);
}

// Every member that fails is named, in the scan's error and in VEXMEMBERS, which shows the failure
// without failing itself; the request's summary says that it failed.
TEST_F(GroupTablesTest, EveryFailedMemberIsNamed) {
    vextest::GroupScript group;
    group.statements(vextools::readFile(VEX_SOURCE_DIR "/data/demo_group.sql").value_or(""))
        .node("RQLA5:SYSG:RQL", "MZRQL:RQLA5:SYSG", "V", "Y", false)
        .node("RQLA6:SYSH:RQL", "MZRQL:RQLA6:SYSH", "V", "Y", false);
    open(group);
    Db db = connect(true);
    std::string error;
    query(db.get(), "SELECT * FROM VEXGBPCL", &error);
    EXPECT_EQ(error,
              "VEXGBPCL: member RQLA6:SYSH:RQL failed: unknown node 'RQLA6:SYSH:RQL' (status 12); member "
              "RQLA5:SYSG:RQL failed: unknown node 'RQLA5:SYSG:RQL' (status 12)");
    summaries_.clear();
    Rows failed =
        query(db.get(), "SELECT TABLENAME, NODE, STATUS, ERROR FROM VEXMEMBERS WHERE STATUS <> 0 ORDER BY 1, 2");
    EXPECT_EQ(failed, (Rows{{"VEXGBPCL", "RQLA5:SYSG:RQL", "12", "unknown node 'RQLA5:SYSG:RQL'"},
                            {"VEXGBPCL", "RQLA6:SYSH:RQL", "12", "unknown node 'RQLA6:SYSH:RQL'"},
                            {"VEXGBPPL", "RQLA5:SYSG:RQL", "12", "unknown node 'RQLA5:SYSG:RQL'"},
                            {"VEXGBPPL", "RQLA6:SYSH:RQL", "12", "unknown node 'RQLA6:SYSH:RQL'"}}));
    std::vector<vexvtab::RequestSummary> requests = summaries();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests)
        EXPECT_NE(request.failure.find("member RQLA6:SYSH:RQL failed"), std::string::npos);
}

// The rows a statement keeps for its scans are bounded: one scan past the bound streams, with nothing
// kept; a statement that would read them again fails with one message.
TEST_F(GroupTablesTest, KeptRowsAreBounded) {
    open(vextest::demoGroup(), VEX_STATUS_PLUGIN_DIR, 64 * 1024);
    using SetStatuses = void (*)(int32_t, int, int32_t, int32_t);
    auto set = reinterpret_cast<SetStatuses>(symbolOf(*tables_->tables()[0].plugin, "vextest_statuses"));
    ASSERT_NE(set, nullptr);
    set(0, 1'000, 62, 0);
    Db db = connect();
    EXPECT_EQ(query(db.get(), "SELECT count(*), count(DISTINCT ORIGINNODE) FROM VEXGBPPL"), (Rows{{"1000", "1000"}}));
    ASSERT_EQ(summaries().size(), 1u);
    // Read twice, one after the other: the second read has a request of its own.
    EXPECT_EQ(query(db.get(), "SELECT (SELECT count(*) FROM VEXGBPPL), (SELECT count(*) FROM VEXGBPPL)"),
              (Rows{{"1000", "1000"}}));
    EXPECT_EQ(summaries().size(), 3u);
    std::string error;
    query(db.get(), "SELECT count(*) FROM VEXGBPPL a JOIN VEXGBPPL b ON a.rowid = b.rowid", &error);
    EXPECT_EQ(error, "VEXGBPPL: the rows that this statement reads again need more than 64 KiB");
    // The same statement on a server that allows more.
    db.reset();
    open(vextest::demoGroup(), VEX_STATUS_PLUGIN_DIR, std::size_t{256} * 1024 * 1024);
    set = reinterpret_cast<SetStatuses>(symbolOf(*tables_->tables()[0].plugin, "vextest_statuses"));
    ASSERT_NE(set, nullptr);
    set(0, 1'000, 62, 0);
    db = connect();
    EXPECT_EQ(query(db.get(), "SELECT count(*) FROM VEXGBPPL a JOIN VEXGBPPL b ON a.rowid = b.rowid"),
              (Rows{{"1000"}}));
}

// A statement whose plan is one scan of one group table keeps no rows for another scan; any other
// keeps them as before, and the next statement after one that kept none keeps them again: its
// self-join still reads one request.
TEST_F(GroupTablesTest, OnlyAStatementScanningOneTableOnceKeepsNoRows) {
    open(vextest::demoGroup());
    Db db = connect(true);
    const struct {
        const char* sql;
        bool once;
    } cases[] = {
        {"SELECT * FROM VEXGBPPL", true},
        {"SELECT count(*) FROM VEXGBPCL WHERE IDNAME = 'DSNB'", true},
        {"SELECT IDNAME, count(*) FROM VEXGBPPL GROUP BY IDNAME ORDER BY 2 DESC", true},
        {"SELECT DISTINCT IDNAME FROM VEXGBPPL ORDER BY 1", true},
        {"SELECT * FROM VEXGBPCL c JOIN VEXGBPPL p USING (IDNAME, STRUCTN)", false},
        {"SELECT count(*) FROM VEXGBPPL a JOIN VEXGBPPL b ON a.rowid = b.rowid", false},
        {"SELECT (SELECT count(*) FROM VEXGBPPL), (SELECT count(*) FROM VEXGBPPL)", false},
        {"SELECT * FROM VEXGBPPL WHERE IDNAME IN (SELECT IDNAME FROM VEXGBPCL)", false},
        {"SELECT IDNAME FROM VEXGBPPL UNION ALL SELECT IDNAME FROM VEXGBPPL", false},
        {"SELECT * FROM VEXGBPPL WHERE IDNAME = 'DSNA' OR STRUCTN = 'DSNB_GBP0'", true},
        {"WITH p AS MATERIALIZED (SELECT * FROM VEXGBPPL) SELECT * FROM p", false},
        {"SELECT * FROM VEX_LGB_POOL", false},
        {"SELECT 1", false},
    };
    for (const auto& c : cases) {
        sqlite3_stmt* raw = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db.get(), c.sql, -1, &raw, nullptr), SQLITE_OK) << c.sql;
        EXPECT_EQ(vexvtab::keepNoRowsForOneScan(db.get(), raw), c.once) << c.sql;
        sqlite3_finalize(raw);
    }
    // Marked, run, and then the self-join: one request each, and the same rows as unmarked.
    const Rows expected = query(db.get(), "SELECT count(*), count(DISTINCT STRUCTN) FROM VEXGBPPL");
    summaries_.clear();
    sqlite3_stmt* raw = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT count(*), count(DISTINCT STRUCTN) FROM VEXGBPPL", -1, &raw, nullptr),
              SQLITE_OK);
    ASSERT_TRUE(vexvtab::keepNoRowsForOneScan(db.get(), raw));
    ASSERT_EQ(sqlite3_step(raw), SQLITE_ROW);
    EXPECT_EQ((Rows{{reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)),
                     reinterpret_cast<const char*>(sqlite3_column_text(raw, 1))}}),
              expected);
    sqlite3_finalize(raw);
    EXPECT_EQ(summaries().size(), 1u);
    EXPECT_EQ(query(db.get(), "SELECT count(*) FROM VEXGBPPL a JOIN VEXGBPPL b ON a.rowid = b.rowid"),
              (Rows{{expected[0][0]}}));
    EXPECT_EQ(summaries().size(), 2u) << "the self-join after it reads one request";
}

}  // namespace
