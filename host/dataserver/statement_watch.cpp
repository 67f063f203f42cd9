// The per-thread watch on the SQL service.
#include "host/dataserver/statement_watch.h"

#include "host/common/ascii_text.h"
#include "host/sqlservice/group_database.h"
#include "host/sqlservice/sql_dialect.h"

namespace vexhost {
namespace {

// The head of this thread's stack of watches, linked through outer_; while it is null, reports are
// dropped.
thread_local StatementWatch* tCurrentWatch = nullptr;

const std::string& nodeOf(const CompiledStatement& statement) {
    // Static because the function returns a reference, which must outlive the call.
    static const std::string kHub;
    return statement.hasNode ? statement.node : kHub;
}

// `word` must be given in upper case: only the token's text is folded.
bool isWord(const Token& token, std::string_view word) {
    return token.kind == TokenKind::kIdentifier && asciiUpper(token.text) == word;
}

// The node named by the AT clause of `statement`, without trailing blanks; empty when it has none or
// does not tokenize: AT ( 'node' ), found on tokens so that nothing inside a literal is taken for the
// clause.
std::string atClauseNode(std::string_view statement) {
    std::string error;
    std::vector<Token> tokens = tokenize(statement, &error);
    std::vector<const Token*> significant;
    for (const Token& token : tokens) {
        if (token.kind != TokenKind::kWhitespace && token.kind != TokenKind::kComment) significant.push_back(&token);
    }
    for (std::size_t i = 0; i + 3 < significant.size(); ++i) {
        if (isWord(*significant[i], "AT") && significant[i + 1]->text == "(" &&
            significant[i + 2]->kind == TokenKind::kString && significant[i + 3]->text == ")") {
            return std::string(withoutTrailingBlanks(significant[i + 2]->value));
        }
    }
    return {};
}

}  // namespace

StatementWatch::StatementWatch() : outer_(tCurrentWatch) {
    tCurrentWatch = this;
}
StatementWatch::~StatementWatch() {
    // Watches must end in the reverse order of their construction, on the thread that made them,
    // or this would leave a destroyed watch current.
    tCurrentWatch = outer_;
}

void StatementWatch::planned(const CompiledStatement& statement) {
    StatementWatch* watch = tCurrentWatch;
    // Calling an empty std::function throws, so a watch may leave its callbacks unset.
    if (watch != nullptr && watch->onPlanned) watch->onPlanned(nodeOf(statement));
}

void StatementWatch::fetched(const CompiledStatement& statement) {
    StatementWatch* watch = tCurrentWatch;
    if (watch != nullptr && watch->onFetched) watch->onFetched(nodeOf(statement));
}

void StatementWatch::failed(std::string_view statement, int32_t status, const std::string& reason) {
    StatementWatch* watch = tCurrentWatch;
    if (watch == nullptr) return;
    watch->failures_.push_back(StatementFailure{atClauseNode(statement), status, reason});
}

}  // namespace vexhost
