// The dialect translation: one pass over the tokens (sql_tokens.h) that rewrites table names, AT
// clauses and LIKE patterns and copies everything else through as written.
#include "host/sqlservice/sql_dialect.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>

#include "host/sqlservice/host_status.h"
#include "host/sqlservice/statement_shape.h"

namespace vexhost {
namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && asciiUpper(a) == asciiUpper(b);
}

// Reads a quoted token ('...' or "...") starting at `pos`; a doubled quote stands for one.  Returns the
// position after the closing quote, or npos when the literal never ends.
bool significant(const Token& token) {
    return token.kind != TokenKind::kWhitespace && token.kind != TokenKind::kComment;
}
bool isBare(const Token& token, std::string_view word) {
    return token.kind == TokenKind::kIdentifier && equalsNoCase(token.text, word);
}
bool isPunct(const Token& token, std::string_view p) {
    return token.kind == TokenKind::kPunctuation && token.text == p;
}
bool isName(const Token& token) {
    return token.kind == TokenKind::kIdentifier || token.kind == TokenKind::kQuotedIdentifier;
}

// A LIKE pattern of the dialect as a SQLite pattern with ESCAPE '\': `*` matches any rest, and every
// character that SQLite would take for syntax stands for itself.
std::string likePattern(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c == '*') {
            out.push_back('%');
        } else if (c == '%' || c == '_' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// One translation pass.  Holds the tokens up to the end of the statement and builds the SQLite text.
class Translator {
public:
    Translator(std::vector<Token> tokens, const Catalog& catalog, LiteralMode literals)
        : tokens_(std::move(tokens)), catalog_(catalog), literals_(literals) {}

    Translation run() {
        if (!cutAtSemicolon()) return result_;
        std::size_t i = 0;
        while (i < end_ && result_.status == 0) i = step(i);
        if (result_.status == 0) result_.sql = std::move(sql_);
        return result_;
    }

private:
    void fail(std::string why) {
        if (result_.status != 0) return;
        result_.status = kHostSqlError;
        result_.error = std::move(why);
    }

    // The statement ends at its first ';'; only blanks and comments may follow.
    bool cutAtSemicolon() {
        end_ = tokens_.size();
        for (std::size_t i = 0; i < tokens_.size(); ++i) {
            if (!isPunct(tokens_[i], ";")) continue;
            for (std::size_t j = i + 1; j < tokens_.size(); ++j) {
                if (significant(tokens_[j])) {
                    fail("text after the end of the statement: " + std::string(tokens_[j].text));
                    return false;
                }
            }
            end_ = i;
            break;
        }
        return true;
    }

    std::size_t nextSignificant(std::size_t from) const {
        while (from < end_ && !significant(tokens_[from])) ++from;
        return from;
    }
    bool at(std::size_t index) const { return index < end_; }

    // Translates the token at `i` (with what belongs to it); returns the index of the next one.
    std::size_t step(std::size_t i) {
        const Token& token = tokens_[i];
        switch (token.kind) {
            case TokenKind::kComment:
                sql_.push_back(' ');
                return i + 1;
            case TokenKind::kIdentifier:
            case TokenKind::kQuotedIdentifier:
                return name(i);
            case TokenKind::kString:
                // SQLite takes a string literal where a table name belongs for that name; anywhere else
                // it is only a value, whatever it holds.
                if (inTablePosition(i) && catalog_.isInternalName(token.value)) {
                    fail("string literal that names a table of the database: " + std::string(token.text));
                    return i + 1;
                }
                if (literals_ == LiteralMode::kBound && isComparedLiteral(tokens_, i)) {
                    sql_ += '?' + std::to_string(kFirstLiteralParameter + result_.boundLiterals++);
                    return i + 1;
                }
                sql_.append(token.text);
                return i + 1;
            case TokenKind::kPunctuation:
                if (isPunct(token, "(")) {
                    tableList_.push_back(tableList_.back());
                } else if (isPunct(token, ")") && tableList_.size() > 1) {
                    tableList_.pop_back();
                }
                sql_.append(token.text);
                return i + 1;
            default:
                sql_.append(token.text);
                return i + 1;
        }
    }

    // Keeps track of whether the clause under way, at the current depth of parentheses, lists tables:
    // FROM and JOIN begin such a list, the clauses and operators that can follow it end it.  A
    // parenthesis opened within a list (a join in parentheses, a table-valued function's arguments)
    // belongs to it until a SELECT inside makes it a subquery.
    void noteClause(const Token& token) {
        static constexpr std::array<std::string_view, 2> kListStarts = {"FROM", "JOIN"};
        static constexpr std::array<std::string_view, 13> kListEnds = {
            "SELECT", "VALUES", "WHERE",  "GROUP",     "HAVING", "ORDER", "LIMIT",
            "WINDOW", "UNION",  "EXCEPT", "INTERSECT", "ON",     "USING"};
        auto is = [&](std::string_view word) { return isBare(token, word); };
        if (std::any_of(kListStarts.begin(), kListStarts.end(), is)) tableList_.back() = true;
        if (std::any_of(kListEnds.begin(), kListEnds.end(), is)) tableList_.back() = false;
    }

    // True where SQLite reads the literal at `i` as the name of a table: right after FROM, JOIN, IN
    // (`x IN 'table'`) and the words of writes; after a comma or an opening parenthesis in a list of
    // tables; and on either side of a dot, where it qualifies a name or is qualified.
    bool inTablePosition(std::size_t i) const {
        static constexpr std::array<std::string_view, 6> kBefore = {"FROM", "JOIN", "IN", "INTO", "UPDATE", "TABLE"};
        std::size_t next = nextSignificant(i + 1);
        if (at(next) && isPunct(tokens_[next], ".")) return true;
        std::size_t prev = i;
        while (prev > 0 && !significant(tokens_[prev - 1])) --prev;
        if (prev == 0) return false;
        const Token& before = tokens_[prev - 1];
        if (isPunct(before, ".")) return true;
        if (std::any_of(kBefore.begin(), kBefore.end(), [&](std::string_view word) { return isBare(before, word); })) {
            return true;
        }
        return (isPunct(before, ",") || isPunct(before, "(")) && tableList_.back();
    }

    std::size_t name(std::size_t i) {
        const Token& token = tokens_[i];
        noteClause(token);
        if (catalog_.isInternalName(token.value)) {
            fail("unknown name " + std::string(token.text));
            return i + 1;
        }
        std::size_t dot = nextSignificant(i + 1);
        if (at(dot) && isPunct(tokens_[dot], ".")) {
            std::size_t second = nextSignificant(dot + 1);
            if (at(second) && isName(tokens_[second])) {
                if (const CatalogTable* table = catalog_.find(token.value, tokens_[second].value)) {
                    return tableReference(*table, second + 1);
                }
            }
        }
        if (isBare(token, "AT")) {
            std::size_t open = nextSignificant(i + 1);
            if (at(open) && isPunct(tokens_[open], "(")) {
                fail("AT clause that does not follow a table name");
                return i + 1;
            }
        }
        sql_.append(token.text);
        if (isBare(token, "LIKE")) return likeOperand(i + 1);
        return i + 1;
    }

    // A catalog table whose name ended just before `after`: its optional AT clause and its SQLite form.
    std::size_t tableReference(const CatalogTable& table, std::size_t after) {
        std::string logical = table.schema + "." + table.name;
        bool hasAt = false;
        std::string node;
        std::size_t atWord = nextSignificant(after);
        if (at(atWord) && isBare(tokens_[atWord], "AT")) {
            std::size_t open = nextSignificant(atWord + 1);
            if (at(open) && isPunct(tokens_[open], "(")) {
                std::size_t literal = nextSignificant(open + 1);
                std::size_t close = at(literal) ? nextSignificant(literal + 1) : end_;
                if (!at(literal) || tokens_[literal].kind != TokenKind::kString || !at(close) ||
                    !isPunct(tokens_[close], ")")) {
                    fail("malformed AT clause after " + logical);
                    return end_;
                }
                hasAt = true;
                node = std::string(withoutTrailingBlanks(tokens_[literal].value));
                after = close + 1;
            }
        }
        if (table.member && !hasAt) {
            fail("member table " + logical + " needs an AT clause");
            return end_;
        }
        if (!table.member && hasAt) {
            fail("hub table " + logical + " takes no AT clause");
            return end_;
        }
        if (hasAt) {
            if (result_.hasNode) {
                fail("more than one AT clause");
                return end_;
            }
            result_.hasNode = true;
            result_.node = std::move(node);
        }

        // The names come from the database, so they are quoted: a column called GROUP, or one holding a
        // blank or a quote, is still that column.
        sql_.push_back(' ');
        if (table.member) {
            sql_ += "(SELECT ";
            for (std::size_t c = 0; c < table.visibleColumns.size(); ++c) {
                if (c > 0) sql_ += ", ";
                sql_ += quoteIdentifier(table.visibleColumns[c]);
            }
            sql_ += " FROM " + quoteIdentifier(table.sqliteName) + " WHERE \"AT_NODE\" = ";
            sql_ += literals_ == LiteralMode::kBound ? "?1)" : "?)";
        } else if (std::string reader = catalog_.tableReader != nullptr ? catalog_.tableReader(catalog_, table) : "";
                   !reader.empty()) {
            sql_ += "(" + reader + ")";
        } else {
            sql_ += quoteIdentifier(table.sqliteName);
        }
        // The reference keeps the logical table's name as its own, unless the statement names it.
        if (!aliasFollows(after)) sql_ += " AS " + quoteIdentifier(table.name);
        sql_.push_back(' ');
        return after;
    }

    bool aliasFollows(std::size_t after) const {
        std::size_t next = nextSignificant(after);
        if (!at(next)) return false;
        const Token& token = tokens_[next];
        if (token.kind == TokenKind::kQuotedIdentifier) return true;
        if (token.kind != TokenKind::kIdentifier) return false;
        if (isBare(token, "AS")) return true;
        return sqlite3_keyword_check(token.text.data(), static_cast<int>(token.text.size())) == 0;
    }

    // True when `token` right after a literal would join the literal to more of the same operand: the
    // operators that bind tighter than LIKE (comparisons by size, bit operators, arithmetic, ||), and
    // COLLATE.  `=`, `<>`, AND, `)` and the like end the operand.
    static bool extendsOperand(const Token& token) {
        static constexpr std::array<std::string_view, 15> kTighter = {"<", ">", "<=", ">=", "&", "|",  "<<", ">>",
                                                                      "+", "-", "*",  "/",  "%", "||", "."};
        if (token.kind == TokenKind::kPunctuation) {
            return std::find(kTighter.begin(), kTighter.end(), token.text) != kTighter.end();
        }
        return isBare(token, "COLLATE");
    }

    // The operand after LIKE: a string literal there is a pattern of the dialect.  Its ESCAPE clause
    // goes right behind it, so the literal must be the whole operand; were it only the start of one,
    // ESCAPE would attach to the wrong part, and the statement is refused.
    std::size_t likeOperand(std::size_t from) {
        std::size_t literal = nextSignificant(from);
        if (!at(literal) || tokens_[literal].kind != TokenKind::kString) return from;
        std::size_t escape = nextSignificant(literal + 1);
        if (at(escape) && isBare(tokens_[escape], "ESCAPE")) {
            fail("LIKE patterns take no ESCAPE clause");
            return end_;
        }
        if (at(escape) && extendsOperand(tokens_[escape])) {
            fail("a LIKE pattern must be a single literal, not joined to more by " + std::string(tokens_[escape].text));
            return end_;
        }
        sql_ += ' ' + quoteLiteral(likePattern(tokens_[literal].value)) + " ESCAPE '\\' ";
        return literal + 1;
    }

    std::vector<Token> tokens_;
    const Catalog& catalog_;
    LiteralMode literals_;
    std::size_t end_ = 0;
    std::string sql_;
    Translation result_;
    std::vector<bool> tableList_ = {false};  // per open parenthesis, and the statement itself
};

}  // namespace

const CatalogTable* Catalog::find(std::string_view schema, std::string_view name) const {
    for (const CatalogTable& table : tables) {
        if (equalsNoCase(table.schema, schema) && equalsNoCase(table.name, name)) return &table;
    }
    return nullptr;
}

bool Catalog::isInternalName(std::string_view identifier) const {
    std::string name = asciiUpper(identifier);
    if (name.starts_with("SQLITE_")) return true;
    return std::find(internalNames.begin(), internalNames.end(), name) != internalNames.end();
}

std::string quoteIdentifier(std::string_view name) {
    return quotedWith('"', name);
}

Translation translateStatement(std::string_view text, const Catalog& catalog) {
    std::string error;
    std::vector<Token> tokens = tokenize(text, &error);
    if (!error.empty()) {
        Translation failed;
        failed.status = kHostSqlError;
        failed.error = error;
        return failed;
    }
    return Translator(std::move(tokens), catalog, LiteralMode::kWritten).run();
}

Translation translateTokens(std::vector<Token> tokens, const Catalog& catalog, LiteralMode literals) {
    return Translator(std::move(tokens), catalog, literals).run();
}

}  // namespace vexhost
