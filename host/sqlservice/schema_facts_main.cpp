// Run once per build: reads the group schema (data/group_schema.sql), creates it in a scratch
// database and writes, as a C++ header, the columns of each table the plug-ins read with their
// declared types and collations as SQLite reports them.  A database file is checked against these
// facts when it is opened, so no process needs to build the schema again to learn them.
//
// Usage: vexschemafacts SCHEMA.sql OUT.h
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "host/sqlservice/group_tables.h"

namespace {

struct Close {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct Finalize {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};

std::string upper(const char* text) {
    std::string out = text != nullptr ? text : "";
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// A C++ string literal of `text`, which holds no quote, backslash or control character.
bool literal(const std::string& text, std::string* out) {
    for (char c : text) {
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    *out = "\"" + text + "\"";
    return true;
}

bool writeFacts(sqlite3* db, std::ostream& out, std::string* error) {
    out << "// Generated at build time from data/group_schema.sql by vexschemafacts: the columns of the\n"
           "// group tables, in their order, with their declared types and collations in upper case.\n"
           "#ifndef VEX_HOST_SQLSERVICE_GROUP_SCHEMA_FACTS_H\n"
           "#define VEX_HOST_SQLSERVICE_GROUP_SCHEMA_FACTS_H\n\n"
           "#include \"host/sqlservice/group_schema.h\"\n\n"
           "namespace vexhost {\n\n"
           "inline constexpr SchemaColumn kGroupSchemaColumns[] = {\n";
    for (std::string_view name : vexhost::kGroupTables) {
        const std::string table(name);
        sqlite3_stmt* raw = nullptr;
        const std::string sql = "SELECT name FROM pragma_table_info('" + table + "')";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
            *error = sqlite3_errmsg(db);
            sqlite3_finalize(raw);
            return false;
        }
        std::unique_ptr<sqlite3_stmt, Finalize> info(raw);
        int columns = 0;
        while (sqlite3_step(info.get()) == SQLITE_ROW) {
            const std::string column = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 0));
            const char* type = nullptr;
            const char* collation = nullptr;
            if (sqlite3_table_column_metadata(db, "main", table.c_str(), column.c_str(), &type, &collation, nullptr,
                                              nullptr, nullptr) != SQLITE_OK) {
                *error = sqlite3_errmsg(db);
                return false;
            }
            std::string quoted[4];
            if (!literal(table, &quoted[0]) || !literal(upper(column.c_str()), &quoted[1]) ||
                !literal(upper(type), &quoted[2]) || !literal(upper(collation), &quoted[3])) {
                *error = "a name of " + table + " cannot be written as a literal";
                return false;
            }
            out << "    {" << quoted[0] << ", " << quoted[1] << ", " << quoted[2] << ", " << quoted[3] << "},\n";
            ++columns;
        }
        if (columns == 0) {
            *error = "the schema creates no table " + table;
            return false;
        }
    }
    out << "};\n\n}  // namespace vexhost\n\n#endif  // VEX_HOST_SQLSERVICE_GROUP_SCHEMA_FACTS_H\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: vexschemafacts SCHEMA.sql OUT.h\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream schema;
    schema << in.rdbuf();
    if (!in) {
        std::cerr << "vexschemafacts: cannot read " << argv[1] << "\n";
        return 1;
    }
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<sqlite3, Close> db(raw);
    char* message = nullptr;
    if (rc != SQLITE_OK || sqlite3_exec(db.get(), schema.str().c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::cerr << "vexschemafacts: " << argv[1] << ": "
                  << (message != nullptr ? message
                      : db != nullptr    ? sqlite3_errmsg(db.get())
                                         : sqlite3_errstr(rc))
                  << "\n";
        sqlite3_free(message);
        return 1;
    }
    std::ostringstream facts;
    std::string error;
    if (!writeFacts(db.get(), facts, &error)) {
        std::cerr << "vexschemafacts: " << error << "\n";
        return 1;
    }
    // Written whole or not at all, so that a failed run leaves no header for the build to take.
    const std::string temporary = std::string(argv[2]) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << facts.str();
        if (!out.flush()) {
            std::cerr << "vexschemafacts: cannot write " << temporary << "\n";
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0) {
        std::cerr << "vexschemafacts: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
