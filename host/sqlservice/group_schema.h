// The group database schema of this build (data/group_schema.sql, compiled in), and the check that a
// database file holds it and nothing that the data server would run.
//
// A database file comes from the user, and SQLite runs parts of its schema inside the plug-ins' own
// statements: a view or a trigger, a generated column, the expression of an index, a virtual table's
// module.  Any of them could do what the statements themselves may not (call a formatting function with
// an unbounded width, read another table), so a file that defines one is refused when it is opened, with
// one line naming the object.  So is a file without the tables that the plug-ins read, or with a column
// of another type or collation than the schema's (a member statement would then fail, or read values
// differently), and a file that defines an object under a plug-in table's name, which would hide that
// table in the tools.  Plain indexes and extra ordinary columns are admitted.
#ifndef VEX_HOST_SQLSERVICE_GROUP_SCHEMA_H
#define VEX_HOST_SQLSERVICE_GROUP_SCHEMA_H

#include <sqlite3.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/sqlservice/group_tables.h"

namespace vexhost {

// The text of data/group_schema.sql as this build was made with it.
std::string_view groupSchemaText();

// One column of a group table as the schema declares it: names, type and collation in upper case
// (no type: empty).
struct SchemaColumn {
    std::string_view table;
    std::string_view name;
    std::string_view type;
    std::string_view collation;
};

// The columns of the tables of kGroupTables, table by table in that order, each table's in its order:
// what a file is checked against, learnt from the schema when this build was made.
std::span<const SchemaColumn> groupSchemaColumns();

// Checks the schema of `db`'s main database as described above; an object named, in any letter case,
// like one of `providedNames` (the plug-in tables that the layers above provide beside the database,
// which it would hide) is refused too.  False and `*error` (one line) when the file is refused or its
// schema cannot be read.
bool checkGroupFile(sqlite3* db, const std::vector<std::string>& providedNames, std::string* error);

}  // namespace vexhost

#endif  // VEX_HOST_SQLSERVICE_GROUP_SCHEMA_H
