// Whole requests through the loaded plug-ins, as the data server runs them, on the demonstration
// group of data/demo_group.sql: the rows the host receives, in order, with their merged columns; and
// the same requests from several host threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gbpconn/conn_row.h"
#include "gbpool/pool_row.h"
#include "host/dataserver/data_server.h"
#include "host/dataserver/data_server_faults.h"
#include "host/dataserver/data_server_testing.h"
#include "host/dataserver/host_request.h"
#include "host/dataserver/plugin_loader.h"
#include "host/rastrc/rastrc.h"
#include "support/group_fixture.h"
#include "support/row_fields.h"
#include "support/trace_capture.h"

namespace {

using vexhost::HostRequest;
using vexhost::Plugin;
using vexhost::QueryFilter;
using vexhost::QueryResult;
using vextest::field;
using vextest::padded;

template <typename Row>
Row rowOf(const std::string& bytes) {
    Row row{};
    EXPECT_EQ(bytes.size(), sizeof(Row));
    std::memcpy(&row, bytes.data(), std::min(bytes.size(), sizeof(Row)));
    return row;
}

QueryFilter originFilter(const std::string& value) {
    QueryFilter f;
    f.column = "ORIGINNODE";
    f.value = value;
    return f;
}

class DemoQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = vextest::demoGroup().open();
        ASSERT_NE(server_, nullptr);
        pool_ = vextest::loadPlugin(vextest::builtPlugin("libvexgbppl.so"), "VEXGBPPL");
        conn_ = vextest::loadPlugin(vextest::builtPlugin("libvexgbpcl.so"), "VEXGBPCL");
        ASSERT_TRUE(pool_ && conn_);
    }
    void TearDown() override {
        if (server_) {
            EXPECT_EQ(liveHandles(*server_), 0);
        }
    }

    QueryResult run(const Plugin& plugin, const char* table, int rowSize, std::vector<QueryFilter> filters = {}) {
        HostRequest request(table, filters);
        return vexhost::runQuery(plugin, request, rowSize);
    }

    std::unique_ptr<vexhost::DataServer> server_;
    std::unique_ptr<Plugin> pool_;
    std::unique_ptr<Plugin> conn_;
};

// Every online member of type V is asked; the hub node, the node outside the group's naming and the
// offline member are not, so their structures (DSNA_GBP3, DSNA_GBP9) never appear.  Only cache
// structures come back, one per structure, with the columns of the member asked first (the node
// list is walked newest first: RQLB2, RQLB1, RQLA3, RQLA2, RQLA1) and the smallest TIMESTAMP.
TEST_F(DemoQueryTest, PoolTableMergesTheGroupsCacheStructures) {
    QueryResult result = run(*pool_, "VEXGBPPL", sizeof(vex::PoolRow));
    EXPECT_EQ(result.startStatus, 0);
    EXPECT_EQ(result.processStatuses, (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 62}));
    EXPECT_EQ(result.terminateStatus, 0);
    ASSERT_EQ(result.rows.size(), 6u);

    struct Expected {
        const char* structn;
        const char* dsgroup;
        const char* timestamp;
        int32_t rdCount;  // the first-asked member's value
    };
    // Keys first seen DSNB_GBP0, DSNB_GBP1, DSNA_GBP0, _GBP1, _GBP2, _GBP32K reach the host reversed.
    const Expected expected[] = {
        {"DSNA_GBP32K", "DSNA", "1261222145100000", 4215}, {"DSNA_GBP2", "DSNA", "1261222145200000", 3214},
        {"DSNA_GBP1", "DSNA", "1261222145300000", 2213},   {"DSNA_GBP0", "DSNA", "1261222145400000", 1212},
        {"DSNB_GBP1", "DSNB", "1261222150100000", 2122},   {"DSNB_GBP0", "DSNB", "1261222150200000", 1121},
    };
    for (std::size_t i = 0; i < result.rows.size(); ++i) {
        SCOPED_TRACE(i);
        auto row = rowOf<vex::PoolRow>(result.rows[i]);
        EXPECT_EQ(field(row.STRUCTN), padded(expected[i].structn, 16));
        EXPECT_EQ(field(row.DSGROUP), padded(expected[i].dsgroup, 8));
        EXPECT_EQ(field(row.TIMESTAMP), expected[i].timestamp);
        EXPECT_EQ(row.RD_COUNT, expected[i].rdCount);
        EXPECT_EQ(field(row.STRUCTT), "CACHE");
        EXPECT_EQ(field(row.ORIGINNODE), padded(std::string(expected[i].dsgroup) + ":RQLplex:DSGROUP", 32));
    }
}

// The group's origin node name as filter: the members are asked for that group only, and every row
// carries the filter value.
TEST_F(DemoQueryTest, PoolTableWithTheGroupsOriginNodeAsksForThatGroupOnly) {
    QueryResult result = run(*pool_, "VEXGBPPL", sizeof(vex::PoolRow), {originFilter("DSNB:RQLplex:DSGROUP")});
    ASSERT_EQ(result.rows.size(), 2u);
    for (const std::string& bytes : result.rows) {
        auto row = rowOf<vex::PoolRow>(bytes);
        EXPECT_EQ(field(row.DSGROUP), padded("DSNB", 8));
        EXPECT_EQ(field(row.ORIGINNODE), padded("DSNB:RQLplex:DSGROUP", 32));
    }
    for (const std::string& statement : logOf(*server_).statements()) {
        if (statement.find("VEX.LGB_POOL") != std::string::npos) {
            EXPECT_NE(statement.find(" AND IDNAME ='DSNB    ';"), std::string::npos) << statement;
        }
    }
}

// Connections are told apart by group, structure and system: thirteen of them, each once, with the
// smallest TIMESTAMP any member reported.  The connection statement has no IDNAME condition: with an
// ORIGINNODE filter the rows of the other group are left out, and those of the group renamed.
TEST_F(DemoQueryTest, ConnectionTableMergesByGroupStructureAndSystem) {
    QueryResult result = run(*conn_, "VEXGBPCL", sizeof(vex::ConnRow));
    EXPECT_EQ(result.startStatus, 0);
    EXPECT_EQ(result.terminateStatus, 0);
    ASSERT_EQ(result.rows.size(), 13u);
    EXPECT_EQ(result.processStatuses.size(), 14u);
    EXPECT_EQ(result.processStatuses.back(), 62);

    std::vector<std::string> keys;
    for (const std::string& bytes : result.rows) {
        auto row = rowOf<vex::ConnRow>(bytes);
        std::string key = field(row.DSGROUPN) + "/" + field(row.STRUCTN) + "/" + field(row.SYSID);
        for (const std::string& seen : keys) EXPECT_NE(seen, key) << "one row per connection";
        keys.push_back(key);
        if (key == padded("DSNA", 8) + "/" + padded("DSNA_GBP0", 16) + "/" + padded("SYSA", 8)) {
            // Reported by RQLA3 (...1456...), RQLA2 (...1454...) and RQLA1 (...1455...).
            EXPECT_EQ(field(row.TIMESTAMP), "1261222145400000");
            EXPECT_EQ(field(row.JOBNAME), "RQA1DBM1");
            EXPECT_EQ(field(row.RQLID), "RQA1");
        }
    }
    // The first connection seen (on RQLB2, asked first) reaches the host last.
    EXPECT_EQ(keys.back(), padded("DSNB", 8) + "/" + padded("DSNB_GBP0", 16) + "/" + padded("SYSE", 8));

    std::size_t groupRows = 0;
    for (const std::string& bytes : result.rows)
        groupRows += field(rowOf<vex::ConnRow>(bytes).IDNAME) == padded("DSNB", 8);
    QueryResult renamed = run(*conn_, "VEXGBPCL", sizeof(vex::ConnRow), {originFilter("DSNB:RQLplex:DSGROUP")});
    EXPECT_EQ(renamed.rows.size(), groupRows);
    EXPECT_LT(renamed.rows.size(), 13u);
    for (const std::string& bytes : renamed.rows) {
        auto row = rowOf<vex::ConnRow>(bytes);
        EXPECT_EQ(field(row.IDNAME), padded("DSNB", 8));
        EXPECT_EQ(field(row.DSGROUPN), padded("DSNB", 8));
        EXPECT_EQ(field(row.ORIGINNODE), padded("DSNB:RQLplex:DSGROUP", 32));
    }
}

// Requests of different host threads run at once on both tables, while another thread keeps changing
// the trace settings (so that the trace library rewrites the plug-ins' cached words under them): each
// request gets exactly the rows that it gets alone, and nothing is left behind.
TEST_F(DemoQueryTest, ConcurrentRequestsOnBothTablesGetTheirOwnRows) {
    const QueryResult poolAlone = run(*pool_, "VEXGBPPL", sizeof(vex::PoolRow));
    const QueryResult connAlone = run(*conn_, "VEXGBPCL", sizeof(vex::ConnRow));
    vextest::TraceCapture capture("*=ALL");
    std::atomic<bool> querying{true};
    std::thread settings([&] {
        const char* const kSettings[] = {"*=ALL", "*=ERROR;VEXGBPPL=FLOW", "VEXMSQL=DETAIL;VEXGBPCL=ALL", "*=NONE"};
        for (int i = 0; querying.load(); ++i) rastrc_configure(kSettings[i % 4]);
    });
    constexpr int kThreads = 6;
    constexpr int kRounds = 5;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const bool poolTable = t % 2 == 0;
            for (int round = 0; round < kRounds; ++round) {
                QueryResult r = poolTable ? run(*pool_, "VEXGBPPL", sizeof(vex::PoolRow))
                                          : run(*conn_, "VEXGBPCL", sizeof(vex::ConnRow));
                const QueryResult& alone = poolTable ? poolAlone : connAlone;
                if (r.rows != alone.rows || r.processStatuses != alone.processStatuses) ++mismatches[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    querying.store(false);
    settings.join();
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
    EXPECT_FALSE(capture.entries().empty()) << "the requests were traced while the settings changed";
}

}  // namespace
