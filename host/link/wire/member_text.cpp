// The member statement between the hub and a member agent: the AT clause taken off and written back.
#include "host/link/wire/member_text.h"

#include <cstddef>
#include <vector>

#include "host/common/ascii_text.h"
#include "host/sqlservice/sql_tokens.h"

namespace vexmember {
namespace {

using vexhost::Token;
using vexhost::TokenKind;

// Blanks and comments stay in the token list and are only skipped by position, so that cuts and
// insertions can still be placed by byte in the text as written.
bool significant(const Token& token) {
    return token.kind != TokenKind::kWhitespace && token.kind != TokenKind::kComment;
}
// Only an unquoted identifier matches, in either case: "at" does for AT, while a quoted name
// spelled AT stays a name.
bool isBare(const Token& token, std::string_view word) {
    return token.kind == TokenKind::kIdentifier && vexhost::asciiUpper(token.text) == vexhost::asciiUpper(word);
}
bool isPunct(const Token& token, std::string_view p) {
    return token.kind == TokenKind::kPunctuation && token.text == p;
}
bool isName(const Token& token) {
    return token.kind == TokenKind::kIdentifier || token.kind == TokenKind::kQuotedIdentifier;
}

// The significant tokens of a statement, as indexes into its tokens.
std::vector<std::size_t> significantTokens(const std::vector<Token>& tokens) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < tokens.size(); ++i)
        if (significant(tokens[i])) out.push_back(i);
    return out;
}

// Where in `text` a token begins and ends (tokens are views into the text they came from).
std::size_t beginOf(std::string_view text, const Token& token) {
    // This subtracts pointers into one buffer, so the token must come from tokenizing this very
    // `text`; with a token of another string the result means nothing.
    return static_cast<std::size_t>(token.text.data() - text.data());
}
std::size_t endOf(std::string_view text, const Token& token) {
    return beginOf(text, token) + token.text.size();
}

// An AT clause at significant position `s`: AT ( 'literal' ).
bool atClauseAt(const std::vector<Token>& tokens, const std::vector<std::size_t>& sig, std::size_t s) {
    // The bound is tested first, so the three positions after `s` can be indexed. Positions count
    // significant tokens only, so blanks or comments inside the clause do not hide it.
    return s + 3 < sig.size() && isBare(tokens[sig[s]], "AT") && isPunct(tokens[sig[s + 1]], "(") &&
           tokens[sig[s + 2]].kind == TokenKind::kString && isPunct(tokens[sig[s + 3]], ")");
}

}  // namespace

bool takeAtClause(std::string_view text, std::string* node, std::string* rest, std::string* error) {
    std::vector<Token> tokens = vexhost::tokenize(text, error);
    if (tokens.empty()) {
        // A reason given by the tokenizer is kept; the general one is set only where it gave none.
        if (error->empty()) *error = "empty statement";
        return false;
    }
    std::vector<std::size_t> sig = significantTokens(tokens);
    // The size of `sig` is no valid position, so it stands for "not found yet". The scan goes on
    // after a hit, because a second clause must refuse the statement.
    std::size_t found = sig.size();
    for (std::size_t s = 0; s < sig.size(); ++s) {
        if (!atClauseAt(tokens, sig, s)) continue;
        if (found != sig.size()) {
            *error = "more than one AT clause";
            return false;
        }
        found = s;
    }
    if (found == sig.size()) {
        *error = "no AT clause";
        return false;
    }
    // The clause goes with the blanks and comments between it and what precedes it.
    std::size_t first = sig[found];
    while (first > 0 && !significant(tokens[first - 1])) --first;
    std::size_t cutFrom = first < tokens.size() ? beginOf(text, tokens[first]) : text.size();
    std::size_t cutTo = endOf(text, tokens[sig[found + 3]]);
    *node = std::string(vexhost::withoutTrailingBlanks(tokens[sig[found + 2]].value));
    // The text is still read here, after `node` was written and while `rest` is being written, so
    // it must not be a view of either string.
    rest->assign(text.substr(0, cutFrom));
    rest->append(text.substr(cutTo));
    return true;
}

// Copies the text through in pieces and inserts the clause after each member table found, so
// everything else, comments included, reaches the compiler as written. `out` is set only on
// success.
bool atOwnNode(std::string_view text, const std::string& node, const vexhost::Catalog& catalog, std::string* out,
               std::string* error) {
    std::vector<Token> tokens = vexhost::tokenize(text, error);
    if (tokens.empty()) {
        if (error->empty()) *error = "empty statement";
        return false;
    }
    std::vector<std::size_t> sig = significantTokens(tokens);
    // A text of nothing but blanks and comments has tokens but no significant one, so this must be
    // tested before the first is looked at.
    if (sig.empty() || !isBare(tokens[sig[0]], "SELECT")) {
        *error = "a member runs only SELECT statements";
        return false;
    }
    const std::string clause = " AT(" + vexhost::quoteLiteral(node) + ")";
    std::string written;
    std::size_t copied = 0;
    for (std::size_t s = 0; s < sig.size(); ++s) {
        const Token& token = tokens[sig[s]];
        // The parenthesis is part of the test, so a column or alias that is merely called AT
        // passes.
        if (isBare(token, "AT") && s + 1 < sig.size() && isPunct(tokens[sig[s + 1]], "(")) {
            *error = "a member statement carries no AT clause";
            return false;
        }
        // A table is recognised as name, dot, name, quoted or not, with blanks allowed around the
        // dot.
        if (!isName(token) || s + 2 >= sig.size() || !isPunct(tokens[sig[s + 1]], ".") || !isName(tokens[sig[s + 2]])) {
            continue;
        }
        // An alias and its column have the same shape as a schema and its table; a pair the
        // catalog does not know is left as it stands.
        const vexhost::CatalogTable* table = catalog.find(token.value, tokens[sig[s + 2]].value);
        if (table == nullptr) continue;
        if (!table->member) {
            *error = "a member serves only its own tables, not " + table->schema + "." + table->name;
            return false;
        }
        // With node n1, SELECT a.x FROM s.t a is copied up to byte 19, just after s.t; the clause
        // follows, and `copied` = 19 makes the next piece start at the blank before the alias.
        std::size_t end = endOf(text, tokens[sig[s + 2]]);
        written.append(text.substr(copied, end - copied));
        written += clause;
        copied = end;
        // Together with the loop's own step this passes the dot and the table name, so the table
        // name is not tried as the start of another pair.
        s += 2;
    }
    written.append(text.substr(copied));
    *out = std::move(written);
    return true;
}

}  // namespace vexmember
