// The group buffer pool table end to end through the SQLite host: the member statements byte for byte,
// the merge, the origin node rewrite, every failure of the collection, and the process handler's
// filters and passes.  Every test ends with no host handle and no heap block left.
#include "gbpool/pool_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/dataserver/data_server_faults.h"
#include "host/dataserver/data_server_testing.h"
#include "support/group_fixture.h"
#include "support/table_driver.h"
#include "support/trace_capture.h"
#include "util/heap.h"

namespace {

using vex::PoolRow;
using vexhost::HostRequest;
using vexhost::Op;
using vexhost::QueryFilter;
using vextest::field;
using vextest::padded;
using Driver = vextest::TableDriver<vex::PoolTable>;
namespace heapfault = vex::heapfault;

// The select list also fixes the column numbers used for fault injection. Counting from zero,
// RD_COUNT is 1, STRUCTN is 11, DSGROUP is 12 and IDNAME is 16, seventeen in all. Tests also use
// this text as the prefix that tells member statements from the other statements in the host's
// log, so a changed column order or spacing affects more than the byte-for-byte comparisons.
constexpr char kSelect[] =
    "SELECT ORIGINNODE,RD_COUNT,RD_HIT_CNT,RD_HIT_PCT,XI_COUNT,XI_RATE,DIRENT,DATAPG,STRUCTS,CONNECT,SMFID,STRUCTN,"
    "DSGROUP,TIMESTAMP,STRUCTST,STRUCTT,IDNAME FROM VEX.LGB_POOL";

// Nothing is escaped here: a name containing a quote must be passed with the quote already
// doubled, as in RQL''A:SYSA. The clause brings its own leading " AND", so an empty one leaves
// just the two fixed conditions before the semicolon.
std::string memberStatement(const std::string& at, const std::string& origin, const std::string& idnameClause = "") {
    return std::string(kSelect) + " AT('" + at + "') WHERE STRUCTT = 'CACHE' AND ORIGINNODE ='" + origin + "'" +
           idnameClause + ";";
}

// IDNAME follows DSGROUP here, yet the two do different work: the member statement filters on
// IDNAME, while DSGROUP is part of the merge key. A test that needs them to differ must set idname
// after this call. The counts and the structure type keep the defaults of PoolValues.
vextest::PoolValues poolRow(const std::string& origin, const std::string& structn, const std::string& timestamp,
                            const std::string& dsgroup = "DSNA") {
    vextest::PoolValues v;
    v.origin = origin;
    v.structn = structn;
    v.timestamp = timestamp;
    v.dsgroup = dsgroup;
    v.idname = dsgroup;
    return v;
}

class PoolTableTest : public ::testing::Test {
protected:
    // Disarming comes before the baseline is read, so a countdown left by an earlier test cannot
    // hit this one's allocations.
    void SetUp() override {
        heapfault::disarm();
        heapBaseline_ = heapfault::outstanding();
    }
    // The order matters. The request goes first, so that whatever it still holds is given back
    // before handles and blocks are counted. Faults are cleared before the handle count, so no
    // injected failure is still pending while the server is examined. The handle check covers only
    // the server that is open at the end; tests that close servers in a loop leave the earlier
    // ones out of it.
    void TearDown() override {
        heapfault::disarm();
        request_.reset();
        if (server_) {
            faultsOf(*server_).clear();
            EXPECT_EQ(liveHandles(*server_), 0) << "host handles left";
        }
        EXPECT_EQ(heapfault::outstanding(), heapBaseline_) << "heap blocks left";
    }

    // Two members of group DSNA, one offline member, and a member of group DSNB.
    static vextest::GroupScript twoMembers() {
        // No pool rows are scripted here, so both members are asked but deliver nothing until a
        // test adds rows with pool().
        vextest::GroupScript group;
        // The first name is the one the statement addresses in AT('...'), the second is the value
        // compared with ORIGINNODE.
        group.node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA").node("RQLA2:SYSB:RQL", "MZRQL:RQLA2:SYSB");
        return group;
    }

    // The two members, each reporting one cache structure of its own (GBP0 and GBP1).
    static vextest::GroupScript twoMembersOneStructureEach() {
        vextest::GroupScript group = twoMembers();
        // The structure names differ, so the merge keys differ and a pass yields two group rows.
        // With one shared name it would yield a single row.
        group.pool("RQLA1:SYSA:RQL", poolRow("MZRQL:RQLA1:SYSA", "GBP0", "1261222140000000"))
            .pool("RQLA2:SYSB:RQL", poolRow("MZRQL:RQLA2:SYSB", "GBP1", "1261222140000000"));
        return group;
    }

    // The returned reference is valid only until the next call, which destroys the request it
    // refers to. The request stays in the fixture after the test body is done with it, so its
    // recorded rows and work area can still be inspected after terminate.
    HostRequest& newRequest(std::vector<QueryFilter> filters = {}) {
        request_ = std::make_unique<HostRequest>("VEX.GBPOOL", filters);
        return *request_;
    }
    // The log accumulates across passes, and this returns all that it holds. Two passes over two
    // members therefore give four statements unless the log is cleared in between. The node list's
    // own statement is left out because it does not begin with kSelect.
    std::vector<std::string> memberStatements() const {
        std::vector<std::string> out;
        for (const std::string& s : logOf(*server_).statements())
            if (s.rfind(kSelect, 0) == 0) out.push_back(s);
        return out;
    }
    // One whole request: start, one pass, terminate.
    Driver::Pass query(std::vector<QueryFilter> filters = {}) {
        // The request is not released after terminate, because several tests read
        // rowAddressesOf(*request_) once this has returned.
        HostRequest& request = newRequest(std::move(filters));
        EXPECT_EQ(Driver::start(request), 0);
        Driver::Pass result = Driver::pass(request);
        EXPECT_EQ(Driver::terminate(request), 0);
        return result;
    }

    // Declared before request_, so on destruction the request goes first and the server second.
    std::unique_ptr<vexhost::DataServer> server_;
    std::unique_ptr<HostRequest> request_;
    long heapBaseline_ = 0;
};

// Operator 1 is the comparison the process handler accepts for an index filter. A filter built
// with operator 2 is passed over, as the "IDNAME other operator" case below shows.
QueryFilter filter(const std::string& column, const std::string& value, int16_t op = 1) {
    QueryFilter f;
    f.op = op;
    f.column = column;
    f.value = value;
    return f;
}

TEST_F(PoolTableTest, MemberStatementsByteForByte) {
    struct Case {
        const char* title;
        std::vector<QueryFilter> filters;
        std::string idnameClause;
    };
    // The value is padded to its eight characters before quotes are doubled. D'NA becomes D'NA
    // plus four blanks and only then D''NA plus four blanks, so the literal is nine characters
    // long but still stands for eight. With only an ORIGINNODE filter the group is the text before
    // the first colon, so DSNA:RQLplex:DSGROUP gives DSNA.
    const std::vector<Case> cases = {
        {"no filter", {}, ""},
        {"IDNAME filter", {filter("IDNAME", "DSNA")}, " AND IDNAME ='DSNA    '"},
        {"three-character IDNAME", {filter("IDNAME", "ABC")}, " AND IDNAME ='ABC     '"},
        {"derived from ORIGINNODE", {filter("ORIGINNODE", "DSNA:RQLplex:DSGROUP")}, " AND IDNAME ='DSNA    '"},
        {"quote in IDNAME", {filter("IDNAME", "D'NA")}, " AND IDNAME ='D''NA    '"},
    };
    server_ = twoMembers().open();
    for (const Case& c : cases) {
        // One server serves all the cases, so the log must be emptied or the statements of earlier
        // cases would be compared as well.
        logOf(*server_).clear();
        query(c.filters);
        // The node list is walked newest first: the member fetched last is asked first.
        EXPECT_EQ(memberStatements(),
                  (std::vector<std::string>{memberStatement("RQLA2:SYSB:RQL", "MZRQL:RQLA2:SYSB", c.idnameClause),
                                            memberStatement("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA", c.idnameClause)}))
            << c.title;
    }
}

TEST_F(PoolTableTest, QuotesInNamesAndValuesStayInsideTheirLiteralAndReachTheMember) {
    // The quote appears in the node name, the origin, the structure and the group, so each place
    // where a name enters the statement text is exercised. The member exists only under the
    // unescaped names, so a row can arrive only if the doubled quotes are read back as single
    // ones.
    server_ = vextest::GroupScript()
                  .node("RQL'A:SYSA", "MZRQL:O'K")
                  .pool("RQL'A:SYSA", poolRow("MZRQL:O'K", "D'NA_GBP0", "1261222145500000", "D'NA"))
                  .open();
    Driver::Pass result = query({filter("IDNAME", "D'NA")});
    EXPECT_EQ(memberStatements(),
              std::vector<std::string>{memberStatement("RQL''A:SYSA", "MZRQL:O''K", " AND IDNAME ='D''NA    '")});
    ASSERT_EQ(result.rows.size(), 1u);  // the member really matched the intended values
    EXPECT_EQ(field(result.rows[0].STRUCTN), padded("D'NA_GBP0", 16));
}

// A THRUNODE of the full 32 characters is asked at its whole name: the member exists under that name
// only, and its rows arrive.
TEST_F(PoolTableTest, ThirtyTwoCharacterNodeIsAskedAtItsWholeName) {
    // A copy that gave up its last character to a terminator would ask for a 31-character name
    // that no member has. The length assertion below keeps the literal at the limit if somebody
    // edits it.
    const std::string node = "RQLA1:SYSA:RQL:ABCDEFGHIJKLMNOPQ";
    ASSERT_EQ(node.size(), 32u);
    server_ = vextest::GroupScript()
                  .node(node, "MZRQL:RQLA1:SYSA")
                  .pool(node, poolRow("MZRQL:RQLA1:SYSA", "DSNA_GBP0", "1261222145500000"))
                  .open();
    Driver::Pass result = query();
    EXPECT_EQ(memberStatements(), std::vector<std::string>{memberStatement(node, "MZRQL:RQLA1:SYSA")});
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(field(result.rows[0].STRUCTN), padded("DSNA_GBP0", 16));
}

// A group whose name begins like one of the database's own names is filtered like any other.
TEST_F(PoolTableTest, GroupNamedLikeADatabaseNameIsFiltered) {
    // SQLITE_G fills all eight characters, so the filter value has no padding. The DSNA row is
    // there to be excluded: without a working filter two rows would come back.
    server_ = vextest::GroupScript()
                  .node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA")
                  .pool("RQLA1:SYSA:RQL", poolRow("MZRQL:RQLA1:SYSA", "SQLITE_G_GBP0", "1261222145500000", "SQLITE_G"))
                  .pool("RQLA1:SYSA:RQL", poolRow("MZRQL:RQLA1:SYSA", "DSNA_GBP0", "1261222145500000"))
                  .open();
    Driver::Pass result = query({filter("IDNAME", "SQLITE_G")});
    EXPECT_EQ(result.statuses.back(), 62);
    ASSERT_EQ(result.rows.size(), 1u) << lastError(*server_);
    EXPECT_EQ(field(result.rows[0].STRUCTN), padded("SQLITE_G_GBP0", 16));
}

TEST_F(PoolTableTest, NodeNamesAreCutAtTheirFirstBlankFromTheSecondCharacter) {
    // In "NODE A" the blank at the fifth position ends the name, leaving NODE, and "MZRQL:ORIGIN
    // X" becomes MZRQL:ORIGIN. In " LEAD" the blank is the first character, which the search
    // skips, so the whole name is kept.
    server_ = vextest::GroupScript().node("NODE A", "MZRQL:ORIGIN X").node(" LEAD", "MZRQL:LEAD").open();
    query();
    EXPECT_EQ(memberStatements(), (std::vector<std::string>{memberStatement(" LEAD", "MZRQL:LEAD"),
                                                            memberStatement("NODE", "MZRQL:ORIGIN")}));
}

TEST_F(PoolTableTest, SameKeyMergesIntoOneRowWithTheSmallerTimestamp) {
    vextest::PoolValues later = poolRow("MZRQL:RQLA2:SYSB", "DSNA_GBP0", "1261222150000000");
    // Sevens in all nine counts make it visible which member's columns survive, since the other
    // row keeps the default counts.
    later.counts = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    server_ = twoMembers()
                  .pool("RQLA1:SYSA:RQL", poolRow("MZRQL:RQLA1:SYSA", "DSNA_GBP0", "1261222140000000"))
                  .pool("RQLA2:SYSB:RQL", later)
                  .open();
    Driver::Pass result = query();
    // Two fetched rows with one key give a single put, answered 0, and then the 62 that ends the
    // pass.
    EXPECT_EQ(result.statuses, (std::vector<int32_t>{0, 62}));
    ASSERT_EQ(result.rows.size(), 1u);
    const PoolRow& row = result.rows[0];
    // The columns of the row merged first (the second member's, asked first), the smaller TIMESTAMP.
    EXPECT_EQ(row.RD_COUNT, 7);
    EXPECT_EQ(row.CONNECT, 7);
    EXPECT_EQ(field(row.TIMESTAMP), "1261222140000000");
    // The origin is rewritten for the group as a whole, so neither member's own MZRQL name remains
    // in the merged row.
    EXPECT_EQ(field(row.ORIGINNODE), padded("DSNA:RQLplex:DSGROUP", 32));
    EXPECT_EQ(field(row.STRUCTT), "CACHE");
    EXPECT_EQ(field(row.IDNAME), padded("DSNA", 8));
    // The row is handed over as raw bytes, so its three filler bytes must be zero and not whatever
    // the memory held before.
    EXPECT_EQ(std::string(row.fill, 3), std::string(3, '\0'));
}

TEST_F(PoolTableTest, KeysDifferInDsgroupOrStructureAndComeNewestFirst) {
    // GBP_C appears under both DSNA and DSNB and must stay two rows, which shows that the
    // structure name alone is not the key. The scripted order is the fetch order, so the expected
    // output is its exact reverse.
    server_ = vextest::GroupScript()
                  .node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA")
                  .pool("RQLA1:SYSA:RQL", poolRow("MZRQL:RQLA1:SYSA", "GBP_A", "1261222140000000"))
                  .pool("RQLA1:SYSA:RQL", poolRow("MZRQL:RQLA1:SYSA", "GBP_B", "1261222140000000"))
                  .pool("RQLA1:SYSA:RQL", poolRow("MZRQL:RQLA1:SYSA", "GBP_C", "1261222140000000"))
                  .pool("RQLA1:SYSA:RQL", poolRow("MZRQL:RQLA1:SYSA", "GBP_C", "1261222140000000", "DSNB"))
                  .open();
    Driver::Pass result = query();
    ASSERT_EQ(result.rows.size(), 4u);
    EXPECT_EQ(field(result.rows[0].STRUCTN), padded("GBP_C", 16));
    EXPECT_EQ(field(result.rows[0].DSGROUP), padded("DSNB", 8));
    EXPECT_EQ(field(result.rows[0].ORIGINNODE), padded("DSNB:RQLplex:DSGROUP", 32));
    EXPECT_EQ(field(result.rows[1].STRUCTN), padded("GBP_C", 16));
    EXPECT_EQ(field(result.rows[1].DSGROUP), padded("DSNA", 8));
    EXPECT_EQ(field(result.rows[2].STRUCTN), padded("GBP_B", 16));
    EXPECT_EQ(field(result.rows[3].STRUCTN), padded("GBP_A", 16));
    // The count in the work area rises with each row put and is back to 0 on the call that answers
    // 62.
    EXPECT_EQ(result.rowCounts, (std::vector<int32_t>{1, 2, 3, 4, 0}));
}

// A group row as a plain merge of the fetched rows makes it: the key, the smallest TIMESTAMP and the
// first row's RD_COUNT (unique per fetched row, so it names the row whose columns were kept).
struct MergedRow {
    std::string dsgroup;
    std::string structn;
    std::string timestamp;
    int32_t firstRow;
    // All four members are compared, so equality covers the retained columns (through firstRow) as
    // well as the key and the timestamp.
    bool operator==(const MergedRow&) const = default;
};

// Lets a failed vector comparison print readable rows, each with the number of the fetched row it
// came from.
std::ostream& operator<<(std::ostream& out, const MergedRow& row) {
    return out << row.dsgroup << "/" << row.structn << " " << row.timestamp << " row " << row.firstRow;
}

// The whole pass against a plain merge of the same rows in the order they were fetched (the members in
// the order they were asked, each member's rows in its table's order): groups of one member and of
// several, keys repeated within a member and across members, and enough keys that the merge's index
// grows while rows are still coming in.
TEST_F(PoolTableTest, PassEqualsAPlainMergeOfTheFetchedRows) {
    struct Case {
        int members;
        int keys;
        int repeats;  // how often each member reports each key
    };
    // 150 distinct keys make the index grow during the pass. The small cases cover the edges: a
    // single row, and one key that arrives four times from two members.
    const Case cases[] = {{1, 1, 1}, {1, 150, 1}, {1, 150, 3}, {1, 40, 2}, {4, 150, 1}, {3, 70, 2}, {2, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.members << " members, " << c.keys << " keys, " << c.repeats << " repeats");
        vextest::GroupScript group;
        std::map<std::string, std::vector<vextest::PoolValues>> rowsOf;  // by member node
        int32_t rowNumber = 0;
        for (int member = 0; member < c.members; ++member) {
            const std::string thrunode = "RQLA" + std::to_string(member) + ":SYSA:RQL";
            const std::string origin = "MZRQL:RQLA" + std::to_string(member) + ":SYSA";
            group.node(thrunode, origin);
            for (int repeat = 0; repeat < c.repeats; ++repeat) {
                for (int i = 0; i < c.keys; ++i) {
                    // The stride and offset change with member and repeat, so keys arrive in
                    // different orders. Member 0's first round has stride 1 and offset 0 and
                    // therefore visits every key, which is why the number of rows put must equal
                    // keys. Other rounds may revisit keys: member 1 with 150 keys steps by 3 from
                    // 7, hitting 50 keys three times each, so duplicates also occur within one
                    // member.
                    const int key = (i * (2 * member + 2 * repeat + 1) + member * 7 + repeat * 3) % c.keys;
                    char timestamp[17];
                    // Nine fixed digits plus seven padded ones fill the sixteen characters, and
                    // the seventeenth byte is the terminator. Key 3 at member 1, repeat 0 gives
                    // (93 + 17) % 97 = 13, so 1261222140000013. Equal width makes string order the
                    // same as numeric order, which the expected merge below relies on.
                    std::snprintf(timestamp, sizeof timestamp, "126122214%07d",
                                  (key * 31 + member * 17 + repeat * 5) % 97);
                    // Two neighbouring keys share a structure name and differ only in the group:
                    // keys 4 and 5 become GBP2 in DSNA and GBP2 in DSNB. A merge that ignored
                    // DSGROUP would come out with too few rows.
                    vextest::PoolValues v =
                        poolRow(origin, "GBP" + std::to_string(key / 2), timestamp, key % 2 == 0 ? "DSNA" : "DSNB");
                    // Numbered across all members, so RD_COUNT identifies exactly one fetched row.
                    v.counts[0] = ++rowNumber;
                    group.pool(thrunode, v);
                    rowsOf[thrunode].push_back(v);
                }
            }
        }
        server_ = group.open();
        Driver::Pass result = query();

        std::vector<MergedRow> expected;  // in the order of first fetch
        std::map<std::string, std::size_t> placeOf;
        int asked = 0;
        // The member order is taken from the statements that were really issued, not assumed, so
        // this test checks the merge independently of how the node list is walked.
        for (const std::string& statement : memberStatements()) {
            // The 5 is the length of " AT('", which puts the position on the first character of
            // the node name. These names contain no quotes, so the next quote ends the literal.
            const std::size_t at = statement.find(" AT('") + 5;
            const std::string node = statement.substr(at, statement.find('\'', at) - at);
            ++asked;
            for (const vextest::PoolValues& v : rowsOf[node]) {
                const std::string key = padded(v.dsgroup, 8) + padded(v.structn, 16);
                // The current size is the index a new key is about to get. For a known key emplace
                // changes nothing and place->second is the index of the entry made earlier, whose
                // columns stay and whose timestamp may only become smaller.
                auto [place, isNew] = placeOf.emplace(key, expected.size());
                if (isNew) {
                    expected.push_back({padded(v.dsgroup, 8), padded(v.structn, 16), v.timestamp, v.counts[0]});
                } else if (v.timestamp < expected[place->second].timestamp) {
                    expected[place->second].timestamp = v.timestamp;
                }
            }
        }
        EXPECT_EQ(asked, c.members);
        std::reverse(expected.begin(), expected.end());  // the group list is newest first

        std::vector<MergedRow> put;
        for (const PoolRow& row : result.rows)
            put.push_back({field(row.DSGROUP), field(row.STRUCTN), field(row.TIMESTAMP), row.RD_COUNT});
        EXPECT_EQ(put.size(), static_cast<std::size_t>(c.keys));
        EXPECT_EQ(put, expected);
        // The request is released before the server it worked with. Handles are checked here for
        // every case because the server is closed at the end of each round, and TearDown then has
        // none left to look at.
        request_.reset();
        faultsOf(*server_).clear();
        EXPECT_EQ(liveHandles(*server_), 0);
        server_.reset();
    }
}

TEST_F(PoolTableTest, OnlyCacheStructuresReachTheGroupTable) {
    // The lock structure shares the member and the group with the cache structure, so only the
    // STRUCTT condition of the member statement can keep it out.
    vextest::PoolValues lock = poolRow("MZRQL:RQLA1:SYSA", "DSNA_LOCK1", "1261222140000000");
    lock.structt = "LOCK";
    server_ = vextest::GroupScript()
                  .node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA")
                  .pool("RQLA1:SYSA:RQL", lock)
                  .pool("RQLA1:SYSA:RQL", poolRow("MZRQL:RQLA1:SYSA", "DSNA_GBP1", "1261222140000000"))
                  .open();
    Driver::Pass result = query();
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(field(result.rows[0].STRUCTN), padded("DSNA_GBP1", 16));
}

TEST_F(PoolTableTest, OriginNodeOfEveryRow) {
    struct Case {
        const char* title;
        std::string idname;
        std::vector<QueryFilter> filters;
        std::string expected;
    };
    // A filter value is used as it stands. Otherwise the origin is IDNAME up to its first blank,
    // followed by :RQLplex:DSGROUP. ABCDEFGH has no blank and is used whole, while " BC" starts
    // with one and contributes nothing.
    const std::vector<Case> cases = {
        {"filter value", "DSNA", {filter("ORIGINNODE", "DSNA:RQLplex:DSGROUP")}, "DSNA:RQLplex:DSGROUP"},
        {"group name", "DSNA", {}, "DSNA:RQLplex:DSGROUP"},
        {"eight characters", "ABCDEFGH", {}, "ABCDEFGH:RQLplex:DSGROUP"},
        {"leading blank", " BC", {}, ":RQLplex:DSGROUP"},
    };
    for (const Case& c : cases) {
        vextest::PoolValues v = poolRow("MZRQL:RQLA1:SYSA", "GBP0", "1261222140000000");
        // Only IDNAME changes and DSGROUP stays DSNA, so the expected origins show which of the
        // two the prefix is taken from.
        v.idname = c.idname;
        server_.reset();
        server_ = vextest::GroupScript().node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA").pool("RQLA1:SYSA:RQL", v).open();
        Driver::Pass result = query(c.filters);
        ASSERT_EQ(result.rows.size(), 1u) << c.title;
        EXPECT_EQ(field(result.rows[0].ORIGINNODE), padded(c.expected, 32)) << c.title;
    }
}

TEST_F(PoolTableTest, ColumnsAreMovedAsDeliveredAndLittleEndian) {
    vextest::PoolValues v = poolRow("MZRQL:RQLA1:SYSA", "DSNA_GBP0", "1261222140000000");
    // The values include a negative number and several that need two or three bytes, so swapped
    // bytes or a lost sign would show. Nine different values also reveal exchanged columns.
    v.counts = {1, -2, 300, 40000, 5000000, 6, 7, 8, 9};
    v.smfid = "SYSA";
    v.structst = "ALLOC";
    server_ = vextest::GroupScript().node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA").pool("RQLA1:SYSA:RQL", v).open();
    Driver::Pass result = query();
    ASSERT_EQ(result.rows.size(), 1u);
    const PoolRow& row = result.rows[0];
    // Listed in the order of the select list, so index i here matches the i-th scripted count.
    const int32_t counts[] = {row.RD_COUNT, row.RD_HIT_CNT, row.RD_HIT_PCT, row.XI_COUNT, row.XI_RATE,
                              row.DIRENT,   row.DATAPG,     row.STRUCTS,    row.CONNECT};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(counts[i], v.counts[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(field(row.SMFID), "SYSA");
    EXPECT_EQ(field(row.STRUCTST), padded("ALLOC", 8));
    EXPECT_EQ(field(row.DSGROUP), padded("DSNA", 8));
}

TEST_F(PoolTableTest, UntrustedColumnLengthsNeverWriteOutsideTheirField) {
    struct Case {
        const char* title;
        int column;
        int length;
        bool nullData;
        std::string structn;  // expected STRUCTN (column 11)
        std::string dsgroup;  // expected DSGROUP (column 12)
        int32_t rdCount;      // expected RD_COUNT (column 1)
    };
    // A length of 40 is cut at the 16 characters of STRUCTN, a length of 4 leaves DSNA and blanks,
    // and a negative length counts as no data, giving all blanks. For RD_COUNT a single byte is
    // enough, because 100 fits in the low byte of a little-endian number. A null data pointer
    // gives 0.
    const std::vector<Case> cases = {
        {"longer than the field", 11, 40, false, "DSNA_GBP0       ", padded("DSNA", 8), 100},
        {"shorter character value", 11, 4, false, padded("DSNA", 16), padded("DSNA", 8), 100},
        {"negative length", 12, -1, false, padded("DSNA_GBP0", 16), std::string(8, ' '), 100},
        {"shorter binary value", 1, 1, false, padded("DSNA_GBP0", 16), padded("DSNA", 8), 100},
        {"null data", 1, 4, true, padded("DSNA_GBP0", 16), padded("DSNA", 8), 0},
    };
    for (const Case& c : cases) {
        server_.reset();
        vextest::PoolValues v = poolRow("MZRQL:RQLA1:SYSA", "DSNA_GBP0", "1261222140000000");
        server_ = vextest::GroupScript().node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA").pool("RQLA1:SYSA:RQL", v).open();
        // Passing kSelect ties the fault to the member statements, so the node list is still read
        // normally and the member is still asked.
        if (c.nullData)
            faultsOf(*server_).nullColumnData(c.column, kSelect);
        else
            faultsOf(*server_).overrideColumnLength(c.column, c.length, kSelect);
        Driver::Pass result = query();
        ASSERT_EQ(result.rows.size(), 1u) << c.title;
        const PoolRow& row = result.rows[0];
        EXPECT_EQ(field(row.STRUCTN), c.structn) << c.title;
        EXPECT_EQ(field(row.DSGROUP), c.dsgroup) << c.title;
        EXPECT_EQ(row.RD_COUNT, c.rdCount) << c.title;
        EXPECT_EQ(field(row.TIMESTAMP), "1261222140000000") << c.title;  // the neighbours are untouched
        // RD_HIT_CNT comes right after RD_COUNT in the select list, so it would be the first to
        // suffer from an overlong copy of the count. 90 is the scripted default.
        EXPECT_EQ(row.RD_HIT_CNT, 90) << c.title;
    }
}

TEST_F(PoolTableTest, MemberThatCannotBeCreatedIsTracedOthersStillAskedNoRows) {
    server_ = twoMembersOneStructureEach().open();
    faultsOf(*server_).failCall(Op::kCreatePath, 2, 33);  // the first member's path (the first is the node list's)
    vextest::TraceCapture capture("VEXGBPPL=ERROR");
    Driver::Pass result = query();
    // One failed member voids the whole collection. RQLA1 had GBP0 to deliver and was asked, yet
    // the host sees only an ordinary end of data with no rows.
    EXPECT_EQ(result.statuses, std::vector<int32_t>{62});
    EXPECT_TRUE(rowAddressesOf(*request_).empty());
    // The failing member never got as far as a statement; the other one was still asked.
    EXPECT_EQ(memberStatements(), std::vector<std::string>{memberStatement("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA")});
    EXPECT_EQ(capture.messages("collectGBPooldata"),
              std::vector<std::string>{"Unable to create select request path 33\n"});
}

// A collection that fails at its last member, after the first member's rows were merged, hands the
// host none of them: the call answers 62 and nothing is put.
TEST_F(PoolTableTest, CollectionFailingAfterSomeRowsWereMergedPutsNone) {
    struct Case {
        const char* title;
        Op op;
        int nth;  // the node list and the first member used the earlier calls
        // Null where the exact trace text is not pinned down; those cases require only that
        // something was traced.
        const char* message;
    };
    // The third call is the last member's, after one for the node list and one for the member
    // asked first. That member's GBP1 has been merged by then and must still be discarded.
    const Case cases[] = {
        {"create", Op::kCreatePath, 3, "Unable to create select request path 33\n"},
        {"open", Op::kOpenRequest, 3, nullptr},
        {"close", Op::kCloseRequest, 3, nullptr},
    };
    for (const Case& c : cases) {
        server_.reset();
        server_ = twoMembersOneStructureEach().open();
        faultsOf(*server_).failCall(c.op, c.nth, 33);
        vextest::TraceCapture capture("VEXGBPPL=ERROR");
        Driver::Pass result = query();
        EXPECT_EQ(result.statuses, std::vector<int32_t>{62}) << c.title;
        EXPECT_TRUE(rowAddressesOf(*request_).empty()) << c.title;
        EXPECT_FALSE(capture.messages("collectGBPooldata").empty()) << c.title;
        if (c.message != nullptr) {
            EXPECT_EQ(capture.messages("collectGBPooldata"), std::vector<std::string>{c.message}) << c.title;
        }
    }
}

TEST_F(PoolTableTest, FailedFetchKeepsTheRowsAlreadyFetched) {
    server_ = vextest::GroupScript()
                  .node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA")
                  .pool("RQLA1:SYSA:RQL", poolRow("MZRQL:RQLA1:SYSA", "GBP0", "1261222140000000"))
                  .pool("RQLA1:SYSA:RQL", poolRow("MZRQL:RQLA1:SYSA", "GBP1", "1261222140000000"))
                  .open();
    // Fetches 1 and 2 read the node list; fetch 3 gives the member's first row, fetch 4 fails.
    faultsOf(*server_).failCall(Op::kFetch, 4, 99);
    Driver::Pass result = query();
    // Unlike a failed create, open or close, a failed fetch only ends the reading of that member.
    // The collection still counts as successful and GBP0 is put.
    EXPECT_EQ(result.statuses, (std::vector<int32_t>{0, 62}));
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(field(result.rows[0].STRUCTN), padded("GBP0", 16));
}

TEST_F(PoolTableTest, WrongColumnCountLeavesEveryRowOutAndEndsTheQuery) {
    // One below and one above the expected 17, so the check has to be for equality and not for a
    // minimum.
    for (int count : {16, 18}) {
        server_.reset();
        server_ = vextest::GroupScript()
                      .node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA")
                      .pool("RQLA1:SYSA:RQL", poolRow("MZRQL:RQLA1:SYSA", "GBP0", "1261222140000000"))
                      .pool("RQLA1:SYSA:RQL", poolRow("MZRQL:RQLA1:SYSA", "GBP1", "1261222140000000"))
                      .open();
        faultsOf(*server_).overrideColumnCount(count, kSelect);
        vextest::TraceCapture capture("VEXGBPPL=ERROR");
        Driver::Pass result = query();
        EXPECT_EQ(result.statuses, std::vector<int32_t>{62});
        const std::string message =
            "Count of colums (17) are not equal to SQLDA columns (" + std::to_string(count) + ")";
        // The count is checked for each fetched row, so two rows give two messages.
        EXPECT_EQ(capture.count(message), 2) << count;
        EXPECT_TRUE(rowAddressesOf(*request_).empty());
    }
}

TEST_F(PoolTableTest, DropFailureAloneStillDeliversTheRows) {
    server_ = vextest::GroupScript()
                  .node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA")
                  .pool("RQLA1:SYSA:RQL", poolRow("MZRQL:RQLA1:SYSA", "GBP0", "1261222140000000"))
                  .open();
    // The first path dropped is the node list's, so the second is the member's. Its rows are
    // already merged by then, which is why this failure is traced but loses nothing.
    faultsOf(*server_).failCall(Op::kDropPath, 2, 33);
    vextest::TraceCapture capture("VEXGBPPL=ERROR");
    Driver::Pass result = query();
    EXPECT_EQ(result.statuses, (std::vector<int32_t>{0, 62}));
    EXPECT_EQ(capture.messages("collectGBPooldata"), std::vector<std::string>{"Unable to drop request 33\n"});
    faultsOf(*server_).clear();
    server_.reset();  // the refused path is the host's to keep; a fresh server has none live
}

TEST_F(PoolTableTest, GroupEntryThatCannotBeTakenLosesOnlyThatRow) {
    server_ = vextest::GroupScript()
                  .node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA")
                  .pool("RQLA1:SYSA:RQL", poolRow("MZRQL:RQLA1:SYSA", "GBP0", "1261222140000000"))
                  .pool("RQLA1:SYSA:RQL", poolRow("MZRQL:RQLA1:SYSA", "GBP1", "1261222140000000"))
                  .open();
    vextest::TraceCapture capture("VEXGBPPL=ERROR");
    // Allocations of a pass: group header, node header, node block, the merge's index, then the first
    // group block.
    heapfault::arm(5, false);
    Driver::Pass result = query();
    EXPECT_EQ(result.statuses, (std::vector<int32_t>{0, 62}));
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(field(result.rows[0].STRUCTN), padded("GBP1", 16));
    EXPECT_EQ(capture.messages("summarizeGBPoolData"),
              std::vector<std::string>{"Unable to obtain group result record "});
}

TEST_F(PoolTableTest, FiltersAsTheProcessHandlerReadsThem) {
    struct Case {
        const char* title;
        std::vector<QueryFilter> filters;
        int32_t idnameFilter;
        std::string idname;
        int32_t originnodeFilter;
        std::string originnode;
        std::optional<vexhost::FilterPresentation> firstPresented = std::nullopt;  // the first filter's
    };
    QueryFilter tooLong = filter("ORIGINNODE", std::string(40, 'L'));
    // The derived group is the text before the first colon, cut to eight characters and padded:
    // ABCDEFGHIJ gives ABCDEFGH, and :RQLplex gives eight blanks with the filter still set. An
    // accepted IDNAME filter wins over derivation, while one with another operator does not count.
    // A column name presented without its padding is not recognised. A null value or negative
    // length still sets the filter, but with a blank value. A second ORIGINNODE leaves no trace of
    // the first.
    const std::vector<Case> cases = {
        {"none", {}, 0, std::string(8, ' '), 0, std::string(32, ' ')},
        {"ORIGINNODE only",
         {filter("ORIGINNODE", "DSNA:RQLplex:DSGROUP")},
         1,
         "DSNA    ",
         1,
         padded("DSNA:RQLplex:DSGROUP", 32)},
        {"leading colon", {filter("ORIGINNODE", ":RQLplex")}, 1, std::string(8, ' '), 1, padded(":RQLplex", 32)},
        {"short without colon", {filter("ORIGINNODE", "ABC")}, 1, "ABC     ", 1, padded("ABC", 32)},
        {"ten letters", {filter("ORIGINNODE", "ABCDEFGHIJ")}, 1, "ABCDEFGH", 1, padded("ABCDEFGHIJ", 32)},
        {"both",
         {filter("IDNAME", "DSNB"), filter("ORIGINNODE", "DSNA:RQLplex:DSGROUP")},
         1,
         "DSNB    ",
         1,
         padded("DSNA:RQLplex:DSGROUP", 32)},
        {"IDNAME other operator",
         {filter("IDNAME", "DSNB", 2), filter("ORIGINNODE", "DSNA:RQLplex:DSGROUP")},
         1,
         "DSNA    ",
         1,
         padded("DSNA:RQLplex:DSGROUP", 32)},
        {"IDNAME without its blanks",
         {filter("IDNAME", "DSNA")},
         0,
         std::string(8, ' '),
         0,
         std::string(32, ' '),
         vexhost::FilterPresentation{.padColumn = false}},
        {"second ORIGINNODE replaces",
         {filter("ORIGINNODE", "LONGERGROUPNAME:X"), filter("ORIGINNODE", "AB")},
         1,
         "AB      ",
         1,
         padded("AB", 32)},
        {"value longer than the field", {tooLong}, 1, std::string(8, 'L'), 1, std::string(32, 'L')},
        {"negative length",
         {filter("IDNAME", "DSNA")},
         1,
         std::string(8, ' '),
         0,
         std::string(32, ' '),
         vexhost::FilterPresentation{.lengthOverride = vexhost::kNegativeLength}},
        {"null value",
         {filter("IDNAME", "DSNA")},
         1,
         std::string(8, ' '),
         0,
         std::string(32, ' '),
         vexhost::FilterPresentation{.nullValue = true}},
    };
    server_ = twoMembers().open();
    for (const Case& c : cases) {
        HostRequest& request = newRequest(c.filters);
        // The altered presentation must be in place before the first process call, since that is
        // when the filters are read.
        if (c.firstPresented) faultsOf(request).presentFilter(0, *c.firstPresented);
        ASSERT_EQ(Driver::start(request), 0);
        Driver::process(request);
        const auto* work = Driver::work(request);
        EXPECT_EQ(work->idnameFilter, c.idnameFilter) << c.title;
        // Nine bytes are compared, so the terminator after the eight characters is checked along
        // with the padding.
        EXPECT_EQ(std::string(work->idnameValue, 9), c.idname + '\0') << c.title;
        EXPECT_EQ(work->originnodeFilter, c.originnodeFilter) << c.title;
        EXPECT_EQ(std::string(work->originnodeValue, 33), c.originnode + '\0') << c.title;
        EXPECT_EQ(Driver::terminate(request), 0);
    }
}

TEST_F(PoolTableTest, IndexFilterTraceReadsNoMoreThanTheValueLength) {
    server_ = twoMembers().open();
    vextest::TraceCapture capture("VEXGBPPL=REQUEST");
    HostRequest& request = newRequest({filter("ORIGINNODE", "DSNA:RQLplex:DSGROUP")});
    // The value is longer than the announced four characters, so a trace that ignored the length
    // would print the rest of the name after DSNA.
    faultsOf(request).presentFilter(0, {.lengthOverride = 4});
    ASSERT_EQ(Driver::start(request), 0);
    Driver::pass(request);
    EXPECT_EQ(Driver::terminate(request), 0);
    EXPECT_EQ(capture.count("Index Filter 1 ORIGINNODE DSNA \n"), 1);
    EXPECT_EQ(capture.count("Invoked for table VEX.GBPOOL\n"), 1);
}

TEST_F(PoolTableTest, PassesEndWith62AndTheNextCallAsksTheMembersAgain) {
    server_ = twoMembersOneStructureEach().open();
    HostRequest& request = newRequest();
    ASSERT_EQ(Driver::start(request), 0);
    Driver::Pass first = Driver::pass(request);
    EXPECT_EQ(first.statuses, (std::vector<int32_t>{0, 0, 62}));
    EXPECT_EQ(first.rowCounts, (std::vector<int32_t>{1, 2, 0}));
    // A null cursor marks the pass as finished; the next process call then begins a new
    // collection.
    EXPECT_EQ(Driver::work(request)->pRowCursor, nullptr);
    // The result tables outlive the pass and are still counted here. That makes this the right
    // figure to compare with after the second pass, where the fixture's baseline would not match.
    long heldAfterFirst = heapfault::outstanding();
    EXPECT_EQ(memberStatements().size(), 2u);

    Driver::Pass second = Driver::pass(request);
    EXPECT_EQ(second.statuses, (std::vector<int32_t>{0, 0, 62}));
    EXPECT_EQ(memberStatements().size(), 4u);
    // The tables of the first pass were released when the second pass made its own.
    EXPECT_EQ(heapfault::outstanding(), heldAfterFirst);
    EXPECT_EQ(Driver::terminate(request), 0);
    // The request object is still alive after terminate, so its work area can be read to see that
    // both table pointers were reset.
    EXPECT_EQ(Driver::work(request)->pGroupResult, nullptr);
    EXPECT_EQ(Driver::work(request)->pAtNodeResult, nullptr);
}

// Every pass of one request reads the index filters again: each pass asks the members for the
// filtered group only, and puts that group's rows only.
TEST_F(PoolTableTest, EveryPassOfOneRequestReadsTheFiltersAgain) {
    // Each member has rows of a different group, so a pass that forgot the filter would put two
    // rows instead of one.
    server_ = twoMembers()
                  .pool("RQLA1:SYSA:RQL", poolRow("MZRQL:RQLA1:SYSA", "DSNA_GBP0", "1261222140000000"))
                  .pool("RQLA2:SYSB:RQL", poolRow("MZRQL:RQLA2:SYSB", "DSNB_GBP0", "1261222140000000", "DSNB"))
                  .open();
    HostRequest& request = newRequest({filter("IDNAME", "DSNB")});
    ASSERT_EQ(Driver::start(request), 0);
    for (int pass = 0; pass < 3; ++pass) {
        logOf(*server_).clear();
        Driver::Pass result = Driver::pass(request);
        ASSERT_EQ(result.rows.size(), 1u) << "pass " << pass;
        EXPECT_EQ(field(result.rows[0].DSGROUP), padded("DSNB", 8)) << "pass " << pass;
        EXPECT_EQ(memberStatements(),
                  (std::vector<std::string>{
                      memberStatement("RQLA2:SYSB:RQL", "MZRQL:RQLA2:SYSB", " AND IDNAME ='DSNB    '"),
                      memberStatement("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA", " AND IDNAME ='DSNB    '")}))
            << "pass " << pass;
    }
    EXPECT_EQ(Driver::terminate(request), 0);
}

TEST_F(PoolTableTest, EmptyGroupListAndEmptyNodeList) {
    server_ = twoMembers().open();  // members without cache rows
    Driver::Pass result = query();
    EXPECT_EQ(result.statuses, std::vector<int32_t>{62});
    EXPECT_EQ(result.rowCounts, std::vector<int32_t>{0});

    server_.reset();
    server_ = vextest::GroupScript().node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA", "V", "N").open();
    vextest::TraceCapture capture("VEXGBPPL=ERROR");
    // The host gets the same 62 as for members without rows. Only the trace message and the
    // absence of any member statement tell the two situations apart.
    result = query();
    EXPECT_EQ(result.statuses, std::vector<int32_t>{62});
    EXPECT_EQ(capture.messages("exgbpppr"), std::vector<std::string>{"buildNodeList returned no data\n"});
    EXPECT_TRUE(memberStatements().empty());
}

TEST_F(PoolTableTest, ResultTableThatCannotBeCreatedEndsTheCallWith64) {
    server_ = twoMembers().pool("RQLA1:SYSA:RQL", poolRow("MZRQL:RQLA1:SYSA", "GBP0", "1261222140000000")).open();
    struct Case {
        int allocation;
        const char* settings;
        const char* message;
    };
    // The group result's header is allocated first and the node result's second. In the second
    // case the group result already exists when the call fails, and the heap check at TearDown
    // shows that it is not left behind.
    const Case cases[] = {
        {1, "VEXGBPPL=ERROR", "Unable to allocate Storage for Group result\n"},
        {2, "*=NONE", "Unable to allocate Storage for AtNode result\n"},  // written whatever the classes
    };
    for (const Case& c : cases) {
        HostRequest& request = newRequest();
        ASSERT_EQ(Driver::start(request), 0);
        // The capture starts after Driver::start and is made anew for each case, so it holds only
        // the messages of the calls that follow.
        vextest::TraceCapture capture(c.settings);
        heapfault::arm(c.allocation, false);
        EXPECT_EQ(Driver::process(request), 64);
        EXPECT_EQ(Driver::work(request)->rowCount, 0);
        EXPECT_EQ(capture.messages("exgbpppr"), std::vector<std::string>{c.message});
        // The next call begins a new pass, and this time it succeeds.
        EXPECT_EQ(Driver::process(request), 0);
        EXPECT_EQ(Driver::terminate(request), 0);
    }
}

TEST_F(PoolTableTest, RefusedPutStillCountsTheRow) {
    server_ = twoMembersOneStructureEach().open();
    HostRequest& request = newRequest();
    // The first put is refused with 9. The handler still answers 0 and counts the row as 1, then
    // goes on to the second, so a refused put does not end or repeat anything.
    faultsOf(request).failCall(Op::kPutRow, 1, 9);
    ASSERT_EQ(Driver::start(request), 0);
    Driver::Pass result = Driver::pass(request);
    EXPECT_EQ(result.statuses, (std::vector<int32_t>{0, 0, 62}));
    EXPECT_EQ(result.rowCounts, (std::vector<int32_t>{1, 2, 0}));
    EXPECT_EQ(Driver::terminate(request), 0);
}

// Every allocation of a whole request failing in turn: each call answers a status the host knows,
// and at terminate nothing is left, whatever failed.
TEST_F(PoolTableTest, CountdownHeapFaultsNeverLeak) {
    server_ = twoMembersOneStructureEach().open();
    // The loop has no fixed limit. It ends with the first pass that makes fewer allocations than
    // the fault number, so it adapts by itself when the code allocates more or less.
    for (int fault = 1;; ++fault) {
        HostRequest& request = newRequest();
        ASSERT_EQ(Driver::start(request), 0);
        // Armed after start and disarmed before terminate, so the countdown covers the allocations
        // of the pass itself.
        heapfault::arm(fault, false);
        Driver::Pass result = Driver::pass(request);
        bool injected = heapfault::injected() > 0;
        heapfault::disarm();
        for (int32_t status : result.statuses) EXPECT_TRUE(status == 0 || status == 62 || status == 64) << status;
        EXPECT_EQ(Driver::terminate(request), 0);
        request_.reset();
        EXPECT_EQ(heapfault::outstanding(), heapBaseline_) << "fault at allocation " << fault;
        EXPECT_EQ(liveHandles(*server_), 0);
        // Nothing was injected, so this was an undisturbed pass and must deliver both rows. That
        // also shows that the failed rounds before it did not damage the shared server.
        if (!injected) {
            EXPECT_EQ(result.rows.size(), 2u);
            break;
        }
    }
}

// Entry and exit events stay balanced, with the right exit kind, on the failure paths too.
TEST_F(PoolTableTest, FlowEventsBalanceOnEveryPath) {
    struct Case {
        const char* title;
        Op op;
        int nth;
    };
    // The hundredth path drop is never reached, so the "success" case runs without a failure while
    // sharing the code of the others.
    const Case cases[] = {
        {"success", Op::kDropPath, 100},       {"node list create", Op::kCreatePath, 1},
        {"member create", Op::kCreatePlan, 2}, {"member open", Op::kOpenRequest, 2},
        {"member fetch", Op::kFetch, 3},       {"member close", Op::kCloseRequest, 2},
        {"member drop", Op::kDropRequest, 2},
    };
    for (const Case& c : cases) {
        server_.reset();
        // Both members report GBP0 of the same group, so an undisturbed pass goes through both
        // branches of the merge: making a new entry and lowering the timestamp of an existing one.
        server_ = twoMembers()
                      .pool("RQLA1:SYSA:RQL", poolRow("MZRQL:RQLA1:SYSA", "GBP0", "1261222140000000"))
                      .pool("RQLA2:SYSB:RQL", poolRow("MZRQL:RQLA2:SYSB", "GBP0", "1261222130000000"))
                      .open();
        faultsOf(*server_).failCall(c.op, c.nth, 33);
        vextest::TraceCapture capture("*=FLOW");
        query();
        EXPECT_EQ(capture.unbalanced({"summarizeGBPoolData"}), "") << c.title;
        EXPECT_FALSE(capture.events("exgbpppr").empty()) << c.title;
        for (const vextest::TraceEntry& e : capture.entries()) {
            // An event without a source line would still balance, so this is checked separately
            // for each captured entry.
            EXPECT_GT(e.line, 0) << c.title << ": an event of " << e.function << " names no source line";
        }
        faultsOf(*server_).clear();
        server_.reset();  // a refused drop leaves its handle with the host; the next server starts clean
    }
}

}  // namespace
