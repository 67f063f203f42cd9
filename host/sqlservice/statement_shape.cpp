// Statement shapes (statement_shape.h).
#include "host/sqlservice/statement_shape.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "host/common/ascii_text.h"

namespace vexhost {
namespace {

// Blanks and comments are skipped only when looking for a token's neighbours. shapeOf still puts
// their text in the key, so two statements that differ only in spacing have different shapes.
bool significant(const Token& token) {
    return token.kind != TokenKind::kWhitespace && token.kind != TokenKind::kComment;
}

bool isPunct(const Token& token, std::string_view text) {
    return token.kind == TokenKind::kPunctuation && token.text == text;
}

// The significant token before `index`, or null.
const Token* previousSignificant(const std::vector<Token>& tokens, std::size_t index) {
    while (index > 0) {
        --index;
        if (significant(tokens[index])) return &tokens[index];
    }
    return nullptr;
}

// The significant token after `index`, or null.
const Token* nextSignificant(const std::vector<Token>& tokens, std::size_t index) {
    for (++index; index < tokens.size(); ++index) {
        if (significant(tokens[index])) return &tokens[index];
    }
    return nullptr;
}

bool isComparison(const Token& token) {
    static constexpr std::array<std::string_view, 8> kComparisons = {"=", "==", "<>", "!=", "<", ">", "<=", ">="};
    return token.kind == TokenKind::kPunctuation &&
           std::find(kComparisons.begin(), kComparisons.end(), token.text) != kComparisons.end();
}

// Only a bare word counts, in either case: a quoted "AT" is a kQuotedIdentifier and does not
// match.
bool isBareAt(const Token& token) {
    return token.kind == TokenKind::kIdentifier && token.text.size() == 2 &&
           (token.text[0] == 'A' || token.text[0] == 'a') && (token.text[1] == 'T' || token.text[1] == 't');
}

// Whether tokens[index] is the literal of `AT ( literal )`.
bool isAtLiteral(const std::vector<Token>& tokens, std::size_t index) {
    if (tokens[index].kind != TokenKind::kString) return false;
    const Token* next = nextSignificant(tokens, index);
    if (next == nullptr || !isPunct(*next, ")")) return false;
    // Walks back by index, not with previousSignificant, because the search for the word goes on
    // from the parenthesis: `open` stops just after the nearest significant token, or at 0 when
    // there is none.
    std::size_t open = index;
    while (open > 0 && !significant(tokens[open - 1])) --open;
    if (open == 0 || !isPunct(tokens[open - 1], "(")) return false;
    const Token* word = previousSignificant(tokens, open - 1);
    return word != nullptr && isBareAt(*word);
}

}  // namespace

bool isComparedLiteral(const std::vector<Token>& tokens, std::size_t index) {
    if (tokens[index].kind != TokenKind::kString) return false;
    const Token* before = previousSignificant(tokens, index);
    if (before == nullptr || !isComparison(*before)) return false;
    const Token* after = nextSignificant(tokens, index);
    // A literal that ends the statement has no token after it and still counts as compared.
    return after == nullptr || !isPunct(*after, ".");
}

// For example, `N = 'x'` gives N, a blank, =, a blank and ?, each followed by a NUL, with values
// {x} and literalBytes 3.
StatementShape shapeOf(const std::vector<Token>& tokens) {
    StatementShape shape;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (isComparedLiteral(tokens, i)) {
            shape.key += '?';
            shape.values.push_back(token.value);
            // Counted as written: 'it''s' adds 7, though its value has 4 characters. compile()
            // adds this to the key's size for its limit, so long literals count although the key
            // leaves them out.
            shape.literalBytes += token.text.size();
        } else if (isAtLiteral(tokens, i)) {
            shape.key += '?';
            shape.hasAtLiteral = true;
            // compileShape compares this with the translation's node and, where they differ, does
            // not keep the shape.
            shape.atNode = withoutTrailingBlanks(token.value);
        } else {
            shape.key.append(token.text);
        }
        shape.key += '\0';
    }
    return shape;
}

}  // namespace vexhost
