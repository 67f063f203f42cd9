// Translation of the data server's SQL into SQLite statements on the group database.
//
// The data server's dialect differs from SQLite's in a few points, each handled on tokens (never on raw
// text, so nothing inside a string literal is ever taken for syntax):
//   - logical tables are named SCHEMA.TABLE; the group database holds them as SCHEMA_TABLE;
//   - a member table is read at one node: `FROM VEX.LGB_POOL AT('node')` becomes a subquery over the
//     table's visible columns restricted to AT_NODE = ?, the node being bound as a parameter;
//   - in the literal right after LIKE, `*` matches any rest, while `%` and `_` stand for themselves;
//     the literal must be the whole pattern: one that an operator joins to more (`LIKE 'a' || 'b'`,
//     `LIKE 'a' COLLATE X`) is refused, as the rewritten pattern would not be what was written;
//   - a trailing `;` ends the statement and nothing but blanks and comments may follow it.
// The translation refuses what the host must not run: parameters, characters outside the dialect,
// direct use of the database's own names, AT where it does not belong, more than one AT.  SQLite also
// takes a string literal for a table name where one belongs (`FROM 'MEMBER_NODE'`, `x IN 'MEMBER_NODE'`,
// `'main'.'MEMBER_NODE'`), so a string literal in such a place whose value is one of the database's own
// names is refused; anywhere else a literal is a value, and `IDNAME = 'SQLITE_G'` compares one.
//
// Names are compared and folded as SQLite compares them: ASCII letters only, whatever the C locale.
// The names the translation writes into the SQLite text (tables, columns, aliases taken from the
// database) are always written as quoted identifiers.
#ifndef VEX_HOST_SQLSERVICE_SQL_DIALECT_H
#define VEX_HOST_SQLSERVICE_SQL_DIALECT_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/ascii_text.h"
#include "host/sqlservice/sql_tokens.h"

namespace vexhost {

// One logical table of the group database.
struct CatalogTable {
    std::string schema;      // "VEX"
    std::string name;        // "LGB_POOL"
    std::string sqliteName;  // "VEX_LGB_POOL"
    bool member = false;     // has the hidden AT_NODE column and is read only with AT
    std::vector<std::string> visibleColumns;
};

struct Catalog {
    std::vector<CatalogTable> tables;
    // Set for a database whose MEMBER_ENDPOINT names any agent: the nodes' online check
    // (GroupDatabase::setOnlineCheck) then has a say in what its tables read.
    bool nodeHealth = false;
    // How a hub table is read instead of as it is stored: the SQLite text of a query that stands for
    // `table`, or empty for the table itself.  Installed by the server that serves the database
    // (GroupDatabase::setTableReader); none at first.
    std::function<std::string(const Catalog& catalog, const CatalogTable& table)> tableReader;
    std::vector<std::string> internalNames;  // every name in the database's schema (tables, views,
                                             // indexes, triggers), upper case

    const CatalogTable* find(std::string_view schema, std::string_view name) const;
    bool isInternalName(std::string_view identifier) const;
};

struct Translation {
    int32_t status = 0;     // 0, or the host status for the statement (kHostSqlError)
    std::string error;      // why, when status is not 0
    std::string sql;        // the SQLite statement
    bool hasNode = false;   // an AT clause was given
    std::string node;       // its node: the literal's value without trailing blanks
    int boundLiterals = 0;  // with LiteralMode::kBound: the compared literals made parameters
};

// How the translation writes the string literals that statement_shape.h calls compared: as written, or
// as the parameters ?2, ?3, ... in the order written (the AT node is then ?1), for the caller to bind.
enum class LiteralMode { kWritten, kBound };

Translation translateStatement(std::string_view text, const Catalog& catalog);
// The translation of a statement's tokens (tokenize()), with its compared literals as `literals` says.
Translation translateTokens(std::vector<Token> tokens, const Catalog& catalog, LiteralMode literals);

// `name` as a SQLite quoted identifier: in double quotes, with each double quote doubled.
std::string quoteIdentifier(std::string_view name);

}  // namespace vexhost

#endif  // VEX_HOST_SQLSERVICE_SQL_DIALECT_H
