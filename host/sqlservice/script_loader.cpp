// The row script: statement by statement, under an authorizer that admits only INSERT into the schema's
// tables.
#include "host/sqlservice/script_loader.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "host/sqlservice/connection_guard.h"
#include "host/sqlservice/sqlite_owners.h"

namespace vexhost {
namespace {

// What the authorizer knows and learns while one statement is prepared.
struct RowRules {
    std::vector<std::string> tables;  // the schema's tables in main
    bool inserts = false;             // the statement being prepared inserts into one of them
    bool transaction = false;         // it begins or ends a transaction
    std::string refusal;              // why it was refused, when it was

    bool isSchemaTable(const char* table, const char* database) const {
        if (table == nullptr || database == nullptr || sqlite3_stricmp(database, "main") != 0) return false;
        return std::any_of(tables.begin(), tables.end(),
                           [&](const std::string& name) { return sqlite3_stricmp(name.c_str(), table) == 0; });
    }
};

int rowAuthorizer(void* context, int action, const char* first, const char* second, const char* database,
                  const char* /*trigger or view*/) {
    auto* rules = static_cast<RowRules*>(context);
    switch (action) {
        case SQLITE_INSERT:  // first: the table
            if (rules->isSchemaTable(first, database)) {
                rules->inserts = true;
                return SQLITE_OK;
            }
            rules->refusal = std::string("an INSERT into ") + (first != nullptr ? first : "?") +
                             ", which is not a table of the schema";
            return SQLITE_DENY;
        case SQLITE_READ:  // an INSERT ... SELECT may read the rows, not SQLite's own tables
            if (first == nullptr || sqlite3_strnicmp(first, "sqlite_", 7) != 0) return SQLITE_OK;
            rules->refusal = std::string("a read of ") + first;
            return SQLITE_DENY;
        case SQLITE_FUNCTION:  // second: the function
            if (!isForbiddenFunction(second)) return SQLITE_OK;
            rules->refusal = std::string("a call of ") + second;
            return SQLITE_DENY;
        case SQLITE_TRANSACTION:  // BEGIN, COMMIT, ROLLBACK: rows loaded in one transaction load faster
            rules->transaction = true;
            return SQLITE_OK;
        case SQLITE_SELECT:
        case SQLITE_RECURSIVE:
            return SQLITE_OK;
        default:
            rules->refusal = "a statement other than INSERT";
            return SQLITE_DENY;
    }
}

bool readSchemaTables(sqlite3* db, std::vector<std::string>* tables, std::string* error) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(
            db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'", -1,
            &raw, nullptr) != SQLITE_OK) {
        *error = sqlite3_errmsg(db);
        return false;
    }
    OwnedStatement list(raw);
    while (sqlite3_step(list.get()) == SQLITE_ROW) {
        tables->emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0)));
    }
    return true;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Where the next statement begins: past blanks and comments, which SQLite skips as well.
std::size_t skipBlanksAndComments(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        if (isBlank(text[pos])) {
            ++pos;
        } else if (text.compare(pos, 2, "--") == 0) {
            std::size_t end = text.find('\n', pos);
            pos = end == std::string_view::npos ? text.size() : end + 1;
        } else if (text.compare(pos, 2, "/*") == 0) {
            std::size_t end = text.find("*/", pos + 2);
            pos = end == std::string_view::npos ? text.size() : end + 2;
        } else {
            break;
        }
    }
    return pos;
}

class RowScript {
public:
    // The script is read from a copy of its own that ends in a NUL, so that SQLite is handed each
    // statement without a length: a length is the rest of the script, which SQLite would measure
    // against the limit on one statement (and copy, for every statement).
    RowScript(sqlite3* db, std::string_view script, StatementClock& clock)
        : db_(db), text_(script), script_(text_), clock_(clock) {}

    bool run(std::string* error) {
        // SQLite reads a statement up to a NUL byte: whatever follows would be dropped unseen.
        if (std::size_t nul = script_.find('\0'); nul != std::string_view::npos) {
            *error = "script holds a NUL byte at offset " + std::to_string(nul);
            return false;
        }
        if (!readSchemaTables(db_, &rules_.tables, error)) return false;
        sqlite3_set_authorizer(db_, rowAuthorizer, &rules_);
        bool done = runAll(error);
        sqlite3_set_authorizer(db_, nullptr, nullptr);
        return done;
    }

private:
    bool runAll(std::string* error) {
        std::size_t pos = skipBlanksAndComments(script_, 0);
        while (pos < script_.size()) {
            std::size_t next = pos;
            std::string why;
            if (!runOne(pos, &next, &why)) {
                *error = "line " + std::to_string(lineOf(pos)) + ": " + why;
                return false;
            }
            pos = skipBlanksAndComments(script_, next);
        }
        if (sqlite3_get_autocommit(db_) == 0) {
            *error = "line " + std::to_string(lineOf(script_.size())) + ": the script ends inside a transaction";
            return false;
        }
        return true;
    }

    // Prepares and runs the statement that begins at `pos`; `*next` is where the text after it begins.
    bool runOne(std::size_t pos, std::size_t* next, std::string* why) {
        rules_.inserts = false;
        rules_.transaction = false;
        rules_.refusal.clear();
        StatementClock::Piece piece(clock_);
        const char* begin = script_.data() + pos;
        const char* tail = nullptr;
        sqlite3_stmt* raw = nullptr;
        int rc = sqlite3_prepare_v2(db_, begin, -1, &raw, &tail);
        OwnedStatement stmt(raw);
        *next = tail != nullptr ? static_cast<std::size_t>(tail - script_.data()) : script_.size();
        if (rc != SQLITE_OK) return fail(rc, piece, why);
        if (stmt == nullptr) return true;  // only a `;`
        if (!rules_.inserts && !rules_.transaction) {
            *why = "not allowed in a script of rows: a statement other than INSERT";
            return false;
        }
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) return fail(rc, piece, why);
        if (piece.end()) {
            *why = clock_.stopReason();
            return false;
        }
        return true;
    }

    bool fail(int rc, StatementClock::Piece& piece, std::string* why) {
        if (piece.end() || rc == SQLITE_INTERRUPT) {
            *why = clock_.stopReason();
        } else if (!rules_.refusal.empty()) {
            *why = "not allowed in a script of rows: " + rules_.refusal;
        } else {
            *why = sqlite3_errmsg(db_);
        }
        return false;
    }

    std::size_t lineOf(std::size_t pos) const {
        return 1 + static_cast<std::size_t>(
                       std::count(script_.begin(), script_.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
    }

    sqlite3* db_;
    std::string text_;
    std::string_view script_;  // text_
    StatementClock& clock_;
    RowRules rules_;
};

}  // namespace

bool runRowScript(sqlite3* db, std::string_view script, StatementClock& clock, std::string* error) {
    return RowScript(db, script, clock).run(error);
}

}  // namespace vexhost
