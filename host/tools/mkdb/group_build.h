// A group database built from the user's rows on this build's schema, as vexmkdb builds it.
//
// The database is made in memory, or in a scratch file of its own (vexmkdb's, so that its memory does
// not grow with the rows), on a connection with the host's limits and settings (hardenConnection), the
// schema compiled into the build (groupSchemaText) and the value checks of row_checks.h.  Rows come
// from scripts of INSERTs, loaded as the host loads a script given to the query tool (runRowScript:
// INSERT only, each statement within the deadline, a refusal naming its line), and from CSV and
// JSON-lines texts and files, a file read a line at a time (row_files.h).  A failure is one line that names the file
// and, where there is one, the line: "rows.sql, line 3: ...".
#ifndef VEX_HOST_TOOLS_GROUP_BUILD_H
#define VEX_HOST_TOOLS_GROUP_BUILD_H

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/sqlservice/group_database.h"
#include "host/sqlservice/statement_clock.h"
#include "host/tools/mkdb/row_files.h"

namespace vextools {

class GroupBuild {
public:
    using Progress = std::function<void(std::size_t)>;  // the offset reached in the text being loaded

    // A new, empty group database: in memory, or, given `scratchDir`, in a new file there that goes with
    // the build, so that a database of any size is built in SQLite's page cache.  Null and `*error`
    // when SQLite refuses to make one.
    static std::unique_ptr<GroupBuild> create(std::chrono::milliseconds deadline, std::string* error,
                                              const std::string& scratchDir = "");
    ~GroupBuild();
    GroupBuild(const GroupBuild&) = delete;
    GroupBuild& operator=(const GroupBuild&) = delete;

    // Loads a script of INSERTs; `name` is the file it came from, for messages.
    bool loadScript(const std::string& name, std::string_view text, std::string* error, const Progress& progress = {});
    // Loads rows of `table` from a CSV or JSON-lines text.
    bool loadRows(const std::string& name, std::string_view table, std::string_view text, RowFormat format,
                  std::string* error, const Progress& progress = {});
    // Loads rows of `table` from a CSV or JSON-lines file, read a line at a time.
    bool loadRowsFile(const std::string& name, std::string_view table, std::FILE* file, RowFormat format,
                      std::string* error, const Progress& progress = {});
    // Ends the loading (the checks go) and gives the database, for reading and writing out.
    sqlite3* finish();
    // Where the member row `rowid` of `table` (VEX_LGB_POOL or VEX_LGBP_CONN) came from: "pools.csv,
    // line 4", the line where its statement or record begins; empty when it is not known.
    std::string origin(const std::string& table, int64_t rowid) const;

private:
    // Where one member row came from: an index into inputs_ (from 1; 0 for none) and a line.
    struct RowOrigin {
        uint32_t input = 0;
        uint32_t line = 0;
    };

    GroupBuild(vexhost::OwnedConnection db, std::string scratch)
        : scratch_(std::move(scratch)),
          db_(std::move(db)),
          clock_(std::make_unique<vexhost::StatementClock>(db_.get())) {}

    // Loads through `load`, which tells the line of each row's record (row_files.h): each row inserted
    // since it last told has that line.
    bool loadLined(const std::string& name, const Progress& progress,
                   const std::function<bool(const RowProgress&)>& load);
    void settleAt(uint32_t input, std::size_t line);

    // Loads through `load`, telling it a progress that gives each row inserted since the last call the
    // line where the text after that call begins (after blanks, and after comments in a script).
    bool loadTracked(const std::string& name, std::string_view text, bool script, const Progress& progress,
                     const std::function<bool(const Progress&)>& load);
    static void onInsert(void* self, int operation, const char* database, const char* table,
                         sqlite3_int64 rowid) noexcept;

    std::string scratch_;  // the database's file, removed after the connection closes; empty in memory
    vexhost::OwnedConnection db_;
    std::unique_ptr<vexhost::StatementClock> clock_;  // goes before the connection closes
    std::vector<std::string> inputs_;                 // the names of the inputs loaded
    std::vector<RowOrigin> origins_[2];               // of VEX_LGB_POOL's and VEX_LGBP_CONN's rows, by rowid - 1
    std::vector<std::pair<int, int64_t>> pending_;    // rows inserted whose line is not yet known
};

// `error` of a loader ("line 3: ..." or a reason of the whole text) as one line naming `name`.
std::string namedError(const std::string& name, const std::string& error);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_GROUP_BUILD_H
