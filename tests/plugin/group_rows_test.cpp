// What the host receives of the group rows of both loaded plug-ins where the fixtures of the table
// tests hide it: an ORIGINNODE filter value that fills the whole column, a member origin name longer
// than the group's origin node name, TIMESTAMP values that differ late or in bytes of 0x80 and up, one
// member of two answering with the wrong number of columns, and node-status rows short of a column.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/dataserver/data_server_faults.h"
#include "host/dataserver/data_server_testing.h"
#include "support/loaded_tables.h"
#include "support/row_fields.h"
#include "support/trace_capture.h"

namespace {

using vexhost::QueryFilter;
using vexhost::QueryResult;
using vextest::equalityFilter;
using vextest::kBothTables;
using vextest::padded;
using vextest::rowField;
using vextest::TableTraits;

class GroupRowsTest : public vextest::LoadedTablesTest {};

// The rows' ORIGINNODE is the filter value over its whole 32 characters, or the group name and
// ":RQLplex:DSGROUP" with blanks where a longer member origin stood.
TEST_F(GroupRowsTest, OriginNodeCoversTheWholeColumn) {
    const std::string filter32 = "DSNA:RQLplex:DSGROUP:AND:MORE:XY";
    const std::string origin32 = "MZRQL:RQLA1:SYSA:AND:A:LONG:TAIL";
    ASSERT_EQ(filter32.size(), 32u);
    ASSERT_EQ(origin32.size(), 32u);
    struct Case {
        const char* title;
        std::string memberOrigin;
        std::string idname;  // "": the rows of idnameWithNul
        std::vector<QueryFilter> filters;
        std::string expected;
    };
    // The member rows with the IDNAME "DSNA", a NUL and "B", which no script literal gives: loaded with
    // the schema, where any statement may run.
    vextest::GroupScript rowsWithNul;
    vextest::memberRows(rowsWithNul, "RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA", "DSNA", "1261222140000000");
    const std::string idnameWithNul = rowsWithNul.rows() +
                                      "UPDATE VEX_LGB_POOL SET IDNAME = CAST(X'44534E410042' AS TEXT);\n"
                                      "UPDATE VEX_LGBP_CONN SET IDNAME = CAST(X'44534E410042' AS TEXT);";
    const std::vector<Case> cases = {
        {"filter of 32 characters", "MZRQL:RQLA1:SYSA", "DSNA", {equalityFilter("ORIGINNODE", filter32)}, filter32},
        {"filter longer than the column",
         "MZRQL:RQLA1:SYSA",
         "DSNA",
         {equalityFilter("ORIGINNODE", filter32 + "12345678")},
         filter32},
        {"group name over a longer member origin", "MZRQL:RQLA1:SYSA:TAIL:OF:NAME", "DSNA", {}, "DSNA:RQLplex:DSGROUP"},
        {"eight-character group name over a 32-character origin", origin32, "ABCDEFGH", {}, "ABCDEFGH:RQLplex:DSGROUP"},
        {"group name ended by a NUL", "MZRQL:RQLA1:SYSA", "", {}, "DSNA:RQLplex:DSGROUP"},
    };
    for (const Case& c : cases) {
        vextest::GroupScript group;
        group.node("RQLA1:SYSA:RQL", c.memberOrigin);
        if (c.idname.empty())
            group.schemaStatements(idnameWithNul);
        else
            vextest::memberRows(group, "RQLA1:SYSA:RQL", c.memberOrigin, c.idname, "1261222140000000");
        server_ = group.open();
        for (const TableTraits& table : kBothTables) {
            SCOPED_TRACE(std::string(c.title) + ", " + table.unit);
            QueryResult result = query(table, c.filters);
            EXPECT_EQ(result.processStatuses, (std::vector<int32_t>{0, 62}));
            ASSERT_EQ(result.rows.size(), 1u);
            EXPECT_EQ(rowField(result.rows[0], table.originOffset, 32), padded(c.expected, 32));
        }
        server_.reset();
    }
}

// Two members report the same key: the row put carries the smaller TIMESTAMP, compared as 16
// unsigned bytes, whichever member is asked first.
TEST_F(GroupRowsTest, SmallerTimestampByAllSixteenUnsignedBytes) {
    struct Case {
        const char* title;
        std::string smaller;
        std::string greater;
    };
    const std::vector<Case> cases = {
        {"last byte", "1261222140000001", "1261222140000009"},
        {"eleventh byte", "1261222140100000", "1261222140900000"},
        {"a byte of 0x80 and up against a digit", "1261222140000000",
         "126122214\xE9"
         "000000"},
        {"0x80 against 0x7F",
         "12612221400000\x7F"
         "0",
         "12612221400000\x80"
         "0"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.smaller.size(), 16u) << c.title;
        ASSERT_EQ(c.greater.size(), 16u) << c.title;
        for (bool smallerFirst : {true, false}) {
            vextest::GroupScript group;
            group.node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA").node("RQLA2:SYSB:RQL", "MZRQL:RQLA2:SYSB");
            vextest::memberRows(group, "RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA", "DSNA",
                                smallerFirst ? c.smaller : c.greater);
            vextest::memberRows(group, "RQLA2:SYSB:RQL", "MZRQL:RQLA2:SYSB", "DSNA",
                                smallerFirst ? c.greater : c.smaller);
            server_ = group.open();
            for (const TableTraits& table : kBothTables) {
                SCOPED_TRACE(std::string(c.title) + (smallerFirst ? ", smaller first, " : ", greater first, ") +
                             table.unit);
                QueryResult result = query(table);
                EXPECT_EQ(memberStatements(table).size(), 2u);
                ASSERT_EQ(result.rows.size(), 1u);
                EXPECT_EQ(rowField(result.rows[0], table.timestampOffset, 16), c.smaller);
            }
            server_.reset();
        }
    }
}

// One member of two answers with a column too few or too many: the collection fails, so the host gets
// none of the rows, not even the other member's, and the count is traced once per row of that member.
TEST_F(GroupRowsTest, OneMemberWithTheWrongColumnCountFailsTheCollection) {
    vextest::GroupScript group;
    group.node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA").node("RQLA2:SYSB:RQL", "MZRQL:RQLA2:SYSB");
    vextest::memberRows(group, "RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA", "DSNA", "1261222140000000");
    vextest::memberRows(group, "RQLA2:SYSB:RQL", "MZRQL:RQLA2:SYSB", "DSNA", "1261222140000000");
    server_ = group.open();
    struct Columns {
        const TableTraits& table;
        int count;
    };
    const Columns tables[] = {{vextest::kPoolTraits, 17}, {vextest::kConnTraits, 11}};
    for (const Columns& t : tables) {
        logOf(*server_).clear();
        ASSERT_EQ(query(t.table).rows.size(), 1u) << t.table.unit << ": the clean request merges both members";
        std::string prefix;  // the statement to the second member asked, up to its AT clause
        for (const std::string& s : memberStatements(t.table))
            if (s.find(" AT('RQLA1:SYSA:RQL')") != std::string::npos) prefix = s.substr(0, s.find(" WHERE "));
        ASSERT_FALSE(prefix.empty()) << t.table.unit;
        for (int wrong : {t.count - 1, t.count + 1}) {
            SCOPED_TRACE(std::string(t.table.unit) + " " + std::to_string(wrong));
            faultsOf(*server_).clear();
            faultsOf(*server_).overrideColumnCount(wrong, prefix);
            vextest::TraceCapture capture((std::string(t.table.unit) + "=ERROR").c_str());
            QueryResult result = query(t.table);
            EXPECT_EQ(result.processStatuses, std::vector<int32_t>{62});
            EXPECT_TRUE(result.rows.empty());
            EXPECT_EQ(capture.messages(t.table.collectName),
                      std::vector<std::string>{"Count of colums (" + std::to_string(t.count) +
                                               ") are not equal to SQLDA columns (" + std::to_string(wrong) + ")"});
        }
        faultsOf(*server_).clear();
    }
}

// Node-status rows of one column name no node: each is traced and left out, so the node list is empty
// and no member is asked.
TEST_F(GroupRowsTest, NodeStatusRowsWithoutTheirTwoColumnsGiveNoNodes) {
    vextest::GroupScript group;
    group.node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA").node("RQLA2:SYSB:RQL", "MZRQL:RQLA2:SYSB");
    vextest::memberRows(group, "RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA", "DSNA", "1261222140000000");
    server_ = group.open();
    faultsOf(*server_).overrideColumnCount(1, "SELECT THRUNODE, ORIGINNODE FROM W9SRV.INODESTS");
    for (const TableTraits& table : kBothTables) {
        SCOPED_TRACE(table.unit);
        logOf(*server_).clear();
        vextest::TraceCapture capture("*=ERROR");
        QueryResult result = query(table);
        EXPECT_EQ(result.processStatuses, std::vector<int32_t>{62});
        EXPECT_TRUE(memberStatements(table).empty());
        EXPECT_EQ(capture.messages("buildNodeList"), (std::vector<std::string>{
                                                         "Node status row without its 2 columns\n",
                                                         "Node status row without its 2 columns\n",
                                                     }));
        EXPECT_EQ(capture.messages(table.processName), std::vector<std::string>{"buildNodeList returned no data\n"});
    }
}

}  // namespace
