// The check of a group database file against the schema of this build (group_schema.h).
#include "host/sqlservice/group_schema.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "host/sqlservice/group_schema_facts.h"
#include "host/sqlservice/sql_dialect.h"

namespace vexhost {
namespace {

// Judges an opened SQLite file in passes that share one connection and one error string, each
// stopping at the first fault it finds. The first walks the schema's objects, refuses those that
// would bring in code of their own or take a reserved name, and collects the names of the ordinary
// tables. The next gathers the columns of the file's tables into a map keyed by upper-case name.
// The last two look that map up, once for the collected names and once for the tables compiled
// into the build, so the map must be filled before them.
struct Finalize {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// Gives null with `*error` set when the SQL does not compile, so each caller tests the result
// before stepping it.
Statement prepare(sqlite3* db, const std::string& sql, std::string* error) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        *error = std::string("cannot read the schema: ") + sqlite3_errmsg(db);
        sqlite3_finalize(raw);
        return nullptr;
    }
    return Statement(raw);
}

// Copies the value, because SQLite's pointer holds only until the statement is next stepped or
// finalized. A NULL comes back as an empty string.
std::string text(sqlite3_stmt* stmt, int column) {
    const unsigned char* value = sqlite3_column_text(stmt, column);
    return value == nullptr ? std::string() : reinterpret_cast<const char*>(value);
}

// Serves both sides of the comparison. Type and collation are in upper case on both, so checkTable
// can compare them as they stand; a name read from the file keeps its own spelling for messages.
struct Column {
    std::string name;
    std::string type;       // as declared, in upper case
    std::string collation;  // in upper case
};
// A table the build expects. Its name must be in upper case, as checkTable uses it unchanged as
// the key into FileTables.
struct Table {
    std::string name;
    std::vector<Column> columns;  // in their order
};

// A table of the file: its ordinary columns in their order, and its first generated column.
struct FileTable {
    std::vector<Column> columns;
    std::string generated;  // empty when it has none
};
// The file's tables by their names in upper case (SQLite's names are alike in any letter case).
using FileTables = std::map<std::string, FileTable>;

// Every column of every table of the file, in one statement.
bool readFileTables(sqlite3* db, FileTables* tables, std::string* error) {
    Statement info = prepare(db,
                             "SELECT s.name, p.name, p.hidden FROM main.sqlite_schema AS s, "
                             "pragma_table_xinfo(s.name) AS p WHERE s.type = 'table'",
                             error);
    if (info == nullptr) return false;
    int rc;
    while ((rc = sqlite3_step(info.get())) == SQLITE_ROW) {
        const std::string table = text(info.get(), 0);
        Column column{text(info.get(), 1), "", ""};
        const int hidden = sqlite3_column_int(info.get(), 2);
        FileTable& entry = (*tables)[asciiUpper(table)];
        // SQLite marks a virtual generated column with 2 and a stored one with 3. Only the first
        // is kept, since one is enough to refuse the file.
        if (hidden == 2 || hidden == 3) {
            if (entry.generated.empty()) entry.generated = column.name;
            continue;
        }
        if (hidden != 0) continue;
        const char* type = nullptr;
        const char* collation = nullptr;
        if (sqlite3_table_column_metadata(db, "main", table.c_str(), column.name.c_str(), &type, &collation, nullptr,
                                          nullptr, nullptr) != SQLITE_OK) {
            *error = std::string("cannot read the schema: ") + sqlite3_errmsg(db);
            return false;
        }
        column.type = asciiUpper(type != nullptr ? type : "");
        column.collation = asciiUpper(collation != nullptr ? collation : "");
        entry.columns.push_back(std::move(column));
    }
    // The loop also ends on an error, and a schema read halfway must not pass for a whole one.
    if (rc != SQLITE_DONE) {
        *error = std::string("cannot read the schema: ") + sqlite3_errmsg(db);
        return false;
    }
    return true;
}

// The tables of the build's schema, from the facts compiled in.
const std::vector<Table>& schemaTables() {
    // Built on the first call and kept for the life of the process.
    static const std::vector<Table> tables = [] {
        std::vector<Table> out;
        for (const SchemaColumn& column : groupSchemaColumns()) {
            // Relies on the facts being grouped by table: rows for A, A, B give two tables, while
            // A, B, A would give three and fail the count in checkGroupFile.
            if (out.empty() || out.back().name != column.table) out.push_back(Table{std::string(column.table), {}});
            out.back().columns.push_back(
                Column{std::string(column.name), std::string(column.type), std::string(column.collation)});
        }
        return out;
    }();
    return tables;
}

// Whether `name` is, in any letter case, one of the names the layers above provide beside the database.
bool isProvidedName(const std::string& name, const std::vector<std::string>& providedNames) {
    const std::string upper = asciiUpper(name);
    return std::ranges::any_of(providedNames,
                               [&](const std::string& provided) { return asciiUpper(provided) == upper; });
}

// An index runs nothing of its own when it only lists columns and covers every row.
bool indexRunsNothing(sqlite3* db, const std::string& table, const std::string& index, bool* runs, std::string* error) {
    // The returned bool says only whether the queries could be prepared; the answer about the
    // index goes to `*runs`. Both names come from the file, so they are quoted as literals.
    Statement partial = prepare(
        db, "SELECT partial FROM pragma_index_list(" + quoteLiteral(table) + ") WHERE name = " + quoteLiteral(index),
        error);
    if (partial == nullptr) return false;
    *runs = sqlite3_step(partial.get()) == SQLITE_ROW && sqlite3_column_int(partial.get(), 0) != 0;
    // A cid of -2 marks an expression among the index's keys: an index on lower(a) counts 1, one
    // on plain a counts 0.
    Statement keys =
        prepare(db, "SELECT count(*) FROM pragma_index_xinfo(" + quoteLiteral(index) + ") WHERE cid = -2", error);
    if (keys == nullptr) return false;
    // Only ever raises the flag, so a partial index on plain columns keeps the answer of the first
    // query.
    if (sqlite3_step(keys.get()) == SQLITE_ROW && sqlite3_column_int(keys.get(), 0) != 0) *runs = true;
    return true;
}

// The objects of the file that the data server would run, or that would hide a plug-in table.
bool checkObjects(sqlite3* db, const std::vector<std::string>& providedNames, std::vector<std::string>* tables,
                  std::string* error) {
    // The indexes SQLite makes itself for UNIQUE and PRIMARY KEY have no SQL text. They arrive
    // here with an empty string, which exempts them from the index test below.
    Statement list = prepare(db, "SELECT type, name, tbl_name, coalesce(sql, '') FROM main.sqlite_schema", error);
    if (list == nullptr) return false;
    int rc;
    while ((rc = sqlite3_step(list.get())) == SQLITE_ROW) {
        const std::string type = text(list.get(), 0);
        const std::string name = text(list.get(), 1);
        // The test below needs only the first 14 characters, so a long definition is not put in
        // upper case whole.
        const std::string sql = asciiUpper(text(list.get(), 3).substr(0, 32));
        if (isProvidedName(name, providedNames)) {
            *error = "the group database defines the ";
            *error += type;
            *error += " " + name + " under the name of a plug-in table";
            return false;
        }
        // Settles every type but an index, whose answer takes queries of its own.
        bool runs = type == "view" || type == "trigger" || (type == "table" && sql.starts_with("CREATE VIRTUAL"));
        if (type == "index" && !sql.empty() && !indexRunsNothing(db, text(list.get(), 2), name, &runs, error)) {
            return false;
        }
        if (runs) {
            std::string what = type == "table" ? "virtual table " : type + " ";
            what += name;
            if (type == "index") what += " (on expressions or on part of the rows)";
            *error = "the group database defines the ";
            *error += what;
            *error += ", which the data server would run";
            return false;
        }
        // SQLite keeps the prefix sqlite_ for its own tables, such as sqlite_sequence; they are
        // not passed on to the generated-column check.
        if (type == "table" && !asciiUpper(name).starts_with("SQLITE_")) tables->push_back(name);
    }
    if (rc != SQLITE_DONE) {
        *error = std::string("cannot read the schema: ") + sqlite3_errmsg(db);
        return false;
    }
    return true;
}

// Applied to every collected table, not only to those of the group schema. A name absent from the
// map passes.
bool checkNoGeneratedColumn(const FileTables& files, const std::string& table, std::string* error) {
    auto found = files.find(asciiUpper(table));
    if (found != files.end() && !found->second.generated.empty()) {
        *error = "the group database defines the generated column " + table + "." + found->second.generated +
                 ", which the data server would run";
        return false;
    }
    return true;
}

// Gives, for example, "CHAR(8) COLLATE RTRIM", or "no type COLLATE BINARY" for a column declared
// without a type.
std::string describe(const Column& column) {
    return (column.type.empty() ? std::string("no type") : column.type) + " COLLATE " + column.collation;
}

// Looks each wanted column up by name, so apart from a leading AT_NODE the order in the file does
// not matter, and columns the schema lacks are passed over.
bool checkTable(const FileTables& files, const Table& wanted, std::string* error) {
    auto found = files.find(wanted.name);
    static const std::vector<Column> kNone;
    const std::vector<Column>& columns = found == files.end() ? kNone : found->second.columns;
    // Covers a missing table too, which was given the empty list above. It also makes the call to
    // columns.front() below valid.
    if (columns.empty()) {
        *error = "not a group database: it has no " + wanted.name + " table";
        return false;
    }
    // A member table's rows are tied to their node by its first column.
    if (wanted.columns.front().name == "AT_NODE" && asciiUpper(columns.front().name) != "AT_NODE") {
        *error = "not a group database: " + wanted.name + " does not begin with the column AT_NODE";
        return false;
    }
    for (const Column& want : wanted.columns) {
        const Column* have = nullptr;
        for (const Column& column : columns) {
            if (asciiUpper(column.name) == want.name) have = &column;
        }
        if (have == nullptr) {
            *error = "not a group database: " + wanted.name + " has no column " + want.name;
            return false;
        }
        // Declared types are compared by spelling, not by affinity: INT where the schema has
        // INTEGER is refused.
        if (have->type != want.type || have->collation != want.collation) {
            *error = "not a group database: " + wanted.name + "." + want.name + " is " + describe(*have) +
                     ", where the group schema has " + describe(want);
            return false;
        }
    }
    return true;
}

}  // namespace

std::span<const SchemaColumn> groupSchemaColumns() {
    return kGroupSchemaColumns;
}

bool checkGroupFile(sqlite3* db, const std::vector<std::string>& providedNames, std::string* error) {
    const std::vector<Table>& wanted = schemaTables();
    // checkTable runs only for the tables in this list, so one absent from the facts would go
    // unchecked in each file.
    if (wanted.size() != std::size(kGroupTables)) {
        *error = "cannot read the group schema of this build";
        return false;
    }
    std::vector<std::string> tables;
    if (!checkObjects(db, providedNames, &tables, error)) return false;
    FileTables files;
    // Must follow checkObjects: asking for the columns of a virtual table makes SQLite connect its
    // module, and by now a file holding one has been refused.
    if (!readFileTables(db, &files, error)) return false;
    // all_of stops at the first failure, so `*error` keeps the message of that table. A generated
    // column is reported ahead of a missing table or column.
    return std::ranges::all_of(tables,
                               [&](const std::string& table) { return checkNoGeneratedColumn(files, table, error); }) &&
           std::ranges::all_of(wanted, [&](const Table& table) { return checkTable(files, table, error); });
}

}  // namespace vexhost
