// The connection table end to end through the SQLite host: what differs from the pool table (the
// statement, the column count, the three-part merge key) and the origin node rewrite it shares.
#include "gbpconn/conn_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/dataserver/data_server_faults.h"
#include "host/dataserver/data_server_testing.h"
#include "support/group_fixture.h"
#include "support/table_driver.h"
#include "support/trace_capture.h"
#include "util/heap.h"

namespace {

using vex::ConnRow;
using vexhost::HostRequest;
using vexhost::QueryFilter;
using vextest::field;
using vextest::padded;
using Driver = vextest::TableDriver<vex::ConnTable>;

constexpr char kSelect[] =
    "SELECT ORIGINNODE,TIMESTAMP,SYSID,CONSTAT,STRUCTN,DSGROUPN,DSGROUPE,CF_NAME,JOBNAME,RQLID,IDNAME  FROM "
    "VEX.LGBP_CONN";

vextest::ConnValues connRow(const std::string& structn, const std::string& sysid, const std::string& timestamp,
                            const std::string& dsgroupn = "DSNA") {
    vextest::ConnValues v;
    v.structn = structn;
    v.sysid = sysid;
    v.timestamp = timestamp;
    v.dsgroupn = dsgroupn;
    return v;
}

std::string rowBytes(const ConnRow& row) {
    return std::string(reinterpret_cast<const char*>(&row), sizeof row);
}

QueryFilter filter(const std::string& column, const std::string& value) {
    QueryFilter f;
    f.column = column;
    f.value = value;
    return f;
}

class ConnTableTest : public ::testing::Test {
protected:
    void SetUp() override { heapBaseline_ = vex::heapfault::outstanding(); }
    void TearDown() override {
        request_.reset();
        if (server_) {
            EXPECT_EQ(liveHandles(*server_), 0);
        }
        EXPECT_EQ(vex::heapfault::outstanding(), heapBaseline_);
    }
    Driver::Pass query(std::vector<QueryFilter> filters = {}) {
        request_ = std::make_unique<HostRequest>("VEX.GBPCONN", filters);
        EXPECT_EQ(Driver::start(*request_), 0);
        Driver::Pass result = Driver::pass(*request_);
        EXPECT_EQ(Driver::terminate(*request_), 0);
        return result;
    }
    std::vector<std::string> memberStatements() const {
        std::vector<std::string> out;
        for (const std::string& s : logOf(*server_).statements())
            if (s.rfind(kSelect, 0) == 0) out.push_back(s);
        return out;
    }

    std::unique_ptr<vexhost::DataServer> server_;
    std::unique_ptr<HostRequest> request_;
    long heapBaseline_ = 0;
};

TEST_F(ConnTableTest, StatementNeverCarriesAnIdnameCondition) {
    server_ = vextest::GroupScript().node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYS'A").open();
    const std::string expected = std::string(kSelect) + " AT('RQLA1:SYSA:RQL') WHERE ORIGINNODE ='MZRQL:RQLA1:SYS''A';";
    const std::vector<std::vector<QueryFilter>> filterSets = {
        {}, {filter("IDNAME", "DSNA")}, {filter("ORIGINNODE", "DSNA:RQLplex:DSGROUP")}};
    for (const auto& filters : filterSets) {
        logOf(*server_).clear();
        query(filters);
        EXPECT_EQ(memberStatements(), std::vector<std::string>{expected});
    }
}

// A THRUNODE of the full 32 characters is asked at its whole name: the member exists under that name
// only, and its rows arrive.
TEST_F(ConnTableTest, ThirtyTwoCharacterNodeIsAskedAtItsWholeName) {
    const std::string node = "RQLA1:SYSA:RQL:ABCDEFGHIJKLMNOPQ";
    ASSERT_EQ(node.size(), 32u);
    server_ = vextest::GroupScript()
                  .node(node, "MZRQL:RQLA1:SYSA")
                  .conn(node, connRow("DSNA_GBP0", "SYSA", "1261222140000000"))
                  .open();
    Driver::Pass result = query();
    EXPECT_EQ(memberStatements(), std::vector<std::string>{std::string(kSelect) + " AT('" + node +
                                                           "') WHERE ORIGINNODE ='MZRQL:RQLA1:SYSA';"});
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(field(result.rows[0].STRUCTN), padded("DSNA_GBP0", 16));
}

// Every pass of one request reads the index filters again: each pass leaves the other groups' rows
// out.
TEST_F(ConnTableTest, EveryPassOfOneRequestReadsTheFiltersAgain) {
    vextest::ConnValues dsnbRow = connRow("DSNB_GBP0", "SYSA", "1261222140000000", "DSNB");
    dsnbRow.idname = "DSNB";
    server_ = vextest::GroupScript()
                  .node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA")
                  .conn("RQLA1:SYSA:RQL", connRow("DSNA_GBP0", "SYSA", "1261222140000000"))
                  .conn("RQLA1:SYSA:RQL", dsnbRow)
                  .open();
    request_ = std::make_unique<HostRequest>("VEX.GBPCONN", std::vector<QueryFilter>{filter("IDNAME", "DSNB")});
    ASSERT_EQ(Driver::start(*request_), 0);
    for (int pass = 0; pass < 3; ++pass) {
        Driver::Pass result = Driver::pass(*request_);
        ASSERT_EQ(result.rows.size(), 1u) << "pass " << pass;
        EXPECT_EQ(field(result.rows[0].DSGROUPN), padded("DSNB", 8)) << "pass " << pass;
    }
    EXPECT_EQ(Driver::terminate(*request_), 0);
}

TEST_F(ConnTableTest, MergeKeyIsGroupStructureAndSystem) {
    vextest::ConnValues first = connRow("DSNA_GBP0", "SYSA", "1261222150000000");
    first.jobname = "FIRSTJOB";
    first.origin = "MZRQL:RQLA2:SYSB";  // each member reports the rows of its own origin node
    server_ = vextest::GroupScript()
                  .node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA")
                  .node("RQLA2:SYSB:RQL", "MZRQL:RQLA2:SYSB")
                  .conn("RQLA2:SYSB:RQL", first)                                             // asked first
                  .conn("RQLA1:SYSA:RQL", connRow("DSNA_GBP0", "SYSA", "1261222140000000"))  // same key
                  .conn("RQLA1:SYSA:RQL", connRow("DSNA_GBP0", "SYSB", "1261222140000000"))  // other SYSID
                  .conn("RQLA1:SYSA:RQL", connRow("DSNA_GBP0", "SYSA", "1261222140000000", "DSNB"))
                  .open();
    Driver::Pass result = query();
    ASSERT_EQ(result.rows.size(), 3u);
    // Newest key first: DSNB/SYSA, DSNA/SYSB, then the merged DSNA/SYSA row.
    EXPECT_EQ(field(result.rows[0].DSGROUPN), padded("DSNB", 8));
    EXPECT_EQ(field(result.rows[1].SYSID), padded("SYSB", 8));
    const ConnRow& merged = result.rows[2];
    EXPECT_EQ(field(merged.SYSID), padded("SYSA", 8));
    EXPECT_EQ(field(merged.JOBNAME), "FIRSTJOB");
    EXPECT_EQ(field(merged.TIMESTAMP), "1261222140000000");
    EXPECT_EQ(field(merged.ORIGINNODE), padded("DSNA:RQLplex:DSGROUP", 32));
    EXPECT_EQ(field(merged.RQLID), "RQA1");
    EXPECT_EQ(field(merged.CF_NAME), padded("CF01", 16));
}

TEST_F(ConnTableTest, OriginNodeFromFilterOrGroupName) {
    server_ = vextest::GroupScript()
                  .node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA")
                  .conn("RQLA1:SYSA:RQL", connRow("DSNA_GBP0", "SYSA", "1261222140000000"))
                  .open();
    EXPECT_EQ(field(query().rows.at(0).ORIGINNODE), padded("DSNA:RQLplex:DSGROUP", 32));
    EXPECT_EQ(field(query({filter("ORIGINNODE", "DSNA:GROUPX")}).rows.at(0).ORIGINNODE), padded("DSNA:GROUPX", 32));
}

// Members report the connections of every group they know, and the member statement has no IDNAME
// condition: with an IDNAME filter, given or derived from ORIGINNODE, only the filtered group's rows
// reach the host, exactly as they stand among the unfiltered rows (relabelled by an ORIGINNODE
// filter), and the members get the very statements of an unfiltered query.
TEST_F(ConnTableTest, IdnameFilterKeepsOnlyTheFilteredGroupsConnections) {
    server_ = vextest::demoGroup().open();
    const Driver::Pass all = query();
    const std::vector<std::string> unfilteredStatements = memberStatements();
    struct Case {
        std::vector<QueryFilter> filters;
        std::string group;
        std::string origin;  // the ORIGINNODE every row carries; empty: the group's own
    };
    const Case cases[] = {
        {{filter("IDNAME", "DSNB")}, "DSNB", ""},
        {{filter("IDNAME", "DSNA")}, "DSNA", ""},
        {{filter("ORIGINNODE", "DSNB:RQLplex:DSGROUP")}, "DSNB", "DSNB:RQLplex:DSGROUP"},
        {{filter("ORIGINNODE", "DSNA:ELSEWHERE")}, "DSNA", "DSNA:ELSEWHERE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filters[0].column + "=" + c.filters[0].value);
        std::vector<std::string> expected;
        for (ConnRow row : all.rows) {
            if (field(row.IDNAME) != padded(c.group, 8)) continue;
            if (!c.origin.empty()) std::memcpy(row.ORIGINNODE, padded(c.origin, 32).data(), 32);
            expected.push_back(rowBytes(row));
        }
        ASSERT_FALSE(expected.empty());
        ASSERT_LT(expected.size(), all.rows.size()) << "the database holds another group's connections";

        logOf(*server_).clear();
        vextest::TraceCapture capture("VEXGBPCL=DETAIL");
        const Driver::Pass filtered = query(c.filters);
        std::vector<std::string> got;
        for (const ConnRow& row : filtered.rows) got.push_back(rowBytes(row));
        EXPECT_EQ(got, expected);
        EXPECT_EQ(memberStatements(), unfilteredStatements);

        const std::string other = c.group == "DSNA" ? "DSNB" : "DSNA";
        const std::string skip =
            "Row of IDNAME " + padded(other, 8) + " skipped: the filter is IDNAME " + padded(c.group, 8) + "\n";
        int skips = 0;
        for (const std::string& m : capture.messages("collectGBPConndata")) {
            if (m.rfind("Row of IDNAME ", 0) != 0) continue;
            EXPECT_EQ(m, skip);
            ++skips;
        }
        EXPECT_GT(skips, 0);
    }
}

// Group names that fill all eight characters of IDNAME and differ only in the last: the filter, given
// or derived from an ORIGINNODE whose colon lies past the eighth character, tells them apart.
TEST_F(ConnTableTest, IdnameFilterComparesAllEightCharacters) {
    vextest::ConnValues first = connRow("GRP01_GBP0", "SYSA", "1261222140000000", "DSNGRP01");
    first.idname = "DSNGRP01";
    vextest::ConnValues second = connRow("GRP02_GBP0", "SYSA", "1261222140000000", "DSNGRP02");
    second.idname = "DSNGRP02";
    server_ = vextest::GroupScript()
                  .node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA")
                  .conn("RQLA1:SYSA:RQL", first)
                  .conn("RQLA1:SYSA:RQL", second)
                  .open();
    ASSERT_EQ(query().rows.size(), 2u) << "unfiltered, both groups' connections";
    struct Case {
        QueryFilter filter;
        std::string group;
        std::string origin;
    };
    const Case cases[] = {
        {filter("IDNAME", "DSNGRP01"), "DSNGRP01", "DSNGRP01:RQLplex:DSGROUP"},
        {filter("IDNAME", "DSNGRP02"), "DSNGRP02", "DSNGRP02:RQLplex:DSGROUP"},
        {filter("ORIGINNODE", "DSNGRP01:RQLplex:DSGROUP"), "DSNGRP01", "DSNGRP01:RQLplex:DSGROUP"},
        {filter("ORIGINNODE", "DSNGRP02:ELSEWHERE"), "DSNGRP02", "DSNGRP02:ELSEWHERE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter.column + "=" + c.filter.value);
        const Driver::Pass filtered = query({c.filter});
        ASSERT_EQ(filtered.rows.size(), 1u);
        EXPECT_EQ(field(filtered.rows[0].IDNAME), c.group);
        EXPECT_EQ(field(filtered.rows[0].DSGROUPN), c.group);
        EXPECT_EQ(field(filtered.rows[0].ORIGINNODE), padded(c.origin, 32));
    }
}

TEST_F(ConnTableTest, WrongColumnCountNamesEleven) {
    for (int count : {10, 12}) {
        server_.reset();
        server_ = vextest::GroupScript()
                      .node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA")
                      .conn("RQLA1:SYSA:RQL", connRow("DSNA_GBP0", "SYSA", "1261222140000000"))
                      .open();
        faultsOf(*server_).overrideColumnCount(count, kSelect);
        vextest::TraceCapture capture("VEXGBPCL=ERROR");
        Driver::Pass result = query();
        EXPECT_EQ(result.statuses, std::vector<int32_t>{62});
        EXPECT_EQ(capture.messages("collectGBPConndata"),
                  std::vector<std::string>{"Count of colums (11) are not equal to SQLDA columns (" +
                                           std::to_string(count) + ")"});
    }
}

}  // namespace
