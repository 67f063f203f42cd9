// The member statement's AT clause, taken off by the hub and written back by the agent.
#include "host/link/wire/member_text.h"

#include <gtest/gtest.h>

#include "host/dataserver/data_server.h"
#include "host/link/agent/listen_address.h"
#include "host/sqlservice/group_database.h"
#include "support/group_fixture.h"

namespace vextest {
namespace {

// The clause goes together with the blanks and comments between it and the table name, while what
// follows it stays byte for byte: in the third case the comment before AT vanishes but both blanks
// before WHERE remain.
TEST(MemberTextTest, TheAtClauseIsTakenOffAndTheRestKeptAsWritten) {
    struct Case {
        const char* text;
        bool ok;
        const char* node;
        const char* rest;
    };
    // The node comes back as a value, not as SQL text: 'N1   ' loses its trailing blanks and
    // 'N''Q' becomes N'Q. An AT inside a literal or a comment does not count as a clause, so the
    // fourth text has none and is refused, as are two clauses or a node that is not a literal.
    const Case cases[] = {
        {"SELECT A FROM VEX.LGB_POOL AT('RQLA1:SYSA:RQL') WHERE X ='AT(''Y'')';", true, "RQLA1:SYSA:RQL",
         "SELECT A FROM VEX.LGB_POOL WHERE X ='AT(''Y'')';"},
        {"SELECT A FROM VEX.LGB_POOL  at ( 'N1   ' )", true, "N1", "SELECT A FROM VEX.LGB_POOL"},
        {"SELECT A FROM VEX.LGB_POOL /* c */ AT('N''Q')  WHERE 1", true, "N'Q", "SELECT A FROM VEX.LGB_POOL  WHERE 1"},
        {"SELECT 'AT(''N'')' FROM VEX.LGB_POOL -- AT('N')\n", false, "", ""},
        {"SELECT A FROM VEX.LGB_POOL AT('A') JOIN VEX.LGBP_CONN AT('B')", false, "", ""},
        {"SELECT A FROM VEX.LGB_POOL AT(NODE)", false, "", ""},
        {"SELECT 'unterminated", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string node;
        std::string rest;
        std::string error;
        EXPECT_EQ(vexmember::takeAtClause(c.text, &node, &rest, &error), c.ok) << c.text << ": " << error;
        // A refusal must give a message; node and rest are not compared then, so their empty
        // strings in the table are only fillers.
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(node, c.node) << c.text;
        EXPECT_EQ(rest, c.rest) << c.text;
    }
}

TEST(MemberTextTest, TheAgentAdmitsOnlySelectsOnItsOwnTables) {
    std::string error;
    vexhost::Status status;
    auto db = vexhost::GroupDatabase::openScript(GroupScript::groupSchema(), "", &status);
    ASSERT_NE(db, nullptr) << status.message();
    struct Case {
        const char* text;
        const char* out;  // null: refused
    };
    // The clause goes right after the table name, before an alias such as c, and the quote in the
    // node N'1 is doubled. A text that already has an AT clause is refused, even one naming this
    // same node.
    const Case cases[] = {
        {"SELECT A FROM VEX.LGB_POOL WHERE B = 'VEX.LGBP_CONN'",
         "SELECT A FROM VEX.LGB_POOL AT('N''1') WHERE B = 'VEX.LGBP_CONN'"},
        {"select a from vex . lgbp_conn c", "select a from vex . lgbp_conn AT('N''1') c"},
        {"SELECT * FROM W9SRV.INODESTS", nullptr},
        {"SELECT A FROM VEX.LGB_POOL AT('N''1')", nullptr},
        {"WITH x AS (SELECT 1) SELECT * FROM x", nullptr},
        {"DELETE FROM VEX.LGB_POOL", nullptr},
        {"  ", nullptr},
    };
    for (const Case& c : cases) {
        std::string out;
        // The string is shared by all cases, so a message left from an earlier refusal would
        // satisfy the check for a non-empty error below.
        error.clear();
        bool ok = vexmember::atOwnNode(c.text, "N'1", db->catalog(), &out, &error);
        EXPECT_EQ(ok, c.out != nullptr) << c.text << ": " << error;
        if (ok) {
            EXPECT_EQ(out, c.out);
        } else {
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
}

TEST(MemberTextTest, LoopbackAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1:0", true},    {"127.1.2.3:80", true},       {"localhost:5", true},    {"[::1]:7", true},
        {"unix:/tmp/s", true},    {"0.0.0.0:1", false},         {"[::]:1", false},        {"10.0.0.1:1", false},
        {"127.0.0.1.x:1", false}, {"127.example.com:1", false}, {"hub.example:1", false},
    };
    for (const auto& [address, loopback] : cases) EXPECT_EQ(vexmember::isLoopback(address), loopback) << address;
}

}  // namespace
}  // namespace vextest
