// The refusal of a database that would hide a provided table (hidden_tables.h).
#include "host/vtab/hidden_tables.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "host/vtab/member_table.h"
#include "host/vtab/sqlite_api.h"
#include "host/vtab/table_layouts.h"

namespace vexvtab {
namespace {

// Deleter for Statement, so that each early return in the functions below still finalizes its
// statement.
struct Finalize {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// Copies the value out, because SQLite's buffer lasts only until the next step or finalize; an SQL
// NULL becomes an empty string.
std::string text(sqlite3_stmt* stmt, int column) {
    const unsigned char* value = sqlite3_column_text(stmt, column);
    return value == nullptr ? std::string() : reinterpret_cast<const char*>(value);
}

bool prepare(sqlite3* db, const std::string& sql, Statement* out, std::string* error) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr);
    // Ownership passes before the result is checked; a failed prepare leaves `raw` null, so `out`
    // is then empty.
    out->reset(raw);
    if (rc != SQLITE_OK) *error = std::string("cannot read the schema: ") + sqlite3_errmsg(db);
    return rc == SQLITE_OK;
}

// The schemas of `db` but temp, as pragma_database_list names them.
bool schemaNames(sqlite3* db, std::vector<std::string>* names, std::string* error) {
    Statement list;
    if (!prepare(db, "SELECT name FROM pragma_database_list WHERE name <> 'temp'", &list, error)) return false;
    int rc;
    while ((rc = sqlite3_step(list.get())) == SQLITE_ROW) names->push_back(text(list.get(), 0));
    if (rc != SQLITE_DONE) *error = std::string("cannot read the schema: ") + sqlite3_errmsg(db);
    return rc == SQLITE_DONE;
}

// Expects a name that isProvidedTableName accepted: whatever is not the member table is then taken
// for a plug-in table.
const char* whatIsHidden(const std::string& name) {
    return sqlite3_stricmp(name.c_str(), kMemberTableName) == 0 ? "the member health table" : "a plug-in table";
}

}  // namespace

bool isProvidedTableName(const char* name) {
    const char* const provided[] = {vexhost::poolTableLayout().table, vexhost::connectionTableLayout().table,
                                    kMemberTableName};
    // The null test must come first, as the lambda compares `name` unchecked. The comparison
    // ignores ASCII case, so "vexmembers" matches VEXMEMBERS.
    return name != nullptr &&
           std::ranges::any_of(provided, [name](const char* table) { return sqlite3_stricmp(name, table) == 0; });
}

bool refuseHiddenTables(sqlite3* db, std::string* error) {
    std::vector<std::string> schemas;
    // The names are gathered up front, so the listing statement is finalized before any schema is
    // queried.
    if (!schemaNames(db, &schemas, error)) return false;
    for (const std::string& schema : schemas) {
        std::string quoted;
        // Doubles embedded quotes to keep the schema name one identifier: a"b is queried as
        // "a""b".sqlite_schema.
        for (char c : schema) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        Statement objects;
        if (!prepare(db, "SELECT type, name FROM \"" + quoted + "\".sqlite_schema", &objects, error)) return false;
        int rc;
        while ((rc = sqlite3_step(objects.get())) == SQLITE_ROW) {
            std::string name = text(objects.get(), 1);
            // The object's type is not tested, so an index or trigger under a provided name is
            // refused like a table or view.
            if (!isProvidedTableName(name.c_str())) continue;
            *error = "the group database defines the " + text(objects.get(), 0) + " " + name + " under the name of " +
                     whatIsHidden(name);
            return false;
        }
        // The loop also stops on a read error; only SQLITE_DONE shows that the whole schema was
        // examined.
        if (rc != SQLITE_DONE) {
            *error = std::string("cannot read the schema: ") + sqlite3_errmsg(db);
            return false;
        }
    }
    return true;
}

}  // namespace vexvtab
