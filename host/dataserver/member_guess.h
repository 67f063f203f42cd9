// The member statements of a pass sent ahead: all members at once instead of one after the other.
//
// The plug-ins ask the members of a pass in turn, with statements that differ only in the node's names
// (its AT node and its origin node name).  When the first member statement of a pass is planned for a
// remote node, the server expects the same statement for each other online remote member of the node
// list, and sends those it may (all of them, or a window's worth) each to its agent, at once.  A later
// statement whose text is byte for byte one that is expected is served from its guess's stream, or,
// when its guess is not sent yet (the plug-in asks in another order than the one the guesses are sent
// in), sent at its turn and expected no more: whatever the order, no expected statement is sent twice.
// Any other routed statement, and any hub statement (the next pass begins with its node list), cancels
// every guess still open.  So the rows a plug-in receives are those the statement would have had if it
// had been sent at its turn (a guess that failed before its first row is sent again at its turn), and a
// guess lives no longer than its pass (nor than the statement deadline of its call).
#ifndef VEX_HOST_DATASERVER_MEMBER_GUESS_H
#define VEX_HOST_DATASERVER_MEMBER_GUESS_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/dataserver/member_route.h"

namespace vexhost {

struct ServerState;
struct CompiledStatement;

struct MemberGuesses {
    bool enabled = true;     // measured: vex_remote
    std::size_t window = 0;  // guesses open at once (0: all); the next is sent as one is used
    std::map<std::string, std::unique_ptr<MemberStream>> streams;  // by the text expected
    std::vector<std::pair<std::string, std::string>> pending;      // node, text: expected, not sent yet
    std::size_t next = 0;                                          // the first of `pending` not sent
    long long sent = 0;                                            // guesses sent
    long long used = 0;                                            // served a statement
    long long cancelled = 0;                                       // cancelled unused

    void clear() {
        cancelled += static_cast<long long>(streams.size());
        streams.clear();
        pending.clear();
        next = 0;
    }
};

// `text` with the string literals naming `node` and `origin` naming `otherNode` and `otherOrigin`
// instead (each padded as the one it replaces was); empty when no literal names `node`.
std::string statementFor(const std::string& text, const std::string& node, const std::string& origin,
                         const std::string& otherNode, const std::string& otherOrigin);

// What the server does when a statement is planned: keeps, cancels or sends guesses.
void noteMemberPlan(ServerState& server, const CompiledStatement& statement, const std::string& text);
// The stream of a routed statement at its open: its guess's, or a call sent now.
std::unique_ptr<MemberStream> startMemberStatement(ServerState& server, const std::string& node,
                                                   const std::string& text);

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_MEMBER_GUESS_H
