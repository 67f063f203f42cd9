// The plug-ins' rule for an online member node, as the host applies it: read at compile time from the
// node-list statement the plug-ins run (util/node_list.h), so that every list of members the host
// makes (VEXMEMBERS, the data server's guesses, vexmkdb --check, the node list's health) takes the
// nodes the plug-ins take.  It needs nothing of the tables: a unit that lists nodes includes this alone.
//
//   "SELECT THRUNODE FROM W9SRV_INODESTS WHERE " + vexhost::onlineMemberNodeCondition()
#ifndef VEX_HOST_COMMON_NODE_RULE_H
#define VEX_HOST_COMMON_NODE_RULE_H

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "util/node_list.h"

namespace vexhost {

// Where `key` begins in `text` at or after `from`, or npos.  Written out rather than string_view::find,
// which is no constant expression in a sanitized build.
constexpr std::size_t textFind(std::string_view text, std::string_view key, std::size_t from = 0) {
    for (std::size_t at = from; at + key.size() <= text.size(); ++at) {
        std::size_t same = 0;
        while (same < key.size() && text[at + same] == key[same]) ++same;
        if (same == key.size()) return at;
    }
    return std::string_view::npos;
}

// The quoted value that follows `key` in `statement` ("NODETYPE = '" gives V); empty when none does.
constexpr std::string_view quotedAfter(std::string_view statement, std::string_view key) {
    const std::size_t at = textFind(statement, key);
    if (at == std::string_view::npos) return {};
    const std::size_t begin = at + key.size();
    const std::size_t end = textFind(statement, "'", begin);
    return end == std::string_view::npos ? std::string_view() : statement.substr(begin, end - begin);
}

// Whether `text` holds none of the characters that a LIKE pattern or a SQL literal would read as syntax.
constexpr bool plainText(std::string_view text) {
    return std::ranges::none_of(text,
                                [](char c) { return c == '*' || c == '%' || c == '_' || c == '\\' || c == '\''; });
}

inline constexpr std::string_view kNodeStatement = vex::kNodeStatusStatement;
// The node type of a member node, and the W9ONLINE of an online one.
inline constexpr std::string_view kMemberNodeType = quotedAfter(kNodeStatement, "NODETYPE = '");
inline constexpr std::string_view kOnlineFlag = quotedAfter(kNodeStatement, "W9ONLINE = '");
// The beginning of a member's origin node name: the node list's LIKE pattern is it and `*`.
inline constexpr std::string_view kOriginPattern = quotedAfter(kNodeStatement, "ORIGINNODE LIKE '");
inline constexpr std::string_view kOriginPrefix = kOriginPattern.substr(0, kOriginPattern.size() - 1);

static_assert(kMemberNodeType.size() == 1 && kOnlineFlag.size() == 1, "the node list's conditions are read");
static_assert(kOriginPattern.size() > 1 && kOriginPattern.back() == '*' && plainText(kOriginPrefix),
              "the node list's origin node pattern is a plain prefix and a trailing *");

// The node list's rule as SQLite conditions on the hub's W9SRV_INODESTS: a member node (its type and
// the prefix of its origin node name, letter case counting as in the data server's LIKE), and a member
// node that is online.  The statement's own order of the conditions is kept.
inline std::string memberNodeCondition() {
    return "NODETYPE = '" + std::string(kMemberNodeType) + "' AND substr(ORIGINNODE, 1, " +
           std::to_string(kOriginPrefix.size()) + ") = '" + std::string(kOriginPrefix) + "'";
}
inline std::string onlineCondition() {
    return "W9ONLINE = '" + std::string(kOnlineFlag) + "'";
}
inline std::string onlineMemberNodeCondition() {
    return memberNodeCondition() + " AND " + onlineCondition();
}

}  // namespace vexhost

#endif  // VEX_HOST_COMMON_NODE_RULE_H
