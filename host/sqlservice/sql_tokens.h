// The tokens of the data server's SQL: what the dialect translation (sql_dialect.h) and the host's
// own checks of a statement work on, so that nothing inside a string literal is ever taken for syntax.
#ifndef VEX_HOST_SQLSERVICE_SQL_TOKENS_H
#define VEX_HOST_SQLSERVICE_SQL_TOKENS_H

#include <string>
#include <string_view>
#include <vector>

namespace vexhost {

enum class TokenKind {
    kWhitespace,
    kComment,           // -- to the end of the line, or /* ... */
    kIdentifier,        // bare: letters, digits, '_'; not starting with a digit
    kQuotedIdentifier,  // "...", with "" for one quote
    kNumber,
    kString,  // '...', with '' for one quote
    kPunctuation,
};

struct Token {
    TokenKind kind;
    std::string_view text;  // the token as written
    std::string value;      // string literal or quoted identifier: the content with doubled quotes undone;
                            // otherwise the text
};

// Splits `text` into tokens that cover it without gaps.  Empty and `*error` set when it meets an
// unterminated literal or comment, or a character that the dialect does not have.
std::vector<Token> tokenize(std::string_view text, std::string* error);

}  // namespace vexhost

#endif  // VEX_HOST_SQLSERVICE_SQL_TOKENS_H
