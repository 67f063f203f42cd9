// The tokenizer of the data server's SQL.
#include "host/sqlservice/sql_tokens.h"

#include <algorithm>
#include <array>

namespace vexhost {
namespace {

// Character classes of the dialect, ASCII only: the C library's would follow the locale and take some
// bytes above 127 for letters, or fold 'i' to another letter than 'I', where SQLite does neither.
bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isIdentStart(char c) {
    return isLetter(c) || c == '_';
}
bool isIdentChar(char c) {
    return isIdentStart(c) || isDigit(c);
}
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Starts on the opening quote and returns the position just past the closing one, or npos when the
// text ends first. The content is appended to `*value` with each doubled quote as one: for 'it''s'
// at position 0 the value is it's and the result is 7.
std::size_t readQuoted(std::string_view text, std::size_t pos, std::string* value) {
    char quote = text[pos];
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
        if (text[i] != quote) {
            value->push_back(text[i]);
        } else if (i + 1 < text.size() && text[i + 1] == quote) {
            value->push_back(quote);
            // Steps over the pair's second quote, which would otherwise be taken for the closing
            // one; so 'a'' is still open when the text ends.
            ++i;
        } else {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// The caller has seen a digit, or a dot with a digit after it, at `pos`, so at least one character
// is consumed. Only one dot is taken: 1.2.3 becomes the numbers 1.2 and .3.
std::size_t readNumber(std::string_view text, std::size_t pos) {
    std::size_t i = pos;
    while (i < text.size() && isDigit(text[i])) ++i;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // Looks ahead with `j` and moves `i` only once a digit is found: 1e+5 is one number, while
        // 1e+x gives the number 1 and leaves e to start an identifier.
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && isDigit(text[j])) {
            i = j;
            while (i < text.size() && isDigit(text[i])) ++i;
        }
    }
    return i;
}

// Punctuation of the dialect, longest first.
constexpr std::array<std::string_view, 8> kTwoCharPunctuation = {"<=", ">=", "<>", "!=", "==", "||", "<<", ">>"};
constexpr std::string_view kOneCharPunctuation = "(),.;*+-/%<>=|&~";

}  // namespace

// `*error` is written only on failure, so the caller passes an empty string and tests that; an
// empty result alone may just mean empty text. The tokens' `text` views point into the caller's
// buffer, which must outlive them.
std::vector<Token> tokenize(std::string_view text, std::string* error) {
    std::vector<Token> tokens;
    auto failAt = [&](std::size_t pos, const std::string& why) {
        *error = why + " at offset " + std::to_string(pos);
        return std::vector<Token>{};
    };
    std::size_t pos = 0;
    // Every branch either moves `pos` forward or returns, so the loop ends. Comments are tried
    // before punctuation, or -- would come out as two minus signs.
    while (pos < text.size()) {
        char c = text[pos];
        std::size_t start = pos;
        Token token{TokenKind::kPunctuation, {}, {}};
        if (isSpace(c)) {
            while (pos < text.size() && isSpace(text[pos])) ++pos;
            token.kind = TokenKind::kWhitespace;
        } else if (c == '-' && pos + 1 < text.size() && text[pos + 1] == '-') {
            while (pos < text.size() && text[pos] != '\n') ++pos;
            token.kind = TokenKind::kComment;
        } else if (c == '/' && pos + 1 < text.size() && text[pos + 1] == '*') {
            std::size_t close = text.find("*/", pos + 2);
            if (close == std::string_view::npos) return failAt(start, "unterminated comment");
            pos = close + 2;
            token.kind = TokenKind::kComment;
        } else if (c == '\'' || c == '"') {
            pos = readQuoted(text, pos, &token.value);
            if (pos == std::string_view::npos) {
                return failAt(start, c == '\'' ? "unterminated string literal" : "unterminated quoted identifier");
            }
            token.kind = c == '\'' ? TokenKind::kString : TokenKind::kQuotedIdentifier;
        } else if (isIdentStart(c)) {
            while (pos < text.size() && isIdentChar(text[pos])) ++pos;
            token.kind = TokenKind::kIdentifier;
        } else if (isDigit(c) || (c == '.' && pos + 1 < text.size() && isDigit(text[pos + 1]))) {
            pos = readNumber(text, pos);
            token.kind = TokenKind::kNumber;
        } else {
            std::string_view rest = text.substr(pos);
            // The pairs go first, so that <= stays one token instead of < and =.
            const auto* two = std::find_if(kTwoCharPunctuation.begin(), kTwoCharPunctuation.end(),
                                           [&](std::string_view p) { return rest.starts_with(p); });
            if (two != kTwoCharPunctuation.end()) {
                pos += two->size();
            } else if (kOneCharPunctuation.find(c) != std::string_view::npos) {
                pos += 1;
            } else {
                return failAt(start, std::string("unexpected character '") + c + "'");
            }
        }
        token.text = text.substr(start, pos - start);
        // Quoted tokens already got their value from readQuoted; copying the text here would bring
        // the quotes back.
        if (token.kind != TokenKind::kString && token.kind != TokenKind::kQuotedIdentifier) {
            token.value = std::string(token.text);
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

}  // namespace vexhost
