// The member statement as it travels between the hub and a member agent.
//
// The hub takes the statement's AT clause off and sends the rest as it was written, with the clause's
// node beside it; the agent, which serves one node, writes the clause back after each of its own tables
// and compiles the result as the hub would have, so that the one translation, its refusals and its
// read-only guard decide what runs on either side.  Both work on tokens, never on raw text: nothing
// inside a string literal or a comment is ever taken for a clause.
#ifndef VEX_HOST_LINK_WIRE_MEMBER_TEXT_H
#define VEX_HOST_LINK_WIRE_MEMBER_TEXT_H

#include <string>
#include <string_view>

#include "host/sqlservice/sql_dialect.h"

namespace vexmember {

// The statement without its one AT('node') clause (and the blanks before it), and that node without
// its trailing blanks.  False and `*error` when the text does not tokenize or holds no such clause, or
// more than one.
bool takeAtClause(std::string_view text, std::string* node, std::string* rest, std::string* error);

// The statement that the agent of `node` runs for `text`: a SELECT whose every table is one of the
// member tables of `catalog`, each given AT('node').  False and `*error` when the text is not a SELECT,
// names a hub table or carries an AT clause of its own.
bool atOwnNode(std::string_view text, const std::string& node, const vexhost::Catalog& catalog, std::string* out,
               std::string* error);

}  // namespace vexmember

#endif  // VEX_HOST_LINK_WIRE_MEMBER_TEXT_H
