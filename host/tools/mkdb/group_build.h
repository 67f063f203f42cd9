// A group database built from the user's rows on this build's schema, as vexmkdb builds it.
//
// The database is made in memory on a connection with the host's limits and settings
// (hardenConnection), the schema compiled into the build (groupSchemaText) and the value checks of
// row_checks.h.  Rows come from scripts of INSERTs, loaded as the host loads a script given to the
// query tool (runRowScript: INSERT only, each statement within the deadline, a refusal naming its
// line), and from CSV and JSON-lines files (row_files.h).  A failure is one line that names the file
// and, where there is one, the line: "rows.sql, line 3: ...".
#ifndef VEX_HOST_TOOLS_GROUP_BUILD_H
#define VEX_HOST_TOOLS_GROUP_BUILD_H

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/sqlservice/group_database.h"
#include "host/sqlservice/statement_clock.h"
#include "host/tools/mkdb/row_files.h"

namespace vextools {

class GroupBuild {
public:
    using Progress = std::function<void(std::size_t)>;  // the offset reached in the text being loaded

    // A new, empty group database.  Null and `*error` when SQLite refuses to make one.
    static std::unique_ptr<GroupBuild> create(std::chrono::milliseconds deadline, std::string* error);

    // Loads a script of INSERTs; `name` is the file it came from, for messages.
    bool loadScript(const std::string& name, std::string_view text, std::string* error, const Progress& progress = {});
    // Loads rows of `table` from a CSV or JSON-lines text.
    bool loadRows(const std::string& name, std::string_view table, std::string_view text, RowFormat format,
                  std::string* error, const Progress& progress = {});
    // Ends the loading (the checks go) and gives the database, for reading and writing out.
    sqlite3* finish();

private:
    explicit GroupBuild(vexhost::OwnedConnection db)
        : db_(std::move(db)), clock_(std::make_unique<vexhost::StatementClock>(db_.get())) {}

    vexhost::OwnedConnection db_;
    std::unique_ptr<vexhost::StatementClock> clock_;  // goes before the connection closes
};

// `error` of a loader ("line 3: ..." or a reason of the whole text) as one line naming `name`.
std::string namedError(const std::string& name, const std::string& error);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_GROUP_BUILD_H
