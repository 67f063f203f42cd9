// The member statements of a pass sent ahead (member_guess.h).
#include "host/dataserver/member_guess.h"

#include "host/common/ascii_text.h"
#include "host/dataserver/node_list.h"
#include "host/dataserver/server_state.h"
#include "host/sqlservice/sql_tokens.h"

namespace vexhost {
namespace {

std::string quoted(std::string value, std::size_t paddedTo) {
    if (value.size() < paddedTo) value.resize(paddedTo, ' ');
    return quoteLiteral(value);
}

// A guess's stream as its statement reads it.  A guess was sent before its turn, so its call's deadline
// ran from then: one that fails before it gave a row (its deadline passed while the members before it
// were read, or its agent failed in the meantime) is sent again, once, as the statement would have
// been at its turn, with what is left of the statement's deadline from its turn: the time spent on the
// failed guess is the statement's, so that no statement runs past its deadline.  After a row, a failure
// is the statement's.
class GuessedStream final : public MemberStream {
public:
    GuessedStream(std::unique_ptr<MemberStream> guess, std::shared_ptr<MemberRoute> route, std::string node,
                  std::string text, std::chrono::milliseconds deadline)
        : stream_(std::move(guess)),
          route_(std::move(route)),
          node_(std::move(node)),
          text_(std::move(text)),
          deadline_(deadline),
          turn_(std::chrono::steady_clock::now()) {}

    int32_t next(std::vector<ColumnValue>* row, std::string* error) override {
        int32_t status = stream_->next(row, error);
        if (status != kHostOk && status != kHostNoMoreRows && !gaveRow_ && !retried_) {
            retried_ = true;
            const auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - turn_);
            if (spent >= deadline_) return status;  // the guess's failure is the statement's
            stream_ = route_->start(node_, text_, deadline_ - spent);
            status = stream_->next(row, error);
        }
        if (status == kHostOk) gaveRow_ = true;
        return status;
    }

private:
    std::unique_ptr<MemberStream> stream_;
    std::shared_ptr<MemberRoute> route_;
    std::string node_;
    std::string text_;
    std::chrono::milliseconds deadline_;
    std::chrono::steady_clock::time_point turn_;  // when its statement took the guess
    bool gaveRow_ = false;
    bool retried_ = false;
};

}  // namespace

std::string statementFor(const std::string& text, const std::string& node, const std::string& origin,
                         const std::string& otherNode, const std::string& otherOrigin) {
    std::string error;
    std::vector<Token> tokens = tokenize(text, &error);
    std::string out;
    bool namedNode = false;
    for (const Token& token : tokens) {
        if (token.kind != TokenKind::kString) {
            out.append(token.text);
            continue;
        }
        const std::string value(withoutTrailingBlanks(token.value));
        // A literal keeps its padding: one written blank-padded to its width is padded to it again.
        const std::size_t padded = token.value.size() > value.size() ? token.value.size() : 0;
        if (value == node) {
            out += quoted(otherNode, padded);
            namedNode = true;
        } else if (!origin.empty() && value == origin) {
            out += quoted(otherOrigin, padded);
        } else {
            out.append(token.text);
        }
    }
    return namedNode ? out : std::string();
}

// Sends the pending guesses until `window` are open (all of them without a window).
void sendPending(ServerState& server) {
    MemberGuesses& guesses = server.guesses;
    while (guesses.next < guesses.pending.size() && (guesses.window == 0 || guesses.streams.size() < guesses.window)) {
        auto& [node, expected] = guesses.pending[guesses.next++];
        if (expected.empty() || guesses.streams.contains(expected)) continue;  // asked already, or sent
        guesses.streams[expected] = server.route->start(node, expected, server.db->deadline());
        ++guesses.sent;
    }
}

// The pending guess for `text` not sent yet, or null.
std::pair<std::string, std::string>* unsentGuess(MemberGuesses& guesses, const std::string& text) {
    for (std::size_t i = guesses.next; i < guesses.pending.size(); ++i) {
        if (guesses.pending[i].second == text) return &guesses.pending[i];
    }
    return nullptr;
}

void noteMemberPlan(ServerState& server, const CompiledStatement& statement, const std::string& text) {
    MemberGuesses& guesses = server.guesses;
    if (!statement.hasNode) {
        guesses.clear();  // a hub statement: the pass of any guess still open is over
        return;
    }
    if (server.route == nullptr || !server.route->routes(statement.node)) return;
    if (guesses.streams.contains(text) || unsentGuess(guesses, text) != nullptr) return;  // expected
    guesses.clear();
    if (!guesses.enabled) return;

    std::string error;
    auto members = onlineMemberNodes(*server.db, &error);
    std::string origin;
    for (const auto& [thru, own] : members)
        if (thru == statement.node) origin = own;
    if (origin.empty()) return;  // not a member of the node list: nothing to expect
    // Sent in the order the plug-ins ask most often, the reverse of the node list's, so that a window
    // holds the next statements asked; any other order is served all the same.
    for (std::size_t i = members.size(); i-- > 0;) {
        const auto& [thru, own] = members[i];
        if (thru == statement.node || !server.route->routes(thru) || !server.route->online(thru)) continue;
        std::string expected = statementFor(text, statement.node, origin, thru, own);
        if (!expected.empty()) guesses.pending.emplace_back(thru, std::move(expected));
    }
    sendPending(server);
}

std::unique_ptr<MemberStream> startMemberStatement(ServerState& server, const std::string& node,
                                                   const std::string& text) {
    MemberGuesses& guesses = server.guesses;
    auto found = guesses.streams.find(text);
    if (found != guesses.streams.end()) {
        std::unique_ptr<MemberStream> stream = std::move(found->second);
        guesses.streams.erase(found);
        ++guesses.used;
        sendPending(server);
        return std::make_unique<GuessedStream>(std::move(stream), server.route, node, text, server.db->deadline());
    }
    // Expected but not sent yet: sent now, at its turn, and taken off the guesses still to send.
    if (auto* unsent = unsentGuess(guesses, text)) unsent->second.clear();
    return server.route->start(node, text, server.db->deadline());
}

}  // namespace vexhost
