// The SQL service of the emulated data server, driven through its handle interface exactly as a
// plug-in drives it: create path, access plan and request, open, fetch through the OutputSqlda, close
// and drop.  Covers the routing of AT clauses, the dialect's LIKE and fixed-width comparisons, string
// literals that hold quotes, the statements the host refuses, the bytes a fetch delivers, handle keys
// and fault injection.
#include "host/dataserver/data_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frame/host_call.h"
#include "frame/host_interface.h"
#include "host/common/ascii_text.h"
#include "host/dataserver/data_server_faults.h"
#include "host/dataserver/data_server_testing.h"
#include "host/dataserver/member_route.h"
#include "host/sqlservice/group_database.h"
#include "support/group_fixture.h"

namespace vexhost {
// Operations print by name in failure messages.
void PrintTo(Op op, std::ostream* os) {
    *os << opName(op);
}
}  // namespace vexhost

namespace {

using vexhost::DataServer;
using vexhost::Op;
using Row = std::vector<std::string>;

constexpr char kNodeA[] = "RQLA1:SYSA:RQL";
constexpr char kNodeB[] = "RQLA2:SYSB:RQL";
constexpr char kNodeC[] = "RQLA3:SYSC:RQL";    // a member node that reports no rows
constexpr char kHubOnly[] = "HUB01:SYSA:HUB";  // in the node-status table, but answers no AT clause
constexpr int kMaxRows = 1000;                 // a run that fetches more has lost its end

// `value` as a CHAR(width) column delivers it: blank-padded, or cut at `width`.
std::string chars(std::string value, std::size_t width) {
    value.resize(width, ' ');
    return value;
}

// `value` as an INTEGER column delivers it: 4 bytes, least significant first.
std::string le32(uint32_t value) {
    std::string bytes(4, '\0');
    for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFFu);
    return bytes;
}

// The first column of every row, without its padding.
std::vector<std::string> firstColumn(const std::vector<Row>& rows) {
    std::vector<std::string> values;
    for (const Row& row : rows)
        values.push_back(row.empty() ? std::string("<no column>")
                                     : std::string(vexhost::withoutTrailingBlanks(row[0])));
    return values;
}

std::string at(const std::string& node) {
    return "AT(" + vextest::quoteLiteral(node) + ")";
}

// The handles of one statement; each method is one host operation through the typed wrappers.
struct Session {
    HandleRef path{};
    HandleRef plan{};
    HandleRef request{};
    HandleRef output{};
    HandleRef* outputs = &output;
    void* input = nullptr;
    OutputSqlda* sqlda = nullptr;

    int32_t createPath() { return hostreq_ord1("SRVR01", hostbase_ord6(), &path); }
    int32_t createPlan(const std::string& sql) { return vex::hostCreatePlan(path, sql.c_str(), &plan); }
    int32_t createRequest() { return vex::hostCreateRequest(path, &request, 1, &plan, &outputs); }
    int32_t getInputSqlda() { return vex::hostGetInputSqlda(request, &input); }
    int32_t open() { return vex::hostOpenRequest(request, input); }
    int32_t getOutputSqlda() { return vex::hostGetOutputSqlda(output, &sqlda); }
    int32_t fetch() { return vex::hostFetch(output, sqlda); }
    int32_t close() { return vex::hostCloseRequest(request); }
    int32_t dropRequest() { return vex::hostDrop(request); }
    int32_t dropPlan() { return vex::hostDrop(plan); }
    int32_t dropPath() { return vex::hostDrop(path); }

    // The row last fetched: dataLength bytes at data, for every column the OutputSqlda reports.
    Row row() const {
        Row values;
        for (int i = 0; i < sqlda->columnCount; ++i) {
            const OutputSqldaColumn* column = sqldaColumn(sqlda, i);
            if (column->data == nullptr || column->dataLength < 0) {
                ADD_FAILURE() << "column " << i << " has data " << column->data << " and length " << column->dataLength;
                values.emplace_back();
                continue;
            }
            values.emplace_back(static_cast<const char*>(column->data), static_cast<std::size_t>(column->dataLength));
        }
        return values;
    }
};

// A step that answers `status` is recorded and called once more, after `repair` (when given).  With it a
// test sees whether a refused call left anything behind: the rerun must end exactly like a clean run.
struct Retry {
    int32_t status;
    std::function<void(Session&)> repair = {};
};

struct Outcome {
    int32_t status = 0;          // the status of the step that ended the run early, or 0
    std::optional<Op> failedAt;  // that step
    int liveAtFailure = -1;      // live handles right after it
    int columnCount = -1;        // what the OutputSqlda reports
    std::vector<Row> rows;
    int32_t endStatus = -1;      // the fetch status that ended the rows
    int32_t fetchAfterEnd = -1;  // one more fetch after that
    std::vector<Op> refused;     // steps that answered the retry status
};

// Runs one statement through every operation in the order a plug-in uses them.  A step that fails
// ends the run; what was built is closed and dropped, and no handle may be left afterwards.
Outcome runStatement(DataServer& server, const std::string& sql, const std::optional<Retry>& retry = std::nullopt) {
    SCOPED_TRACE(sql);
    Outcome out;
    Session s;
    auto call = [&](Op op, const std::function<int32_t()>& step) {
        int32_t status = step();
        if (retry && status == retry->status) {
            out.refused.push_back(op);
            if (retry->repair) retry->repair(s);
            status = step();
        }
        return status;
    };
    bool havePath = false;
    bool havePlan = false;
    bool haveRequest = false;
    bool opened = false;
    auto stopAt = [&](Op op, int32_t status) {
        out.status = status;
        out.failedAt = op;
        out.liveAtFailure = liveHandles(server);
    };
    [&] {
        int32_t status = call(Op::kCreatePath, [&] { return s.createPath(); });
        if (status != 0) return stopAt(Op::kCreatePath, status);
        havePath = true;
        if ((status = call(Op::kCreatePlan, [&] { return s.createPlan(sql); })) != 0)
            return stopAt(Op::kCreatePlan, status);
        havePlan = true;
        if ((status = call(Op::kCreateRequest, [&] { return s.createRequest(); })) != 0) {
            return stopAt(Op::kCreateRequest, status);
        }
        haveRequest = true;
        if ((status = call(Op::kGetInputSqlda, [&] { return s.getInputSqlda(); })) != 0) {
            return stopAt(Op::kGetInputSqlda, status);
        }
        if ((status = call(Op::kOpenRequest, [&] { return s.open(); })) != 0) return stopAt(Op::kOpenRequest, status);
        opened = true;
        if ((status = call(Op::kGetOutputSqlda, [&] { return s.getOutputSqlda(); })) != 0) {
            return stopAt(Op::kGetOutputSqlda, status);
        }
        out.columnCount = s.sqlda->columnCount;
        for (int n = 0; n <= kMaxRows; ++n) {
            status = call(Op::kFetch, [&] { return s.fetch(); });
            if (status != 0) break;
            out.rows.push_back(s.row());
        }
        out.endStatus = status;
        out.fetchAfterEnd = call(Op::kFetch, [&] { return s.fetch(); });
    }();
    if (opened) {
        EXPECT_EQ(call(Op::kCloseRequest, [&] { return s.close(); }), 0);
    }
    if (haveRequest) {
        EXPECT_EQ(call(Op::kDropRequest, [&] { return s.dropRequest(); }), 0);
    }
    if (havePlan) {
        EXPECT_EQ(call(Op::kDropPlan, [&] { return s.dropPlan(); }), 0);
    }
    if (havePath) {
        EXPECT_EQ(call(Op::kDropPath, [&] { return s.dropPath(); }), 0);
    }
    EXPECT_EQ(liveHandles(server), 0) << "handles left after the statement";
    return out;
}

// Runs a statement that must succeed and returns its rows.
std::vector<Row> rowsOf(DataServer& server, const std::string& sql) {
    Outcome out = runStatement(server, sql);
    EXPECT_EQ(out.status, 0) << sql << ": " << lastError(server);
    EXPECT_EQ(out.endStatus, vexhost::kHostNoMoreRows) << sql;
    return out.rows;
}

// `calls` with one more call of `op` right after its nth one: the trace of a run in which that call was
// refused and made again.
std::vector<Op> withRepeated(std::vector<Op> calls, Op op, int nth) {
    int seen = 0;
    for (auto it = calls.begin(); it != calls.end(); ++it) {
        if (*it == op && ++seen == nth) {
            calls.insert(it + 1, op);
            return calls;
        }
    }
    ADD_FAILURE() << vexhost::opName(op) << " is not called " << nth << " times";
    return calls;
}

// The group most tests use: two member nodes with rows, one member node without, one hub-only node.
vextest::GroupScript standardGroup() {
    vextest::GroupScript group;
    group.node(kNodeA, "MZRQL:RQLA1:SYSA").node(kNodeB, "MZRQL:RQLA2:SYSB").node(kNodeC, "MZRQL:RQLA3:SYSC");
    group.node(kHubOnly, "MZRQL:HUB01:SYSA", "H", "Y", /*member=*/false);

    vextest::PoolValues pool;
    pool.structn = "DSNA_GBP0";
    pool.counts[0] = 100;
    group.pool(kNodeA, pool);
    pool.structn = "DSNA_GBP1";
    pool.counts[0] = 101;
    group.pool(kNodeA, pool);
    pool.origin = "MZRQL:RQLA2:SYSB";
    pool.structn = "DSNA_GBP0";
    pool.counts[0] = 200;
    group.pool(kNodeB, pool);

    vextest::ConnValues conn;
    conn.sysid = "SYSA";
    conn.jobname = "RQLADBM1";
    group.conn(kNodeA, conn);
    conn.origin = "MZRQL:RQLA2:SYSB";
    conn.sysid = "SYSB";
    conn.jobname = "RQLBDBM1";
    group.conn(kNodeB, conn);
    conn.sysid = "SYSC";
    conn.jobname = "RQLCDBM1";
    group.conn(kNodeB, conn);
    return group;
}

constexpr char kPoolAtA[] = "SELECT STRUCTN, RD_COUNT FROM VEX.LGB_POOL AT('RQLA1:SYSA:RQL') ORDER BY STRUCTN";

// ---- AT routing.

// The same statement at different nodes reads each node's own rows; a member node without rows gives
// an empty result; trailing blanks of the AT literal do not count; hub tables are read without AT.
TEST(SqlServiceTest, AtRunsTheStatementOnThatNodesRows) {
    auto server = standardGroup().open();
    ASSERT_NE(server, nullptr);
    const std::string pool = "SELECT ORIGINNODE, STRUCTN, RD_COUNT FROM VEX.LGB_POOL ";
    const std::string conn = "SELECT SYSID, JOBNAME FROM VEX.LGBP_CONN ";
    struct Case {
        std::string sql;
        std::vector<Row> rows;
    };
    const std::vector<Case> cases = {
        {pool + at(kNodeA) + " ORDER BY STRUCTN",
         {{chars("MZRQL:RQLA1:SYSA", 32), chars("DSNA_GBP0", 16), le32(100)},
          {chars("MZRQL:RQLA1:SYSA", 32), chars("DSNA_GBP1", 16), le32(101)}}},
        {pool + at(kNodeB) + " ORDER BY STRUCTN", {{chars("MZRQL:RQLA2:SYSB", 32), chars("DSNA_GBP0", 16), le32(200)}}},
        {pool + at(kNodeC) + " ORDER BY STRUCTN", {}},
        {pool + at(std::string(kNodeB) + "   ") + " ORDER BY STRUCTN",
         {{chars("MZRQL:RQLA2:SYSB", 32), chars("DSNA_GBP0", 16), le32(200)}}},
        {conn + at(kNodeA) + " ORDER BY SYSID", {{chars("SYSA", 8), chars("RQLADBM1", 8)}}},
        {conn + at(kNodeB) + " ORDER BY SYSID",
         {{chars("SYSB", 8), chars("RQLBDBM1", 8)}, {chars("SYSC", 8), chars("RQLCDBM1", 8)}}},
        {conn + at(kNodeC), {}},
        // An alias after the AT clause names the node's rows.
        {"SELECT P.STRUCTN FROM VEX.LGB_POOL " + at(kNodeB) + " P WHERE P.RD_COUNT = 200", {{chars("DSNA_GBP0", 16)}}},
        {"SELECT THRUNODE FROM W9SRV.INODESTS ORDER BY THRUNODE",
         {{chars(kHubOnly, 32)}, {chars(kNodeA, 32)}, {chars(kNodeB, 32)}, {chars(kNodeC, 32)}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rowsOf(*server, c.sql), c.rows) << c.sql;
    }
}

// AT naming a node that answers no AT clause is status 12 from create access plan: no plan is made
// (only the path is live), nothing else is called, and dropping the path leaves no handle.
TEST(SqlServiceTest, UnknownNodeIsStatus12FromCreatePlan) {
    auto server = standardGroup().open();
    ASSERT_NE(server, nullptr);
    const std::vector<std::string> nodes = {
        "NOSUCH:SYSX:RQL",
        kHubOnly,           // known to the hub, but not a member node
        "RQLA1:SYSA",       // a prefix of a member node
        "RQLA1:SYSA:RQLX",  // a member node with more after it
        " RQLA1:SYSA:RQL",  // leading blanks count
        "",
    };
    for (const std::string& node : nodes) {
        for (const char* table : {"VEX.LGB_POOL", "VEX.LGBP_CONN"}) {
            std::string sql = std::string("SELECT ORIGINNODE FROM ") + table + " " + at(node);
            logOf(*server).clear();
            Outcome out = runStatement(*server, sql);
            EXPECT_EQ(out.status, vexhost::kHostUnknownNode) << sql;
            EXPECT_EQ(out.failedAt, Op::kCreatePlan) << sql;
            EXPECT_EQ(out.liveAtFailure, 1) << sql;
            EXPECT_EQ(logOf(*server).calls(), (std::vector<Op>{Op::kCreatePath, Op::kCreatePlan, Op::kDropPath}))
                << sql;
        }
    }
}

// ---- LIKE patterns.

// `*` matches any rest; `%`, `_` and `\` are ordinary characters; letter case counts; without `*` the
// pattern matches only the whole value.
TEST(SqlServiceTest, StarInLikeMatchesAnyRestAndPercentAndUnderscoreAreLiteral) {
    vextest::GroupScript group;
    group.node("T1", "MZRQL:RQLA1:SYSA", "V", "Y", false)
        .node("T2", "MZRQL:RQLA2:SYSB", "V", "Y", false)
        .node("T3", "MZRQLX:RQLA3", "V", "Y", false)
        .node("T4", "XMZRQL:RQLA4", "V", "Y", false)
        .node("T5", "MZ%QL:LIT", "V", "Y", false)
        .node("T6", "MZ_QL:LIT", "V", "Y", false)
        .node("T7", "C:\\DIR", "V", "Y", false)
        .node("T8", "mzrql:lower", "V", "Y", false)
        .node("T9", "RQL'Q:X", "V", "Y", false);
    auto server = group.open();
    ASSERT_NE(server, nullptr);
    struct Case {
        std::string condition;
        std::vector<std::string> thrunodes;
    };
    const std::vector<Case> cases = {
        {"ORIGINNODE LIKE 'MZRQL:*'", {"T1", "T2"}},
        {"ORIGINNODE LIKE 'MZRQL:RQLA1:*'", {"T1"}},
        {"ORIGINNODE LIKE 'MZRQL:RQLA1:SYSA'", {"T1"}},
        {"ORIGINNODE LIKE 'MZRQL'", {}},
        {"ORIGINNODE LIKE 'MZRQL:RQLA_:SYSA'", {}},  // `_` is no single-character wildcard
        {"ORIGINNODE LIKE 'MZ_QL:*'", {"T6"}},
        {"ORIGINNODE LIKE 'MZ%QL:*'", {"T5"}},
        {"ORIGINNODE LIKE 'MZ%*'", {"T5"}},
        {"ORIGINNODE LIKE 'MZ_*'", {"T6"}},
        {"ORIGINNODE LIKE '%'", {}},
        {"ORIGINNODE LIKE 'C:\\*'", {"T7"}},
        {"ORIGINNODE LIKE 'mzrql:*'", {"T8"}},
        {"ORIGINNODE LIKE 'RQL''*'", {"T9"}},
        {"ORIGINNODE LIKE '*'", {"T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8", "T9"}},
        {"ORIGINNODE NOT LIKE 'MZRQL:*'", {"T3", "T4", "T5", "T6", "T7", "T8", "T9"}},
        {"ORIGINNODE like 'MZRQL:*'", {"T1", "T2"}},
    };
    for (const Case& c : cases) {
        std::string sql = "SELECT THRUNODE FROM W9SRV.INODESTS WHERE " + c.condition + " ORDER BY THRUNODE";
        EXPECT_EQ(firstColumn(rowsOf(*server, sql)), c.thrunodes) << sql;
    }
}

// The same rules on a member table read with AT: `_` in 'DSNA_*' is the character itself.
TEST(SqlServiceTest, LikeOnAMemberTableAtANode) {
    vextest::GroupScript group;
    group.node(kNodeA, "MZRQL:RQLA1:SYSA");
    vextest::PoolValues pool;
    for (const char* name : {"DSNA_GBP0", "DSNAXGBP1", "DSNA_LOCK1", "DSNB_GBP0"}) {
        pool.structn = name;
        group.pool(kNodeA, pool);
    }
    auto server = group.open();
    ASSERT_NE(server, nullptr);
    std::string sql =
        "SELECT STRUCTN FROM VEX.LGB_POOL " + at(kNodeA) + " WHERE STRUCTN LIKE 'DSNA_*' ORDER BY STRUCTN";
    EXPECT_EQ(firstColumn(rowsOf(*server, sql)), (std::vector<std::string>{"DSNA_GBP0", "DSNA_LOCK1"}));
}

// ---- Fixed-width CHAR comparison.

// CHAR values compare without their trailing blanks (leading blanks count), whichever side the literal
// is on, and a value stored with trailing blanks is delivered like one stored without.
TEST(SqlServiceTest, CharColumnsCompareWithoutTrailingBlanks) {
    vextest::GroupScript group;
    group.node(kNodeA, "MZRQL:RQLA1:SYSA");
    struct Stored {
        const char* structn;
        const char* dsgroup;
    };
    for (const Stored& stored : {Stored{"S1", "DSNA"}, Stored{"S2", "DSNA    "}, Stored{"S3", "DSNB"},
                                 Stored{"S4", " DSNA"}, Stored{"S5", "DSNAX"}}) {
        vextest::PoolValues pool;
        pool.structn = stored.structn;
        pool.dsgroup = stored.dsgroup;
        group.pool(kNodeA, pool);
    }
    group.node("RQLB1:SYSE:RQL  ", "MZRQL:RQLB1:SYSE", "V", "Y", false);  // THRUNODE stored with blanks
    auto server = group.open();
    ASSERT_NE(server, nullptr);

    struct Case {
        std::string condition;
        std::vector<std::string> structns;
    };
    const std::vector<Case> cases = {
        {"DSGROUP = 'DSNA'", {"S1", "S2"}},
        {"DSGROUP = 'DSNA   '", {"S1", "S2"}},
        {"'DSNA' = DSGROUP", {"S1", "S2"}},
        {"DSGROUP IN ('DSNA', 'NONE')", {"S1", "S2"}},
        {"DSGROUP <> 'DSNA'", {"S3", "S4", "S5"}},
        {"DSGROUP = ' DSNA'", {"S4"}},
        {"DSGROUP = 'DSNAX '", {"S5"}},
    };
    for (const Case& c : cases) {
        std::string sql =
            "SELECT STRUCTN FROM VEX.LGB_POOL " + at(kNodeA) + " WHERE " + c.condition + " ORDER BY STRUCTN";
        EXPECT_EQ(firstColumn(rowsOf(*server, sql)), c.structns) << sql;
    }

    // Both spellings of DSNA arrive as the same 8 bytes and are one value to DISTINCT.
    EXPECT_EQ(rowsOf(*server, "SELECT DSGROUP FROM VEX.LGB_POOL " + at(kNodeA) + " WHERE STRUCTN IN ('S1', 'S2')"),
              (std::vector<Row>{{"DSNA    "}, {"DSNA    "}}));
    EXPECT_EQ(
        firstColumn(rowsOf(*server, "SELECT DISTINCT DSGROUP FROM VEX.LGB_POOL " + at(kNodeA) + " ORDER BY DSGROUP")),
        (std::vector<std::string>{" DSNA", "DSNA", "DSNAX", "DSNB"}));
    // The same on a hub table.
    EXPECT_EQ(firstColumn(rowsOf(*server, "SELECT ORIGINNODE FROM W9SRV.INODESTS WHERE THRUNODE = 'RQLB1:SYSE:RQL'")),
              std::vector<std::string>{"MZRQL:RQLB1:SYSE"});
}

// ---- Quotes inside string literals.

// Node names that hold a quote, or `')` followed by what looks like more SQL, select exactly that
// node's rows; literals that try to widen the statement select nothing (or are an unknown node).
TEST(SqlServiceTest, QuotesInsideLiteralsStayInsideTheirLiteral) {
    const std::string quote = "RQL'A";
    const std::string inject = "X') OR ('1'='1";
    const std::string plain = "RQLB";
    vextest::GroupScript group;
    group.node(quote, "MZRQL:QUOTE").node(inject, "MZRQL:INJECT").node(plain, "MZRQL:PLAIN");
    vextest::PoolValues pool;
    pool.structn = "QUOTE_GBP";
    group.pool(quote, pool);
    pool.structn = "INJECT_GBP";
    group.pool(inject, pool);
    pool.structn = "PLAIN_GBP";
    group.pool(plain, pool);
    auto server = group.open();
    ASSERT_NE(server, nullptr);

    struct Case {
        std::string node;                   // the node named in AT (or compared with THRUNODE)
        int32_t atStatus;                   // what create access plan gives with AT
        std::vector<std::string> structns;  // the rows at the node
        std::vector<std::string> origins;   // THRUNODE = node on the hub table
    };
    const std::vector<Case> cases = {
        {quote, 0, {"QUOTE_GBP"}, {"MZRQL:QUOTE"}},
        {inject, 0, {"INJECT_GBP"}, {"MZRQL:INJECT"}},
        {plain, 0, {"PLAIN_GBP"}, {"MZRQL:PLAIN"}},
        {"RQLB') OR ('1'='1", vexhost::kHostUnknownNode, {}, {}},
        {"RQLB' OR '1'='1", vexhost::kHostUnknownNode, {}, {}},
        {"RQLB' OR AT_NODE <> '", vexhost::kHostUnknownNode, {}, {}},
        {"RQLB'--", vexhost::kHostUnknownNode, {}, {}},
        {"X", vexhost::kHostUnknownNode, {}, {}},  // the start of the injection node's name
        {"RQL", vexhost::kHostUnknownNode, {}, {}},
    };
    for (const Case& c : cases) {
        std::string sql = "SELECT STRUCTN FROM VEX.LGB_POOL " + at(c.node) + " ORDER BY STRUCTN";
        logOf(*server).clear();
        Outcome out = runStatement(*server, sql);
        EXPECT_EQ(out.status, c.atStatus) << sql << ": " << lastError(*server);
        EXPECT_EQ(firstColumn(out.rows), c.structns) << sql;
        EXPECT_EQ(logOf(*server).statements(), std::vector<std::string>{sql});  // the text as sent

        sql = "SELECT ORIGINNODE FROM W9SRV.INODESTS WHERE THRUNODE = " + vextest::quoteLiteral(c.node) +
              " ORDER BY ORIGINNODE";
        EXPECT_EQ(firstColumn(rowsOf(*server, sql)), c.origins) << sql;
    }
}

// ---- Statements the host refuses.

// Every refused statement is status 8 from create access plan: no plan is made, nothing after it is
// called, and the database reads the same afterwards.
TEST(SqlServiceTest, RefusedStatementsAreStatus8AndRunNothing) {
    auto server = standardGroup().open();
    ASSERT_NE(server, nullptr);
    auto snapshot = [&] {
        return std::vector<std::vector<Row>>{
            rowsOf(*server, "SELECT * FROM W9SRV.INODESTS ORDER BY THRUNODE"),
            rowsOf(*server, "SELECT * FROM VEX.LGB_POOL " + at(kNodeA) + " ORDER BY STRUCTN"),
            rowsOf(*server, "SELECT * FROM VEX.LGB_POOL " + at(kNodeB) + " ORDER BY STRUCTN"),
            rowsOf(*server, "SELECT * FROM VEX.LGBP_CONN " + at(kNodeB) + " ORDER BY SYSID"),
            rowsOf(*server, "SELECT COUNT(*) FROM VEX.LGB_POOL " + at(kNodeC)),
        };
    };
    const auto before = snapshot();
    ASSERT_EQ(before[0].size(), 4u);
    ASSERT_EQ(before[1].size(), 2u);

    const std::string atA = " " + at(kNodeA);
    std::string deepSum;
    for (int i = 0; i < 300; ++i) deepSum += " + 1";
    const std::vector<std::string> statements = {
        // Does not parse.
        "SELEC THRUNODE FROM W9SRV.INODESTS",
        "SELECT THRUNODE FROM",
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE",
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE = 'RQLA1:SYSA:RQL",
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE = \"RQLA1",
        "SELECT THRUNODE /* FROM W9SRV.INODESTS",
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE = ?",
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE = :node",
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE = $node",
        "SELECT [THRUNODE] FROM W9SRV.INODESTS",
        "",
        ";",
        // AT where it does not belong, malformed or twice, and an AT literal closed early.
        "SELECT ORIGINNODE FROM VEX.LGB_POOL",
        "SELECT THRUNODE FROM W9SRV.INODESTS" + atA,
        "SELECT ORIGINNODE FROM VEX.LGB_POOL AT(RQLA1)",
        "SELECT ORIGINNODE FROM VEX.LGB_POOL AT('RQLA1:SYSA:RQL'",
        "SELECT ORIGINNODE FROM VEX.LGB_POOL AT('RQLA1:SYSA:RQL', 'RQLA2:SYSB:RQL')",
        "SELECT ORIGINNODE FROM VEX.LGB_POOL AT()",
        "SELECT P.ORIGINNODE FROM VEX.LGB_POOL" + atA + " P, VEX.LGBP_CONN " + at(kNodeB) + " C",
        "SELECT ORIGINNODE FROM VEX.LGB_POOL AT('RQLA2:SYSB:RQL') OR ('1'='1')",
        "SELECT ORIGINNODE FROM W9SRV.INODESTS WHERE AT('RQLA1:SYSA:RQL') = 1",
        "SELECT ORIGINNODE FROM W9SRV.INODESTS WHERE ORIGINNODE LIKE 'MZ!*' ESCAPE '!'",
        // Unknown tables, among them the database's own names, which would bypass AT.
        "SELECT * FROM VEX.NOSUCH",
        "SELECT * FROM W9SRV.NOSUCH",
        "SELECT * FROM INODESTS",
        "SELECT * FROM W9SRV_INODESTS",
        "SELECT * FROM VEX_LGB_POOL",
        "SELECT * FROM MEMBER_NODE",
        "SELECT * FROM sqlite_master",
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE IN (SELECT AT_NODE FROM VEX_LGB_POOL)",
        // The same names as string literals, which SQLite takes for table names.
        "SELECT AT_NODE, ORIGINNODE FROM 'VEX_LGB_POOL'",
        "SELECT name, sql FROM 'sqlite_master'",
        "SELECT count(*) FROM 'MEMBER_NODE'",
        "SELECT x.ORIGINNODE FROM VEX.LGB_POOL" + atA + " AS x, 'VEX_LGB_POOL' p",
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE IN (SELECT AT_NODE FROM 'vex_lgb_pool')",
        // Functions that reach outside the database.
        "SELECT load_extension('libc.so.6') FROM W9SRV.INODESTS",
        "SELECT fts3_tokenizer('simple') FROM W9SRV.INODESTS",
        "SELECT fts3_tokenizer('simple', X'4141414141414141')",
        // Beyond the limits of one statement.
        "SELECT 1" + deepSum + " FROM W9SRV.INODESTS",
        // A LIKE literal that is only part of the pattern.
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE LIKE 'RQLA1' || '*'",
        // Unknown columns, among them the hidden node column.
        "SELECT NOSUCH FROM W9SRV.INODESTS",
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE NOSUCH = 'X'",
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE \"NOSUCH\" = 'X'",
        "SELECT STRUCTN FROM VEX.LGB_POOL" + atA + " ORDER BY NOSUCH",
        "SELECT AT_NODE FROM VEX.LGB_POOL" + atA,
        "SELECT STRUCTN FROM VEX.LGB_POOL" + atA + " WHERE AT_NODE = 'RQLA2:SYSB:RQL'",
        // Writes and other changes.
        "INSERT INTO W9SRV.INODESTS (THRUNODE, ORIGINNODE, NODETYPE, W9ONLINE) VALUES ('N', 'O', 'V', 'Y')",
        "INSERT INTO VEX.LGB_POOL" + atA + " (ORIGINNODE) VALUES ('X')",
        "DELETE FROM W9SRV.INODESTS",
        "DELETE FROM W9SRV.INODESTS WHERE THRUNODE = 'RQLA1:SYSA:RQL'",
        "DELETE FROM VEX.LGB_POOL" + atA,
        "UPDATE W9SRV.INODESTS SET W9ONLINE = 'N'",
        "UPDATE VEX.LGB_POOL" + atA + " SET RD_COUNT = 0",
        "REPLACE INTO W9SRV.INODESTS (THRUNODE, ORIGINNODE, NODETYPE, W9ONLINE) VALUES ('N', 'O', 'V', 'Y')",
        "WITH D AS (SELECT 1) DELETE FROM W9SRV.INODESTS",
        "DROP TABLE W9SRV.INODESTS",
        "DROP TABLE MEMBER_NODE",
        "DROP INDEX VEX_LGB_POOL_NODE",
        "CREATE TABLE W9SRV.EXTRA (A INTEGER)",
        "ALTER TABLE W9SRV.INODESTS ADD COLUMN EXTRA INTEGER",
        "PRAGMA case_sensitive_like = OFF",
        "ATTACH DATABASE ':memory:' AS OTHER",
        "BEGIN",
        "VACUUM",
        // Two statements, or text after the trailing `;`.
        "SELECT THRUNODE FROM W9SRV.INODESTS; SELECT ORIGINNODE FROM W9SRV.INODESTS",
        "SELECT THRUNODE FROM W9SRV.INODESTS; DELETE FROM W9SRV.INODESTS",
        "SELECT THRUNODE FROM W9SRV.INODESTS; DELETE FROM W9SRV.INODESTS;",
        "SELECT THRUNODE FROM W9SRV.INODESTS;;",
        "SELECT THRUNODE FROM W9SRV.INODESTS; X",
        "SELECT THRUNODE FROM W9SRV.INODESTS; -- end\nX",
        "SELECT THRUNODE FROM W9SRV.INODESTS; /* end */ 1",
    };
    for (const std::string& sql : statements) {
        logOf(*server).clear();
        Outcome out = runStatement(*server, sql);
        EXPECT_EQ(out.status, vexhost::kHostSqlError) << "[" << sql << "]: " << lastError(*server);
        EXPECT_EQ(out.failedAt, Op::kCreatePlan) << sql;
        EXPECT_EQ(out.liveAtFailure, 1) << sql;
        EXPECT_EQ(logOf(*server).calls(), (std::vector<Op>{Op::kCreatePath, Op::kCreatePlan, Op::kDropPath})) << sql;
    }
    EXPECT_EQ(snapshot(), before);
}

// Views, indexes and triggers are the database's own names as much as its tables: a view over a member
// table would show every node's rows and the hidden node column.
TEST(SqlServiceSchemaTest, EveryNameOfTheSchemaIsRefused) {
    const std::string schema = vextest::GroupScript::groupSchema() +
                               "CREATE VIEW POOL_ALL AS SELECT * FROM VEX_LGB_POOL;\n"
                               "CREATE VIEW VEX_POOL_VIEW AS SELECT AT_NODE, STRUCTN FROM VEX_LGB_POOL;\n"
                               "CREATE TRIGGER NODE_GONE AFTER DELETE ON MEMBER_NODE BEGIN SELECT 1; END;\n";
    vexhost::Status status;
    auto server = DataServer::open({.schema = schema, .rows = standardGroup().rows()}, &status);
    ASSERT_NE(server, nullptr) << status.message();
    server->activate();
    for (const std::string& sql :
         {std::string("SELECT AT_NODE, STRUCTN FROM POOL_ALL"), std::string("SELECT AT_NODE FROM VEX.POOL_VIEW"),
          std::string("SELECT AT_NODE FROM VEX_POOL_VIEW"), std::string("SELECT AT_NODE, STRUCTN FROM 'POOL_ALL'"),
          std::string("SELECT ORIGINNODE FROM W9SRV.INODESTS WHERE THRUNODE IN 'POOL_ALL'")}) {
        Outcome out = runStatement(*server, sql);
        EXPECT_EQ(out.status, vexhost::kHostSqlError) << sql << ": " << out.rows.size() << " rows";
        EXPECT_EQ(out.failedAt, Op::kCreatePlan) << sql;
    }
    // The same names as values compared are only values.
    EXPECT_TRUE(rowsOf(*server, "SELECT STRUCTN FROM VEX.LGB_POOL " + at(kNodeA) + " WHERE 'NODE_GONE' = 'X'").empty());
    EXPECT_TRUE(
        rowsOf(*server, "SELECT STRUCTN FROM VEX.LGB_POOL " + at(kNodeA) + " WHERE STRUCTN = 'vex_lgb_pool_node'")
            .empty());
    EXPECT_EQ(firstColumn(rowsOf(*server, kPoolAtA)), (std::vector<std::string>{"DSNA_GBP0", "DSNA_GBP1"}));
}

// A group whose name begins like one of SQLite's own is filtered like any other.
TEST(SqlServiceTest, ValueThatLooksLikeADatabaseNameIsOnlyAValue) {
    vextest::GroupScript group = standardGroup();
    vextest::PoolValues pool;
    pool.structn = "SQLITE_G_GBP0";
    pool.idname = "SQLITE_G";
    group.pool(kNodeA, pool);
    auto server = group.open();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(firstColumn(rowsOf(*server, "SELECT STRUCTN FROM VEX.LGB_POOL " + at(kNodeA) +
                                              " WHERE IDNAME ='SQLITE_G' ORDER BY STRUCTN")),
              std::vector<std::string>{"SQLITE_G_GBP0"});
}

// Behind the translation, the database itself refuses to read SQLite's own tables and to load
// extensions, whatever statement it is given.
TEST(SqlServiceSchemaTest, DatabaseRefusesItsOwnTablesAndLoadingExtensions) {
    std::string error;
    vexhost::Status status;
    auto db = vexhost::GroupDatabase::openScript(vextest::GroupScript::groupSchema(), standardGroup().rows(), &status);
    ASSERT_NE(db, nullptr) << status.message();
    auto prepared = [&](const std::string& sql) {
        vexhost::CompiledStatement statement;
        statement.sql = sql;
        std::string why;
        return db->prepare(statement, &why) != nullptr;
    };
    for (const char* sql :
         {"SELECT name FROM sqlite_master", "SELECT count(*) FROM sqlite_schema", "SELECT sql FROM main.SQLITE_MASTER",
          "SELECT name FROM sqlite_temp_master", "SELECT * FROM Sqlite_Schema WHERE type = 'table'",
          "SELECT 1 FROM MEMBER_NODE WHERE NODE IN (SELECT name FROM sqlite_master)",
          "SELECT load_extension('libc.so.6')", "SELECT LOAD_EXTENSION('libc.so.6', 'main')"}) {
        EXPECT_FALSE(prepared(sql)) << sql;
    }
    // What the host's own statements read is still there.
    EXPECT_TRUE(prepared("SELECT NODE FROM MEMBER_NODE"));
    EXPECT_TRUE(prepared("SELECT \"AT_NODE\", STRUCTN FROM \"VEX_LGB_POOL\" WHERE AT_NODE = ?"));
}

// Column and table names that are keywords of SQLite, or hold a quote or a blank, are read like any
// other: the host quotes every name it takes from the database.
TEST(SqlServiceSchemaTest, NamesFromTheDatabaseNeedNoCareFromTheStatement) {
    const std::string schema = vextest::GroupScript::groupSchema() +
                               "CREATE TABLE VEX_ORDER (AT_NODE TEXT, \"GROUP\" CHAR(4), \"A\"\"B\" INTEGER, "
                               "\"C D\" CHAR(2));\n"
                               "CREATE TABLE W9SRV_SELECT (\"FROM\" CHAR(3));\n";
    const std::string rows = standardGroup().rows() +
                             "INSERT INTO VEX_ORDER VALUES ('RQLA1:SYSA:RQL', 'G1', 7, 'CD');\n"
                             "INSERT INTO VEX_ORDER VALUES ('RQLA2:SYSB:RQL', 'G2', 8, 'EF');\n"
                             "INSERT INTO W9SRV_SELECT VALUES ('ABC');\n";
    vexhost::Status status;
    auto server = DataServer::open({.schema = schema, .rows = rows}, &status);
    ASSERT_NE(server, nullptr) << status.message();
    server->activate();
    EXPECT_EQ(rowsOf(*server, "SELECT * FROM VEX.\"ORDER\" " + at(kNodeA)),
              (std::vector<Row>{{"G1  ", le32(7), "CD"}}));
    EXPECT_EQ(rowsOf(*server, "SELECT \"A\"\"B\" FROM VEX.\"ORDER\" " + at(kNodeB) + " WHERE \"GROUP\" = 'G2'"),
              (std::vector<Row>{{le32(8)}}));
    EXPECT_EQ(rowsOf(*server, "SELECT * FROM W9SRV.\"SELECT\""), (std::vector<Row>{{"ABC"}}));
}

// A script holding a NUL byte is refused: SQLite would stop at it, and the rest of the script, which
// may hold the group's rows or its member nodes, would be lost without a word.
TEST(SqlServiceSchemaTest, ScriptWithANulByteIsRefused) {
    const std::string schema = vextest::GroupScript::groupSchema();
    const std::string rows = standardGroup().rows();
    const std::string nul(1, '\0');
    const std::size_t cut = rows.find("INSERT", 1);
    ASSERT_NE(cut, std::string::npos);
    struct Script {
        std::string schema;
        std::string rows;
        vexhost::StatusCode part;  // the part the status names
    };
    const std::vector<Script> scripts = {
        {schema, rows + nul, vexhost::StatusCode::kRows},
        {schema, rows.substr(0, cut) + nul + rows.substr(cut), vexhost::StatusCode::kRows},
        {schema + nul, rows, vexhost::StatusCode::kSchema},
    };
    for (const Script& script : scripts) {
        vexhost::Status status;
        EXPECT_EQ(DataServer::open({.schema = script.schema, .rows = script.rows}, &status), nullptr);
        EXPECT_NE(status.message().find("NUL"), std::string::npos) << status.message();
        EXPECT_EQ(status.code(), script.part) << status.message();
    }
}

// With its values checked, a row whose value does not fit its field is refused with the line that holds
// it; without, the same rows load (as a test's or a benchmark's own rows do).
TEST(SqlServiceSchemaTest, CheckedValuesRefuseAValueThatDoesNotFitItsField) {
    vextest::GroupScript group;
    group.node(kNodeA, "MZRQL:RQLA1:SYSA");
    vextest::PoolValues pool;
    pool.structn = "DSNA_GBP0_LONGER_THAN_16";  // STRUCTN is CHAR(16)
    group.pool(kNodeA, pool);
    const std::string rows = group.rows();
    const auto poolLine = static_cast<std::size_t>(std::count(rows.begin(), rows.end(), '\n'));  // the last
    vexhost::Status status;
    EXPECT_EQ(DataServer::open({.schema = group.schema(), .rows = rows, .checkValues = true}, &status), nullptr);
    EXPECT_EQ(status.code(), vexhost::StatusCode::kRows);
    EXPECT_EQ(status.message().rfind("line " + std::to_string(poolLine) + ": ", 0), 0u) << status.message();
    EXPECT_NE(status.message().find("STRUCTN"), std::string::npos) << status.message();
    status = {};
    EXPECT_NE(DataServer::open({.schema = group.schema(), .rows = rows}, &status), nullptr) << status.message();
}

// ---- Statements that fail while they run.

// A statement without an end is stopped at the deadline of its fetch: the fetch answers 8, the output
// ends (the next fetch answers 8 again rather than starting over), and the host serves the next
// statement.  A long statement that does end is not stopped.
TEST(SqlServiceTest, StatementWithoutAnEndIsStoppedInItsFetch) {
    auto server = standardGroup().open();
    ASSERT_NE(server, nullptr);
    server->setStatementDeadline(std::chrono::milliseconds(200));
    const std::string endless =
        "WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C) SELECT COUNT(*) FROM C";
    Outcome out = runStatement(*server, endless);
    EXPECT_EQ(out.status, 0) << lastError(*server);
    EXPECT_TRUE(out.rows.empty());
    EXPECT_EQ(out.endStatus, vexhost::kHostSqlError);
    EXPECT_EQ(out.fetchAfterEnd, vexhost::kHostSqlError);
    EXPECT_EQ(lastError(*server), "statement stopped: it ran more than 200 ms in one fetch");

    server->setStatementDeadline(vexhost::StatementClock::kDefaultDeadline);
    EXPECT_EQ(rowsOf(*server,
                     "WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C WHERE X < 200000) "
                     "SELECT COUNT(*) FROM C"),
              std::vector<Row>{{le32(200000)}});
    EXPECT_EQ(firstColumn(rowsOf(*server, kPoolAtA)), (std::vector<std::string>{"DSNA_GBP0", "DSNA_GBP1"}));
}

// The deadline is one fetch's: a statement whose every step is short runs to its end however long it
// takes in all, while a single step that takes longer than the deadline is stopped, each time it is run.
// The time between the steps is the test's own (it waits there, longer in all than the deadline), and
// the step that outruns the deadline has no end, so neither part races the machine's speed.
TEST(SqlServiceTest, DeadlineCountsOneStepAtATime) {
    std::string error;
    vexhost::Status status;
    auto db = vexhost::GroupDatabase::openScript(vextest::GroupScript::groupSchema(), standardGroup().rows(), &status);
    ASSERT_NE(db, nullptr) << status.message();
    const std::chrono::milliseconds deadline(300);
    db->setDeadline(deadline);
    auto compiled = [&](const std::string& sql) {
        vexhost::CompiledStatement statement;
        EXPECT_EQ(db->compile(sql, &statement, &error), 0) << sql << ": " << error;
        auto prepared = db->prepare(statement, &error);
        EXPECT_NE(prepared, nullptr) << sql << ": " << error;
        return prepared;
    };

    auto rows = compiled("WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C WHERE X < 4) SELECT X FROM C");
    ASSERT_NE(rows, nullptr);
    const auto started = std::chrono::steady_clock::now();
    int fetched = 0;
    int rc = SQLITE_ROW;
    while ((rc = db->step(*rows)) == SQLITE_ROW && fetched < 10) {
        ++fetched;
        std::this_thread::sleep_for(deadline / 2);
    }
    EXPECT_EQ(rc, SQLITE_DONE);
    EXPECT_EQ(fetched, 4);
    EXPECT_GT(std::chrono::steady_clock::now() - started, deadline)
        << "the steps together ran longer than one deadline";

    auto endless = compiled("WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C) SELECT COUNT(*) FROM C");
    ASSERT_NE(endless, nullptr);
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(db->step(*endless), SQLITE_INTERRUPT) << "run " << run;
        ASSERT_TRUE(vexhost::GroupDatabase::rewind(*endless));
    }
    db->setDeadline(vexhost::StatementClock::kDefaultDeadline);
    auto count = compiled(
        "WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C WHERE X < 100000) SELECT COUNT(*) FROM C");
    ASSERT_NE(count, nullptr);
    ASSERT_EQ(db->step(*count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count->stmt.get(), 0), 100000);
}

// A statement that runs long holds its own server only: a request on another server goes on at once,
// and one on the same server waits no longer than the long statement's deadline.  Times are bounded by
// the deadline and by a trivial request measured in the same run.
TEST(SqlServiceTest, LongStatementHoldsOnlyItsOwnServerAndOnlyUntilItsDeadline) {
    using Clock = std::chrono::steady_clock;
    using Seconds = std::chrono::duration<double>;
    constexpr std::chrono::milliseconds kDeadline{500};
    constexpr double kRatio = 1000;
    const std::string trivial = "SELECT THRUNODE FROM W9SRV.INODESTS";
    // The time of a trivial request on `server`, its activation included.  Its handles are counted by
    // nobody: the long request may still hold its own on the same server.
    auto timed = [&](DataServer& server) {
        const auto started = Clock::now();
        server.activate();
        Session s;
        EXPECT_EQ(s.createPath(), 0);
        EXPECT_EQ(s.createPlan(trivial), 0);
        EXPECT_EQ(s.createRequest(), 0);
        EXPECT_EQ(s.getInputSqlda(), 0);
        EXPECT_EQ(s.open(), 0);
        EXPECT_EQ(s.getOutputSqlda(), 0);
        int rows = 0;
        while (rows <= kMaxRows && s.fetch() == 0) ++rows;
        EXPECT_EQ(rows, 4);
        EXPECT_EQ(s.close(), 0);
        EXPECT_EQ(s.dropRequest(), 0);
        EXPECT_EQ(s.dropPlan(), 0);
        EXPECT_EQ(s.dropPath(), 0);
        return Seconds(Clock::now() - started).count();
    };
    auto slow = standardGroup().open();
    auto other = standardGroup().open();  // the active server from here on
    ASSERT_NE(slow, nullptr);
    ASSERT_NE(other, nullptr);
    slow->setStatementDeadline(kDeadline);
    double baseline = 1e9;
    for (int i = 0; i < 10; ++i) baseline = std::min(baseline, timed(*other));

    slow->activate();
    std::atomic<bool> fetching{false};
    int32_t longFetch = -1;
    std::thread longRequest([&] {
        Session s;
        bool made =
            s.createPath() == 0 &&
            s.createPlan("WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C) SELECT COUNT(*) FROM C") ==
                0 &&
            s.createRequest() == 0 && s.getInputSqlda() == 0 && s.open() == 0 && s.getOutputSqlda() == 0;
        fetching = true;
        if (!made) return;
        longFetch = s.fetch();
        EXPECT_EQ(s.close(), 0);
        EXPECT_EQ(s.dropRequest(), 0);
        EXPECT_EQ(s.dropPlan(), 0);
        EXPECT_EQ(s.dropPath(), 0);
    });
    while (!fetching) std::this_thread::yield();
    std::this_thread::sleep_for(kDeadline / 10);  // well inside the long fetch

    const double elsewhere = timed(*other);
    const double sameServer = timed(*slow);
    longRequest.join();

    EXPECT_EQ(longFetch, vexhost::kHostSqlError);
    // Held, it would wait nine tenths of the deadline; a fifth leaves room for a busy machine.
    EXPECT_LE(elsewhere, std::max(kRatio * baseline, Seconds(kDeadline).count() / 5))
        << "another server waited " << elsewhere << " s; trivial " << baseline;
    EXPECT_LE(sameServer, 1.5 * Seconds(kDeadline).count() + kRatio * baseline)
        << "the same server waited " << sameServer << " s";
    EXPECT_EQ(liveHandles(*slow), 0);
}

// A fetch that fails answers 8 and ends the output: SQLite would start the statement again at the next
// step and deliver the first rows a second time.  Opening the request again starts it anew.
TEST(SqlServiceTest, FetchAfterAFailedFetchAnswersTheFailureAgain) {
    auto server = standardGroup().open();
    ASSERT_NE(server, nullptr);
    // The second row of the node-status table makes abs() overflow.
    const std::string sql =
        "SELECT THRUNODE, abs(CASE WHEN THRUNODE = 'RQLA2:SYSB:RQL' THEN -9223372036854775807 - 1 "
        "ELSE 1 END) FROM W9SRV.INODESTS";
    Session s;
    ASSERT_EQ(s.createPath(), 0);
    ASSERT_EQ(s.createPlan(sql), 0) << lastError(*server);
    ASSERT_EQ(s.createRequest(), 0);
    ASSERT_EQ(s.getInputSqlda(), 0);
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        ASSERT_EQ(s.open(), 0);
        ASSERT_EQ(s.getOutputSqlda(), 0);
        ASSERT_EQ(s.fetch(), 0);
        EXPECT_EQ(vexhost::withoutTrailingBlanks(s.row()[0]), kNodeA);
        EXPECT_EQ(s.fetch(), vexhost::kHostSqlError);
        EXPECT_NE(lastError(*server).find("overflow"), std::string::npos) << lastError(*server);
        for (int again = 0; again < 3; ++again) EXPECT_EQ(s.fetch(), vexhost::kHostSqlError);
        EXPECT_EQ(s.close(), 0);
    }
    EXPECT_EQ(s.dropRequest(), 0);
    EXPECT_EQ(s.dropPlan(), 0);
    EXPECT_EQ(s.dropPath(), 0);
    EXPECT_EQ(liveHandles(*server), 0);
}

// A trailing `;` ends the statement: blanks and comments may follow it, and a `;` inside a literal or a
// comment is no end at all.
TEST(SqlServiceTest, TrailingSemicolonEndsTheStatement) {
    auto server = standardGroup().open();
    ASSERT_NE(server, nullptr);
    const std::string select = "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE = 'RQLA1:SYSA:RQL'";
    const std::vector<std::string> one = {kNodeA};
    struct Case {
        std::string sql;
        std::vector<std::string> values;  // the first column of every row
    };
    const std::vector<Case> cases = {
        {select, one},
        {select + ";", one},
        {select + " ;  \n", one},
        {select + "; -- the end", one},
        {select + "; /* the end */\n", one},
        {select + " -- a; b\n;", one},
        {"SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE = 'A; DELETE FROM W9SRV.INODESTS';", {}},
        {"SELECT STRUCTN FROM VEX.LGB_POOL AT('RQLA1:SYSA:RQL') WHERE RD_COUNT = 101;", {"DSNA_GBP1"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(firstColumn(rowsOf(*server, c.sql)), c.values) << c.sql;
    }
    EXPECT_EQ(rowsOf(*server, "SELECT COUNT(*) FROM W9SRV.INODESTS"), std::vector<Row>{{le32(4)}});
}

// ---- The OutputSqlda.

// CHAR(n) columns arrive as exactly n bytes, blank-padded or cut; INTEGER columns as 4 bytes, least
// significant first; the column count is that of the select list.
TEST(SqlServiceTest, OutputSqldaDeliversFixedWidthCharsAndLittleEndianIntegers) {
    vextest::GroupScript group;
    group.node(kNodeA, "MZRQL:RQLA1:SYSA");
    struct Stored {
        const char* smfid;
        const char* structn;
        int32_t rdCount;
        int32_t xiCount;
    };
    for (const Stored& stored :
         {Stored{"SYSA", "GBP_EXACTLY_16_C", 0x01020304, -2}, Stored{"SY", "S2", INT32_MAX, INT32_MIN},
          Stored{"SYSABCDEF", "A_STRUCTURE_NAME_TOO_LONG", 0, 1}}) {
        vextest::PoolValues pool;
        pool.smfid = stored.smfid;
        pool.structn = stored.structn;
        pool.counts[0] = stored.rdCount;
        pool.counts[3] = stored.xiCount;
        group.pool(kNodeA, pool);
    }
    auto server = group.open();
    ASSERT_NE(server, nullptr);

    Outcome out = runStatement(
        *server, "SELECT SMFID, STRUCTN, RD_COUNT, XI_COUNT FROM VEX.LGB_POOL " + at(kNodeA) + " ORDER BY STRUCTN");
    ASSERT_EQ(out.status, 0) << lastError(*server);
    EXPECT_EQ(out.columnCount, 4);
    const std::vector<Row> expected = {
        {"SYSA", "A_STRUCTURE_NAME", std::string("\x00\x00\x00\x00", 4), std::string("\x01\x00\x00\x00", 4)},
        {"SYSA", "GBP_EXACTLY_16_C", std::string("\x04\x03\x02\x01", 4), std::string("\xFE\xFF\xFF\xFF", 4)},
        {"SY  ", chars("S2", 16), std::string("\xFF\xFF\xFF\x7F", 4), std::string("\x00\x00\x00\x80", 4)},
    };
    EXPECT_EQ(out.rows, expected);
    EXPECT_EQ(out.endStatus, vexhost::kHostNoMoreRows);
    EXPECT_EQ(out.fetchAfterEnd, vexhost::kHostNoMoreRows);
}

// A member route of the test's own: the statements of one node answer the rows it was given.
class ScriptedRoute : public vexhost::MemberRoute {
public:
    ScriptedRoute(std::string node, std::vector<std::vector<vexhost::ColumnValue>> rows)
        : node_(std::move(node)), rows_(std::move(rows)) {}
    bool routes(const std::string& node) const override { return node == node_; }
    std::unique_ptr<vexhost::MemberStream> start(const std::string& /*node*/, const std::string& /*text*/,
                                                 std::chrono::milliseconds /*deadline*/) override {
        return std::make_unique<Stream>(rows_);
    }
    bool online(const std::string& /*node*/) override { return true; }

private:
    struct Stream : vexhost::MemberStream {
        explicit Stream(const std::vector<std::vector<vexhost::ColumnValue>>& given) : rows(given) {}
        int32_t next(std::vector<vexhost::ColumnValue>* row, std::string* /*error*/) override {
            if (at >= rows.size()) return vexhost::kHostNoMoreRows;
            *row = rows[at++];
            return vexhost::kHostOk;
        }
        const std::vector<std::vector<vexhost::ColumnValue>>& rows;
        std::size_t at = 0;
    };
    std::string node_;
    std::vector<std::vector<vexhost::ColumnValue>> rows_;
};

vexhost::ColumnValue textValue(std::string_view text) {
    return {vexhost::ColumnValue::Kind::kText, 0, text};
}
vexhost::ColumnValue integerValue(int64_t value) {
    return {vexhost::ColumnValue::Kind::kInteger, value, {}};
}

// The rows of a member's agent reach the plug-in as the group database's rows would: CHAR blank-padded,
// NULL as blanks or 0, INTEGER as its low 32 bits, little-endian.
TEST(SqlServiceTest, ARoutedRowIsDeliveredAsALocalRowWouldBe) {
    vextest::GroupScript group;
    group.node(kNodeB, "MZRQL:RQLA2:SYSB");
    auto server = group.open();
    ASSERT_NE(server, nullptr);
    server->routeMembers(std::make_shared<ScriptedRoute>(
        kNodeB, std::vector<std::vector<vexhost::ColumnValue>>{
                    {textValue("SYSA"), textValue("GBP_EXACTLY_16_C"), integerValue(0x01020304), integerValue(-2)},
                    {textValue("SY"), textValue("S2"), integerValue(INT32_MAX), integerValue(INT32_MIN)},
                    {{}, textValue(""), {}, integerValue(0x100000005LL)},
                }));
    Outcome out = runStatement(*server, "SELECT SMFID, STRUCTN, RD_COUNT, XI_COUNT FROM VEX.LGB_POOL " + at(kNodeB));
    ASSERT_EQ(out.status, 0) << lastError(*server);
    const std::vector<Row> expected = {
        {"SYSA", "GBP_EXACTLY_16_C", std::string("\x04\x03\x02\x01", 4), std::string("\xFE\xFF\xFF\xFF", 4)},
        {"SY  ", chars("S2", 16), std::string("\xFF\xFF\xFF\x7F", 4), std::string("\x00\x00\x00\x80", 4)},
        {"    ", chars("", 16), std::string(4, '\0'), std::string("\x05\x00\x00\x00", 4)},
    };
    EXPECT_EQ(out.rows, expected);
    EXPECT_EQ(out.endStatus, vexhost::kHostNoMoreRows);
}

// A routed row with a value no row of the group database could hold ends the output after the rows
// before it, with the reason; so does a row of another width than the statement's.
TEST(SqlServiceTest, ARoutedValueThatItsColumnCannotHoldEndsTheOutput) {
    const std::string longest(static_cast<std::size_t>(vexhost::kMaxDataLength), 'L');
    const std::string tooLong = longest + "L";
    const std::vector<vexhost::ColumnValue> good = {textValue("SYSA"), textValue(longest), integerValue(1)};
    struct Case {
        std::vector<vexhost::ColumnValue> row;
        std::string reason;
    };
    const Case cases[] = {
        {{textValue("SYSAB"), textValue("x"), integerValue(1)},
         "the member's column 1 holds 5 bytes, more than its width 4"},
        {{integerValue(1), textValue("x"), integerValue(1)}, "the member's column 1 is CHAR, the value is an integer"},
        {{textValue("SYSA"), textValue(tooLong), integerValue(1)}, "the member's column 2 holds more than 32767 bytes"},
        {{textValue("SYSA"), textValue("x"), textValue("1")}, "the member's column 3 is INTEGER, the value is text"},
        {{textValue("SYSA"), textValue("x")}, "the member sent a row of 2 columns, the statement has 3"},
    };
    vextest::GroupScript group;
    group.node(kNodeB, "MZRQL:RQLA2:SYSB");
    auto server = group.open();
    ASSERT_NE(server, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        server->routeMembers(
            std::make_shared<ScriptedRoute>(kNodeB, std::vector<std::vector<vexhost::ColumnValue>>{good, c.row}));
        Outcome out =
            runStatement(*server, "SELECT SMFID, STRUCTN || '' AS S, RD_COUNT FROM VEX.LGB_POOL " + at(kNodeB));
        ASSERT_EQ(out.status, 0) << lastError(*server);
        ASSERT_EQ(out.rows.size(), 1u);
        EXPECT_EQ(out.rows[0], (Row{"SYSA", longest, std::string("\x01\x00\x00\x00", 4)}));
        EXPECT_EQ(out.endStatus, vexhost::kHostSqlError);
        EXPECT_EQ(out.fetchAfterEnd, vexhost::kHostSqlError);
        EXPECT_EQ(lastError(*server), c.reason);
    }
}

// The OutputSqlda reports one entry per result column, each of its column's width: `*` gives the
// visible columns only (a member table's node column stays hidden); a count is an INTEGER.
TEST(SqlServiceTest, OutputSqldaHasOneEntryPerResultColumn) {
    auto server = standardGroup().open();
    ASSERT_NE(server, nullptr);
    struct Case {
        std::string sql;
        std::vector<std::size_t> widths;
    };
    const std::vector<Case> cases = {
        {"SELECT * FROM W9SRV.INODESTS", {32, 32, 1, 1, 2, 8, 32}},
        {"SELECT W9ONLINE FROM W9SRV.INODESTS", {1}},
        {"SELECT * FROM VEX.LGB_POOL " + at(kNodeA), {32, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 16, 8, 16, 8, 5, 8}},
        {"SELECT * FROM VEX.LGBP_CONN " + at(kNodeA), {32, 16, 8, 8, 16, 8, 8, 16, 8, 4, 8}},
        {"SELECT COUNT(*) FROM VEX.LGB_POOL " + at(kNodeA), {4}},
    };
    for (const Case& c : cases) {
        Outcome out = runStatement(*server, c.sql);
        ASSERT_EQ(out.status, 0) << c.sql << ": " << lastError(*server);
        EXPECT_EQ(out.columnCount, static_cast<int>(c.widths.size())) << c.sql;
        ASSERT_FALSE(out.rows.empty()) << c.sql;
        for (const Row& row : out.rows) {
            std::vector<std::size_t> widths;
            for (const std::string& value : row) widths.push_back(value.size());
            EXPECT_EQ(widths, c.widths) << c.sql;
        }
    }
    EXPECT_EQ(rowsOf(*server, "SELECT COUNT(*) FROM VEX.LGB_POOL " + at(kNodeA)), std::vector<Row>{{le32(2)}});
}

// Fetch after the last row answers 100, and keeps answering 100; with no rows the first fetch does.
TEST(SqlServiceTest, FetchAfterTheLastRowReturns100) {
    auto server = standardGroup().open();
    ASSERT_NE(server, nullptr);
    struct Case {
        std::string sql;
        std::size_t rows;
    };
    const std::vector<Case> cases = {
        {kPoolAtA, 2},
        {"SELECT STRUCTN FROM VEX.LGB_POOL " + at(kNodeC), 0},
        {"SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE = 'NONE'", 0},
    };
    for (const Case& c : cases) {
        logOf(*server).clear();
        Outcome out = runStatement(*server, c.sql);
        EXPECT_EQ(out.status, 0) << c.sql;
        EXPECT_EQ(out.rows.size(), c.rows) << c.sql;
        EXPECT_EQ(out.endStatus, vexhost::kHostNoMoreRows) << c.sql;
        EXPECT_EQ(out.fetchAfterEnd, vexhost::kHostNoMoreRows) << c.sql;
        auto calls = logOf(*server).calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), Op::kFetch), static_cast<std::ptrdiff_t>(c.rows + 2)) << c.sql;
    }
}

// ---- Keys and fault injection.

// A failure rule makes the chosen call answer its status without acting, and a key rule on an operation
// that fills no handle makes the host answer 2 the same way: made again, the call succeeds and the run
// ends exactly as a clean one, with the same rows, no handle left and the call log of a clean run plus
// the repeated call.
TEST(SqlServiceTest, RefusedCallAnswersItsStatusAndDoesNothing) {
    auto server = standardGroup().open();
    ASSERT_NE(server, nullptr);
    logOf(*server).clear();
    const std::vector<Row> clean = rowsOf(*server, kPoolAtA);
    ASSERT_EQ(clean.size(), 2u);
    const std::vector<Op> cleanCalls = logOf(*server).calls();

    constexpr int32_t kInjected = 33;
    enum class Rule { kFailure, kKey };
    struct Case {
        Rule rule;
        Op op;
        int nth;
    };
    const std::vector<Case> cases = {
        {Rule::kFailure, Op::kCreatePath, 1},
        {Rule::kFailure, Op::kCreatePlan, 1},
        {Rule::kFailure, Op::kCreateRequest, 1},
        {Rule::kFailure, Op::kGetInputSqlda, 1},
        {Rule::kFailure, Op::kOpenRequest, 1},
        {Rule::kFailure, Op::kGetOutputSqlda, 1},
        {Rule::kFailure, Op::kFetch, 1},
        {Rule::kFailure, Op::kFetch, 2},
        {Rule::kFailure, Op::kFetch, 3},
        {Rule::kFailure, Op::kCloseRequest, 1},
        {Rule::kFailure, Op::kDropRequest, 1},
        {Rule::kFailure, Op::kDropPlan, 1},
        {Rule::kFailure, Op::kDropPath, 1},
        {Rule::kKey, Op::kGetInputSqlda, 1},
        {Rule::kKey, Op::kOpenRequest, 1},
        {Rule::kKey, Op::kGetOutputSqlda, 1},
        {Rule::kKey, Op::kFetch, 1},
        {Rule::kKey, Op::kFetch, 2},
        {Rule::kKey, Op::kCloseRequest, 1},
        {Rule::kKey, Op::kDropRequest, 1},
        {Rule::kKey, Op::kDropPlan, 1},
        {Rule::kKey, Op::kDropPath, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rule == Rule::kKey ? "key rule on " : "failure rule on ") + vexhost::opName(c.op) +
                     ", call " + std::to_string(c.nth));
        faultsOf(*server).clear();
        logOf(*server).clear();
        int32_t status = kInjected;
        if (c.rule == Rule::kFailure) {
            faultsOf(*server).failCall(c.op, c.nth, kInjected);
        } else {
            faultsOf(*server).mismatchKey(c.op, c.nth);
            status = kStatusKeyMismatch;
        }
        Outcome out = runStatement(*server, kPoolAtA, Retry{status});
        EXPECT_EQ(out.refused, std::vector<Op>{c.op});
        EXPECT_EQ(out.status, 0) << lastError(*server);
        EXPECT_EQ(out.rows, clean);
        EXPECT_EQ(out.endStatus, vexhost::kHostNoMoreRows);
        EXPECT_EQ(logOf(*server).calls(), withRepeated(cleanCalls, c.op, c.nth));
    }
}

// Without the retry, the injected status is what the run ends with, at the chosen operation.
TEST(SqlServiceTest, InjectedStatusIsReturnedByTheChosenCall) {
    auto server = standardGroup().open();
    ASSERT_NE(server, nullptr);
    struct Case {
        Op op;
        int32_t status;
        int live;  // handles right after the failing call
    };
    const std::vector<Case> cases = {
        {Op::kCreatePath, 41, 0},    {Op::kCreatePlan, 42, 1},  {Op::kCreateRequest, 43, 2},
        {Op::kGetInputSqlda, 44, 4}, {Op::kOpenRequest, 45, 4}, {Op::kGetOutputSqlda, 46, 4},
    };
    for (const Case& c : cases) {
        faultsOf(*server).clear();
        faultsOf(*server).failCall(c.op, 1, c.status);
        Outcome out = runStatement(*server, kPoolAtA);
        EXPECT_EQ(out.status, c.status) << vexhost::opName(c.op);
        EXPECT_EQ(out.failedAt, c.op) << vexhost::opName(c.op);
        EXPECT_EQ(out.liveAtFailure, c.live) << vexhost::opName(c.op);
        EXPECT_TRUE(out.rows.empty()) << vexhost::opName(c.op);
    }
    faultsOf(*server).clear();
    faultsOf(*server).failCall(Op::kFetch, 2, 47);
    Outcome out = runStatement(*server, kPoolAtA);
    EXPECT_EQ(out.rows.size(), 1u);
    EXPECT_EQ(out.endStatus, 47);
}

// A persistent failure rule hits its nth call and every later one, until the faults are cleared; the
// refused fetches consume no row.
TEST(SqlServiceTest, PersistentFailureHitsEveryLaterCall) {
    auto server = standardGroup().open();
    ASSERT_NE(server, nullptr);
    Session s;
    ASSERT_EQ(s.createPath(), 0);
    ASSERT_EQ(s.createPlan(kPoolAtA), 0);
    ASSERT_EQ(s.createRequest(), 0);
    ASSERT_EQ(s.getInputSqlda(), 0);
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.getOutputSqlda(), 0);
    faultsOf(*server).failCall(Op::kFetch, 2, 44, /*persistent=*/true);
    ASSERT_EQ(s.fetch(), 0);
    EXPECT_EQ(vexhost::withoutTrailingBlanks(s.row()[0]), "DSNA_GBP0");
    EXPECT_EQ(s.fetch(), 44);
    EXPECT_EQ(s.fetch(), 44);
    EXPECT_EQ(s.fetch(), 44);
    faultsOf(*server).clear();
    ASSERT_EQ(s.fetch(), 0);
    EXPECT_EQ(vexhost::withoutTrailingBlanks(s.row()[0]), "DSNA_GBP1");
    EXPECT_EQ(s.fetch(), vexhost::kHostNoMoreRows);
    EXPECT_EQ(s.close(), 0);
    EXPECT_EQ(s.dropRequest(), 0);
    EXPECT_EQ(s.dropPlan(), 0);
    EXPECT_EQ(s.dropPath(), 0);
    EXPECT_EQ(liveHandles(*server), 0);
}

// A handle handed out with a mismatched key cannot be used: the next call through it answers 2 and
// does nothing (the typed wrapper calls no host operation; create request checks its plans' keys
// itself).  With the handle's own key the same call succeeds and the run ends as a clean one.
TEST(SqlServiceTest, HandleHandedOutWithAMismatchedKeyAnswers2) {
    auto server = standardGroup().open();
    ASSERT_NE(server, nullptr);
    logOf(*server).clear();
    const std::vector<Row> clean = rowsOf(*server, kPoolAtA);
    const std::vector<Op> cleanCalls = logOf(*server).calls();

    struct Case {
        std::optional<Op> filledBy;  // the operation whose handle is mismatched; none: the output handles
        HandleRef Session::*handle;
        Op refused;        // the first call that uses it
        bool hostAnswers;  // the host answers 2 itself (the call is logged)
        int liveBefore;    // handles created before the refused call
    };
    const std::vector<Case> cases = {
        {Op::kCreatePath, &Session::path, Op::kCreatePlan, false, 1},
        {Op::kCreatePlan, &Session::plan, Op::kCreateRequest, true, 2},
        {Op::kCreateRequest, &Session::request, Op::kGetInputSqlda, false, 4},
        {std::nullopt, &Session::output, Op::kGetOutputSqlda, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(vexhost::opName(c.refused));
        faultsOf(*server).clear();
        logOf(*server).clear();
        if (c.filledBy) {
            faultsOf(*server).mismatchKey(*c.filledBy, 1);
        } else {
            faultsOf(*server).mismatchOutputKey(1);
        }
        int liveWhenRefused = -1;
        auto useOwnKey = [&](Session& s) {
            liveWhenRefused = liveHandles(*server);
            HandleRef& ref = s.*c.handle;
            ASSERT_NE(ref.handle, nullptr);
            EXPECT_NE(static_cast<uint16_t>(ref.keyWord & 0xFFFFu), ref.handle->key);
            ref.keyWord = (ref.keyWord & 0xFFFF0000u) | ref.handle->key;
        };
        Outcome out = runStatement(*server, kPoolAtA, Retry{kStatusKeyMismatch, useOwnKey});
        EXPECT_EQ(out.refused, std::vector<Op>{c.refused});
        EXPECT_EQ(out.status, 0) << lastError(*server);
        EXPECT_EQ(out.rows, clean);
        EXPECT_EQ(logOf(*server).calls(), c.hostAnswers ? withRepeated(cleanCalls, c.refused, 1) : cleanCalls);
        // The refused call made nothing: what is live is what was created before it.
        EXPECT_EQ(liveWhenRefused, c.liveBefore);
    }
}

// Every handle has its own key, and the host checks it itself: presented with another handle's key
// word, an operation answers 2 and does nothing.
TEST(SqlServiceTest, EveryHandleHasItsOwnKey) {
    auto server = standardGroup().open();
    ASSERT_NE(server, nullptr);
    Session s;
    ASSERT_EQ(s.createPath(), 0);
    ASSERT_EQ(s.createPlan(kPoolAtA), 0);
    ASSERT_EQ(s.createRequest(), 0);
    ASSERT_EQ(s.getInputSqlda(), 0);
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.getOutputSqlda(), 0);
    const std::vector<const HandleRef*> refs = {&s.path, &s.plan, &s.request, &s.output};
    for (std::size_t i = 0; i < refs.size(); ++i) {
        EXPECT_NE(refs[i]->handle->key, 0u) << i;
        EXPECT_EQ(static_cast<uint16_t>(refs[i]->keyWord & 0xFFFFu), refs[i]->handle->key) << i;
        for (std::size_t j = 0; j < i; ++j) {
            EXPECT_NE(refs[i]->handle->key, refs[j]->handle->key) << i << ", " << j;
        }
    }
    auto slot = [](const HandleRef& ref, int index) { return ref.handle->impl->sqlOps[index]; };
    const int live = liveHandles(*server);
    ASSERT_EQ(live, 4);

    HandleRef extra{};
    auto createPlan = reinterpret_cast<CreatePlanOp>(slot(s.path, kSqlCreatePlan));
    EXPECT_EQ(createPlan(s.plan.keyWord, s.path.handle, kPoolAtA, &extra), kStatusKeyMismatch);
    EXPECT_EQ(extra.handle, nullptr);
    auto fetch = reinterpret_cast<FetchOp>(slot(s.output, kSqlFetch));
    EXPECT_EQ(fetch(s.request.keyWord, s.output.handle, s.sqlda), kStatusKeyMismatch);
    auto close = reinterpret_cast<CloseRequestOp>(slot(s.request, kSqlCloseRequest));
    EXPECT_EQ(close(s.output.keyWord, s.request.handle), kStatusKeyMismatch);
    auto dropPlan = reinterpret_cast<DropOp>(slot(s.plan, kSqlDrop));
    EXPECT_EQ(dropPlan(s.path.keyWord, s.plan.handle), kStatusKeyMismatch);
    auto dropRequest = reinterpret_cast<DropOp>(slot(s.request, kSqlDrop));
    EXPECT_EQ(dropRequest(s.plan.keyWord, s.request.handle), kStatusKeyMismatch);
    auto dropPath = reinterpret_cast<DropOp>(slot(s.path, kSqlDrop));
    EXPECT_EQ(dropPath(s.request.keyWord, s.path.handle), kStatusKeyMismatch);
    EXPECT_EQ(liveHandles(*server), live);

    // The request is still open and its first row still unread.
    ASSERT_EQ(s.fetch(), 0);
    EXPECT_EQ(vexhost::withoutTrailingBlanks(s.row()[0]), "DSNA_GBP0");
    EXPECT_EQ(s.close(), 0);
    EXPECT_EQ(s.dropRequest(), 0);
    EXPECT_EQ(s.dropPlan(), 0);
    EXPECT_EQ(s.dropPath(), 0);
    EXPECT_EQ(liveHandles(*server), 0);
}

// ---- Member statements sent ahead.

// A route to members that stand in for agents: every statement it is sent is recorded, and its stream
// gives one row that names the node it was started for and how many times its text was sent.
class RecordingRoute final : public vexhost::MemberRoute {
public:
    explicit RecordingRoute(std::set<std::string> nodes) : nodes_(std::move(nodes)) {}

    bool routes(const std::string& node) const override { return nodes_.contains(node); }
    bool online(const std::string& node) override { return nodes_.contains(node); }
    std::unique_ptr<vexhost::MemberStream> start(const std::string& node, const std::string& text,
                                                 std::chrono::milliseconds /*deadline*/) override {
        sent.push_back(text);
        return std::make_unique<OneRow>(node, ++sends_[text]);
    }

    std::vector<std::string> sent;  // every statement started, in order

private:
    class OneRow final : public vexhost::MemberStream {
    public:
        OneRow(std::string node, int sends) : node_(std::move(node)), sends_(sends) {}
        int32_t next(std::vector<vexhost::ColumnValue>* row, std::string* /*error*/) override {
            if (given_) return vexhost::kHostNoMoreRows;
            given_ = true;
            row->assign(2, {});
            (*row)[0].kind = vexhost::ColumnValue::Kind::kText;
            (*row)[0].text = node_;
            (*row)[1].kind = vexhost::ColumnValue::Kind::kInteger;
            (*row)[1].integer = sends_;
            return vexhost::kHostOk;
        }

    private:
        std::string node_;
        int sends_;
        bool given_ = false;
    };

    std::set<std::string> nodes_;
    std::map<std::string, int> sends_;
};

// Whatever order a pass asks its members in, each member statement gives its own node's rows, and no
// statement is sent twice: with every guess sent at once, and with a window that sends them one or two
// at a time in an order the pass does not follow.
TEST(SqlServiceGuessTest, EachMemberIsServedWhateverOrderThePassAsksIn) {
    const std::vector<std::pair<std::string, std::string>> members = {
        {kNodeA, "MZRQL:RQLA1:SYSA"}, {kNodeB, "MZRQL:RQLA2:SYSB"}, {kNodeC, "MZRQL:RQLA3:SYSC"}};
    auto statementAt = [&](std::size_t member) {
        return "SELECT ORIGINNODE, RD_COUNT FROM VEX.LGB_POOL AT('" + members[member].first +
               "') WHERE ORIGINNODE = '" + members[member].second + "'";
    };
    const std::vector<std::vector<std::size_t>> orders = {{2, 1, 0}, {0, 1, 2}, {1, 0, 2}, {0, 2, 1}};
    for (std::size_t window : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
        for (const std::vector<std::size_t>& order : orders) {
            SCOPED_TRACE("window " + std::to_string(window) + ", first member " + std::to_string(order[0]));
            auto server = standardGroup().open(true, {.guessWindow = window});
            ASSERT_NE(server, nullptr);
            auto route = std::make_shared<RecordingRoute>(std::set<std::string>{kNodeA, kNodeB, kNodeC});
            server->routeMembers(route);
            EXPECT_EQ(rowsOf(*server, "SELECT THRUNODE FROM W9SRV.INODESTS WHERE NODETYPE = 'V'").size(), 3u);
            for (std::size_t member : order) {
                EXPECT_EQ(rowsOf(*server, statementAt(member)),
                          (std::vector<Row>{{chars(members[member].first, 32), le32(1)}}))
                    << statementAt(member);
                // The first statement, sent at its turn, and as many guesses as the window holds.
                if (member == order[0]) {
                    EXPECT_EQ(route->sent.size(), 1 + (window == 0 ? 2 : std::min<std::size_t>(window, 2)));
                }
            }
            std::vector<std::string> sent = route->sent;
            std::sort(sent.begin(), sent.end());
            EXPECT_EQ(sent, (std::vector<std::string>{statementAt(0), statementAt(1), statementAt(2)}));
            const vexhost::GuessCounts guesses = guessCounts(*server);
            EXPECT_GE(guesses.sent, 1);
            EXPECT_EQ(guesses.open, 0);
            EXPECT_EQ(guesses.cancelled, 0);
        }
    }
}

// A route whose first call to `slowNode` fails its statement (as an agent that is stopped fails it at
// the call's deadline) once the test's own wait is over; every other call gives one row.  It keeps the
// deadline each call was started with.
class SlowFirstCallRoute final : public vexhost::MemberRoute {
public:
    SlowFirstCallRoute(std::set<std::string> nodes, std::string slowNode, std::chrono::milliseconds wait)
        : nodes_(std::move(nodes)), slowNode_(std::move(slowNode)), wait_(wait) {}

    bool routes(const std::string& node) const override { return nodes_.contains(node); }
    bool online(const std::string& node) override { return nodes_.contains(node); }
    std::unique_ptr<vexhost::MemberStream> start(const std::string& node, const std::string& /*text*/,
                                                 std::chrono::milliseconds deadline) override {
        calls.emplace_back(node, deadline);
        const bool fails = node == slowNode_ && !failedOnce_;
        failedOnce_ = failedOnce_ || fails;
        return std::make_unique<Stream>(node, fails ? wait_ : std::chrono::milliseconds(-1));
    }

    std::vector<std::pair<std::string, std::chrono::milliseconds>> calls;  // node and deadline, in order

private:
    class Stream final : public vexhost::MemberStream {
    public:
        Stream(std::string node, std::chrono::milliseconds failAfter) : node_(std::move(node)), failAfter_(failAfter) {}
        int32_t next(std::vector<vexhost::ColumnValue>* row, std::string* error) override {
            if (failAfter_.count() >= 0) {
                std::this_thread::sleep_for(failAfter_);
                *error = "DEADLINE_EXCEEDED: Deadline Exceeded";
                return vexhost::kHostSqlError;
            }
            if (given_) return vexhost::kHostNoMoreRows;
            given_ = true;
            row->assign(2, {});
            (*row)[0].kind = vexhost::ColumnValue::Kind::kText;
            (*row)[0].text = node_;
            (*row)[1].kind = vexhost::ColumnValue::Kind::kInteger;
            (*row)[1].integer = 1;
            return vexhost::kHostOk;
        }

    private:
        std::string node_;
        std::chrono::milliseconds failAfter_;
        bool given_ = false;
    };

    std::set<std::string> nodes_;
    std::string slowNode_;
    std::chrono::milliseconds wait_;
    bool failedOnce_ = false;
};

// A guess sent ahead that fails before its first row is sent again at its statement's turn, but only
// with what is left of that statement's deadline: the time spent waiting on the failed guess counts, so
// that no member statement, guessed or not, runs past its deadline.
TEST(SqlServiceGuessTest, AGuessSentAgainHasOnlyWhatIsLeftOfItsStatementsDeadline) {
    constexpr std::chrono::milliseconds kDeadline{2000};
    constexpr std::chrono::milliseconds kWait{300};
    auto server = standardGroup().open(true, {.statementDeadline = kDeadline});
    ASSERT_NE(server, nullptr);
    auto route = std::make_shared<SlowFirstCallRoute>(std::set<std::string>{kNodeA, kNodeB}, kNodeB, kWait);
    server->routeMembers(route);
    auto statementAt = [](const char* node, const char* origin) {
        return "SELECT ORIGINNODE, RD_COUNT FROM VEX.LGB_POOL AT('" + std::string(node) + "') WHERE ORIGINNODE = '" +
               origin + "'";
    };
    EXPECT_EQ(rowsOf(*server, "SELECT THRUNODE FROM W9SRV.INODESTS WHERE NODETYPE = 'V'").size(), 3u);
    EXPECT_EQ(rowsOf(*server, statementAt(kNodeA, "MZRQL:RQLA1:SYSA")).size(), 1u);
    EXPECT_EQ(rowsOf(*server, statementAt(kNodeB, "MZRQL:RQLA2:SYSB")),
              (std::vector<Row>{{chars(kNodeB, 32), le32(1)}}));
    // A's statement and B's guess sent with it, and B's statement sent again at its turn.
    std::vector<std::chrono::milliseconds> atB;
    for (const auto& [node, deadline] : route->calls) {
        if (node == kNodeB) atB.push_back(deadline);
    }
    ASSERT_EQ(route->calls.size(), 3u);
    ASSERT_EQ(atB.size(), 2u);
    EXPECT_LE(atB[1], kDeadline - kWait) << "the statement sent again had its whole deadline anew";
    EXPECT_GT(atB[1].count(), 0);
}

}  // namespace
