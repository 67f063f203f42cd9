// The shape of a statement: what stays the same when a plug-in sends one statement to every member.
//
// The member statements of a pass differ only in string literals compared with a column
// (a member's origin node name, `ORIGINNODE ='...'`) and in the node of their AT clause.  A statement's shape is its
// tokens with exactly those literals taken out.  Two statements of one shape translate to the same
// SQLite text once the compared literals are parameters (translateTokens with bound literals), so the
// host translates and prepares a shape once and binds each statement's values into it.
//
// A literal is taken out only where SQLite reads nothing but a value: right after a comparison operator
// (=, ==, <>, !=, <, >, <=, >=) and not in front of a dot.  Elsewhere SQLite may read a string literal
// as a name (an alias, a collation, a column of USING, a table), and there the literal stays in the
// shape, as does every LIKE pattern, whose text the translation rewrites.  The translation makes no
// check of its own on a literal that is taken out, so statements of one shape are refused or admitted
// alike by the translation; what does depend on their values (the AT node must exist, the limits on
// value and statement length) the host checks for every statement.
#ifndef VEX_HOST_SQLSERVICE_STATEMENT_SHAPE_H
#define VEX_HOST_SQLSERVICE_STATEMENT_SHAPE_H

#include <cstddef>
#include <string>
#include <vector>

#include "host/sqlservice/sql_dialect.h"

namespace vexhost {

// The first parameter that a bound literal takes; ?1 is the AT node.
inline constexpr int kFirstLiteralParameter = 2;

struct StatementShape {
    std::string key;                  // every token's text followed by a NUL, "?" for a literal taken out
    std::vector<std::string> values;  // the compared literals' values, in the order written
    std::size_t literalBytes = 0;     // the compared literals as written, quotes included
    bool hasAtLiteral = false;        // a literal stands in `AT ( ... )`
    std::string atNode;               // its value without trailing blanks, as the translation takes it
};

// Whether tokens[index] is a string literal compared with a value: the previous significant token is a
// comparison operator and the next one is not a dot.
bool isComparedLiteral(const std::vector<Token>& tokens, std::size_t index);

// The shape of a statement's tokens (tokenize() of its text).
StatementShape shapeOf(const std::vector<Token>& tokens);

}  // namespace vexhost

#endif  // VEX_HOST_SQLSERVICE_STATEMENT_SHAPE_H
