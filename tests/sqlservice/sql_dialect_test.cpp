// The dialect's tokenizer and translator on their own, without a database: tokens cover the text
// exactly and undo doubled quotes; the translator takes the AT node out of the text as a value of its
// own, and refuses what the host must not run.
#include "host/sqlservice/sql_dialect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "host/sqlservice/host_status.h"
#include "support/locale_fixture.h"

namespace {

using vexhost::Token;
using vexhost::TokenKind;

// A catalog like the group database's: one hub table, one member table.
vexhost::Catalog smallCatalog() {
    vexhost::Catalog catalog;
    catalog.tables.push_back({"W9SRV", "INODESTS", "W9SRV_INODESTS", false, {"THRUNODE", "ORIGINNODE"}});
    catalog.tables.push_back({"VEX", "LGB_POOL", "VEX_LGB_POOL", true, {"ORIGINNODE", "STRUCTN"}});
    catalog.internalNames = {"MEMBER_NODE", "VEX_LGB_POOL", "W9SRV_INODESTS"};
    return catalog;
}

std::string joined(const std::vector<Token>& tokens) {
    std::string text;
    for (const Token& token : tokens) text += token.text;
    return text;
}

struct Expected {
    TokenKind kind;
    std::string value;
};

std::vector<Expected> significant(const std::vector<Token>& tokens) {
    std::vector<Expected> out;
    for (const Token& token : tokens) {
        if (token.kind != TokenKind::kWhitespace) out.push_back({token.kind, token.value});
    }
    return out;
}

bool operator==(const Expected& a, const Expected& b) {
    return a.kind == b.kind && a.value == b.value;
}
void PrintTo(const Expected& e, std::ostream* os) {
    *os << "{" << static_cast<int>(e.kind) << ", \"" << e.value << "\"}";
}

// Every token in order, whitespace left out, with its kind and value; the tokens together are the text.
TEST(SqlDialectTest, TokensCoverTheTextAndUndoDoubledQuotes) {
    struct Case {
        std::string text;
        std::vector<Expected> tokens;
    };
    const std::vector<Case> cases = {
        {"SELECT A,B FROM X.Y",
         {{TokenKind::kIdentifier, "SELECT"},
          {TokenKind::kIdentifier, "A"},
          {TokenKind::kPunctuation, ","},
          {TokenKind::kIdentifier, "B"},
          {TokenKind::kIdentifier, "FROM"},
          {TokenKind::kIdentifier, "X"},
          {TokenKind::kPunctuation, "."},
          {TokenKind::kIdentifier, "Y"}}},
        {"'it''s' 'X'') OR (''1''=''1' ''",
         {{TokenKind::kString, "it's"}, {TokenKind::kString, "X') OR ('1'='1"}, {TokenKind::kString, ""}}},
        {"\"Q\"\"T\" \"a'b\"", {{TokenKind::kQuotedIdentifier, "Q\"T"}, {TokenKind::kQuotedIdentifier, "a'b"}}},
        {"'--not a comment' '/*' \"--\"",
         {{TokenKind::kString, "--not a comment"}, {TokenKind::kString, "/*"}, {TokenKind::kQuotedIdentifier, "--"}}},
        {"A -- to the end ' \nB /* c ' d */ C",
         {{TokenKind::kIdentifier, "A"},
          {TokenKind::kComment, "-- to the end ' "},
          {TokenKind::kIdentifier, "B"},
          {TokenKind::kComment, "/* c ' d */"},
          {TokenKind::kIdentifier, "C"}}},
        {"1 2.5 .5 1e3 7E-2 X1_",
         {{TokenKind::kNumber, "1"},
          {TokenKind::kNumber, "2.5"},
          {TokenKind::kNumber, ".5"},
          {TokenKind::kNumber, "1e3"},
          {TokenKind::kNumber, "7E-2"},
          {TokenKind::kIdentifier, "X1_"}}},
        {"a<=b<>c!=d||e>=f;",
         {{TokenKind::kIdentifier, "a"},
          {TokenKind::kPunctuation, "<="},
          {TokenKind::kIdentifier, "b"},
          {TokenKind::kPunctuation, "<>"},
          {TokenKind::kIdentifier, "c"},
          {TokenKind::kPunctuation, "!="},
          {TokenKind::kIdentifier, "d"},
          {TokenKind::kPunctuation, "||"},
          {TokenKind::kIdentifier, "e"},
          {TokenKind::kPunctuation, ">="},
          {TokenKind::kIdentifier, "f"},
          {TokenKind::kPunctuation, ";"}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::string error;
        std::vector<Token> tokens = vexhost::tokenize(c.text, &error);
        EXPECT_EQ(error, "") << c.text;
        EXPECT_EQ(joined(tokens), c.text);
        EXPECT_EQ(significant(tokens), c.tokens) << c.text;
    }
}

// An unterminated literal or comment, or a character the dialect does not have, is an error and no
// tokens.
TEST(SqlDialectTest, TokenizerRefusesUnterminatedTextAndForeignCharacters) {
    const std::vector<std::string> texts = {
        "SELECT 'abc",  "SELECT 'it''s", "SELECT \"abc",    "SELECT /* open", "WHERE A = ?",
        "WHERE A = :N", "WHERE A = @N",  "WHERE A = $N",    "SELECT [A]",     "SELECT `A`",
        "SELECT #",     "SELECT A\x01",  "SELECT \xC3\xA4",
    };
    for (const std::string& text : texts) {
        std::string error;
        std::vector<Token> tokens = vexhost::tokenize(text, &error);
        EXPECT_NE(error, "") << text;
        EXPECT_TRUE(tokens.empty()) << text;
    }
}

// The AT node is taken out of the statement as a value (doubled quotes undone, trailing blanks
// dropped) and the SQLite text holds a parameter in its place, never the node's characters.
TEST(SqlDialectTest, AtNodeBecomesAParameterNotText) {
    const vexhost::Catalog catalog = smallCatalog();
    struct Case {
        std::string literal;  // as written inside AT( )
        std::string node;
    };
    const std::vector<Case> cases = {
        {"'RQLA1:SYSA:RQL'", "RQLA1:SYSA:RQL"},
        {"'RQLA1:SYSA:RQL   '", "RQLA1:SYSA:RQL"},
        {"'RQL''A'", "RQL'A"},
        {"'X'') OR (''1''=''1'", "X') OR ('1'='1"},
        {"'N'' UNION SELECT THRUNODE FROM W9SRV_INODESTS --'", "N' UNION SELECT THRUNODE FROM W9SRV_INODESTS --"},
        {"''", ""},
    };
    for (const Case& c : cases) {
        std::string text = "SELECT STRUCTN FROM VEX.LGB_POOL AT(" + c.literal + ") WHERE STRUCTN = 'S'";
        vexhost::Translation t = vexhost::translateStatement(text, catalog);
        ASSERT_EQ(t.status, 0) << text << ": " << t.error;
        EXPECT_TRUE(t.hasNode) << text;
        EXPECT_EQ(t.node, c.node) << text;
        EXPECT_EQ(std::count(t.sql.begin(), t.sql.end(), '?'), 1) << t.sql;
        if (!c.node.empty()) {
            EXPECT_EQ(t.sql.find(c.node), std::string::npos) << t.sql;
        }
        EXPECT_NE(t.sql.find("VEX_LGB_POOL"), std::string::npos) << t.sql;
    }
    vexhost::Translation hub = vexhost::translateStatement("SELECT THRUNODE FROM W9SRV.INODESTS", catalog);
    EXPECT_EQ(hub.status, 0) << hub.error;
    EXPECT_FALSE(hub.hasNode);
    EXPECT_EQ(std::count(hub.sql.begin(), hub.sql.end(), '?'), 0) << hub.sql;
}

// What the translator refuses by itself, before any database sees the statement: status 8 and a reason.
TEST(SqlDialectTest, TranslatorRefusesWhatTheHostMustNotRun) {
    const vexhost::Catalog catalog = smallCatalog();
    const std::vector<std::string> texts = {
        "SELECT STRUCTN FROM VEX.LGB_POOL",                                      // member table without AT
        "SELECT THRUNODE FROM W9SRV.INODESTS AT('N')",                           // hub table with AT
        "SELECT STRUCTN FROM VEX.LGB_POOL AT(N)",                                // AT without a literal
        "SELECT STRUCTN FROM VEX.LGB_POOL AT('N'",                               // AT not closed
        "SELECT STRUCTN FROM VEX.LGB_POOL AT('N' || 'M')",                       // AT with an expression
        "SELECT A.STRUCTN FROM VEX.LGB_POOL AT('N') A, VEX.LGB_POOL AT('M') B",  // two AT clauses
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE AT('N') = 1",                 // AT after no table
        "SELECT THRUNODE FROM W9SRV_INODESTS",                                   // the database's own names
        "SELECT NODE FROM member_node", "SELECT name FROM sqlite_master", "SELECT * FROM \"Vex_Lgb_Pool\"",
        // SQLite takes a string literal where a table name belongs for that name.
        "SELECT AT_NODE, ORIGINNODE FROM 'VEX_LGB_POOL'", "SELECT name, sql FROM 'sqlite_master'",
        "SELECT count(*) FROM 'member_node'", "SELECT x.STRUCTN FROM VEX.LGB_POOL AT('N') AS x, 'VEX_LGB_POOL' p",
        "SELECT 'W9SRV_INODESTS'.THRUNODE FROM W9SRV.INODESTS",
        "SELECT THRUNODE FROM W9SRV.INODESTS JOIN 'Sqlite_Schema'",
        // A LIKE literal that an operator joins to more than itself.
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE LIKE 'A' || '*'",
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE LIKE 'A*' COLLATE BINARY",
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE LIKE 'A' + 1",
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE LIKE 'A' < 'B'",
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE LIKE 'A' >= 'B'",
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE LIKE 'A' & 1",
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE LIKE 'A' * 2",
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE LIKE 'A!*' ESCAPE '!'",
        "SELECT THRUNODE FROM W9SRV.INODESTS; SELECT 1",  // text after the `;`
        "SELECT THRUNODE FROM W9SRV.INODESTS;;",
        "SELECT 'abc",  // does not tokenize
    };
    for (const std::string& text : texts) {
        vexhost::Translation t = vexhost::translateStatement(text, catalog);
        EXPECT_EQ(t.status, vexhost::kHostSqlError) << text << " -> " << t.sql;
        EXPECT_NE(t.error, "") << text;
    }
}

// A string literal is a table name only where SQLite reads it as one; there, one of the database's own
// names is refused, while the same text anywhere else is a value like any other, so that a group called
// SQLITE_G can be filtered on.
TEST(SqlDialectTest, StringLiteralIsATableNameOnlyWhereSqliteReadsOne) {
    const vexhost::Catalog catalog = smallCatalog();
    const std::string hub = "SELECT THRUNODE FROM W9SRV.INODESTS";
    const std::string member = "SELECT STRUCTN FROM VEX.LGB_POOL AT('N')";
    const std::vector<std::string> tables = {
        hub + " WHERE THRUNODE IN 'MEMBER_NODE'",
        hub + " WHERE THRUNODE NOT IN 'sqlite_master'",
        "SELECT * FROM 'main'.'VEX_LGB_POOL'",
        "SELECT * FROM main.'MEMBER_NODE'",
        "SELECT 'VEX_LGB_POOL'.AT_NODE FROM W9SRV.INODESTS",
        member + ", 'MEMBER_NODE'",
        member + " CROSS JOIN 'MEMBER_NODE'",
        member + " LEFT JOIN 'VEX_LGB_POOL' ON 1",
        "SELECT * FROM ('MEMBER_NODE')",
        "SELECT * FROM (W9SRV.INODESTS, 'VEX_LGB_POOL')",
        "SELECT * FROM pragma_table_info('VEX_LGB_POOL')",
        hub + " WHERE THRUNODE IN (SELECT NODE FROM 'MEMBER_NODE')",
        hub + " WHERE EXISTS (SELECT 1 FROM W9SRV.INODESTS, 'SQLITE_SCHEMA')",
    };
    for (const std::string& text : tables) {
        vexhost::Translation t = vexhost::translateStatement(text, catalog);
        EXPECT_EQ(t.status, vexhost::kHostSqlError) << text << " -> " << t.sql;
        EXPECT_NE(t.error.find("string literal that names a table"), std::string::npos) << text << ": " << t.error;
    }
    const std::vector<std::string> values = {
        member + " WHERE STRUCTN = 'SQLITE_G'",
        member + " WHERE STRUCTN ='SQLITE_G        ' AND STRUCTN <> 'VEX_LGB_POOL'",
        member + " WHERE STRUCTN IN ('MEMBER_NODE', 'sqlite_master')",
        member + " WHERE STRUCTN LIKE 'SQLITE_*'",
        "SELECT 'MEMBER_NODE', upper('vex_lgb_pool') FROM W9SRV.INODESTS",
        "SELECT CASE WHEN 1 THEN 'sqlite_schema' END FROM W9SRV.INODESTS",
        "SELECT THRUNODE FROM W9SRV.INODESTS JOIN VEX.LGB_POOL AT('N') ON STRUCTN = 'W9SRV_INODESTS'",
        "SELECT * FROM (SELECT 'MEMBER_NODE' AS X FROM W9SRV.INODESTS)",
        hub + " WHERE THRUNODE IN (SELECT 'MEMBER_NODE' FROM W9SRV.INODESTS)",
        hub + " GROUP BY THRUNODE HAVING THRUNODE <> 'MEMBER_NODE'",
    };
    for (const std::string& text : values) {
        vexhost::Translation t = vexhost::translateStatement(text, catalog);
        EXPECT_EQ(t.status, 0) << text << ": " << t.error;
    }
}

// A LIKE literal that is the whole pattern operand gets its ESCAPE clause right behind it, whatever
// ends the operand: the end of the statement, a parenthesis, AND, OR, a comparison of the same rank.
TEST(SqlDialectTest, LikeLiteralThatIsTheWholeOperandIsRewritten) {
    const vexhost::Catalog catalog = smallCatalog();
    const std::string select = "SELECT THRUNODE FROM W9SRV.INODESTS WHERE ";
    const std::vector<std::string> conditions = {
        "THRUNODE LIKE 'A_*'",
        "THRUNODE LIKE 'A_*';",
        "(THRUNODE LIKE 'A_*')",
        "THRUNODE LIKE 'A_*' AND ORIGINNODE = 'X'",
        "THRUNODE LIKE 'A_*' OR THRUNODE LIKE 'A_*' ORDER BY THRUNODE",
        "THRUNODE LIKE 'A_*' = 1",
        "THRUNODE LIKE 'A_*' IS NOT NULL",
        "THRUNODE NOT LIKE 'A_*' -- comment\n",
    };
    for (const std::string& condition : conditions) {
        vexhost::Translation t = vexhost::translateStatement(select + condition, catalog);
        ASSERT_EQ(t.status, 0) << condition << ": " << t.error;
        EXPECT_NE(t.sql.find("'A\\_%' ESCAPE '\\'"), std::string::npos) << t.sql;
    }
}

// The names the translation takes from the database are written as quoted identifiers, so that a
// name that is a keyword of SQLite or holds a quote still names its column or table.
TEST(SqlDialectTest, NamesFromTheDatabaseAreQuoted) {
    vexhost::Catalog catalog;
    catalog.tables.push_back({"VEX", "ORDER", "VEX_ORDER", true, {"GROUP", "A\"B", "C D"}});
    catalog.tables.push_back({"W9SRV", "SELECT", "W9SRV_SELECT", false, {"FROM"}});
    catalog.internalNames = {"MEMBER_NODE", "VEX_ORDER", "W9SRV_SELECT"};

    vexhost::Translation member = vexhost::translateStatement("SELECT * FROM VEX.\"ORDER\" AT('N')", catalog);
    ASSERT_EQ(member.status, 0) << member.error;
    EXPECT_NE(member.sql.find("(SELECT \"GROUP\", \"A\"\"B\", \"C D\" FROM \"VEX_ORDER\" WHERE \"AT_NODE\" = ?)"),
              std::string::npos)
        << member.sql;
    EXPECT_NE(member.sql.find(" AS \"ORDER\""), std::string::npos) << member.sql;

    vexhost::Translation hub = vexhost::translateStatement("SELECT * FROM W9SRV.\"SELECT\"", catalog);
    ASSERT_EQ(hub.status, 0) << hub.error;
    EXPECT_NE(hub.sql.find("\"W9SRV_SELECT\" AS \"SELECT\""), std::string::npos) << hub.sql;
}

// Letter case and letters are ASCII's, as SQLite's, in any C locale: in a Turkish one the C library
// folds 'i' to 0xDD, so a name holding an 'i' would no longer be found (or refused), and it takes 0xE4
// for a letter, so a byte the dialect does not have would pass as part of a name.
TEST(SqlDialectTest, NamesFoldByAsciiInAnyLocale) {
    VEX_IN_TURKISH_CTYPE(turkish);
    const vexhost::Catalog catalog = smallCatalog();

    vexhost::Translation logical = vexhost::translateStatement("select thrunode from w9srv.inodests", catalog);
    ASSERT_EQ(logical.status, 0) << logical.error;
    EXPECT_NE(logical.sql.find("W9SRV_INODESTS"), std::string::npos) << logical.sql;

    for (const char* text : {"SELECT name FROM sqlite_master", "SELECT * FROM w9srv_inodests",
                             "SELECT * FROM 'sqlite_schema'", "SELECT * FROM \"w9srv_inodests\""}) {
        vexhost::Translation t = vexhost::translateStatement(text, catalog);
        EXPECT_EQ(t.status, vexhost::kHostSqlError) << text << " -> " << t.sql;
    }

    std::string error;
    EXPECT_TRUE(vexhost::tokenize("SELECT A\xE4", &error).empty());
    EXPECT_NE(error, "");
}

// The statement ends at its `;`: comments after it are allowed, and a `;` in a literal, a quoted
// identifier or a comment ends nothing.
TEST(SqlDialectTest, SemicolonInsideLiteralsAndCommentsEndsNothing) {
    const vexhost::Catalog catalog = smallCatalog();
    const std::vector<std::string> texts = {
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE = 'A;B';",
        "SELECT THRUNODE FROM W9SRV.INODESTS WHERE THRUNODE = 'A;B'; -- done; really",
        "SELECT THRUNODE AS \"X;Y\" FROM W9SRV.INODESTS /* ; */;",
        "SELECT THRUNODE FROM W9SRV.INODESTS -- ; SELECT 1\n",
    };
    for (const std::string& text : texts) {
        vexhost::Translation t = vexhost::translateStatement(text, catalog);
        EXPECT_EQ(t.status, 0) << text << ": " << t.error;
        // The SQLite text is one statement: no `;` token is left in it.
        std::string error;
        std::vector<Token> tokens = vexhost::tokenize(t.sql, &error);
        EXPECT_EQ(error, "") << t.sql;
        EXPECT_TRUE(std::none_of(tokens.begin(), tokens.end(), [](const Token& token) {
            return token.kind == TokenKind::kPunctuation && token.text == ";";
        })) << t.sql;
        EXPECT_FALSE(tokens.empty()) << t.sql;
    }
}

}  // namespace
