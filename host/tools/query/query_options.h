// vexquery's command line: the options as given, and what can be read from them before any database is
// opened (the default query's tables and filters, the forms' options that go together, the SQL text
// and where it comes from).
#ifndef VEX_HOST_TOOLS_QUERY_OPTIONS_H
#define VEX_HOST_TOOLS_QUERY_OPTIONS_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/tools/hub/member_routing.h"
#include "host/tools/query/query_runner.h"
#include "host/tools/query/result_output.h"
#include "host/vtab/table_layouts.h"

namespace vextools {

// The tool's exit statuses, which --help lists.
enum QueryExit {
    kOk = 0,
    kFailed = 1,
    kBadCommandLine = 2,
    kNoDatabase = 3,
    kNoMembers = 4,
    kCheckFailed = 5,
    kMissedMembers = 6,
};

struct QueryOptions {
    // What is read, and from where.
    std::string sql;
    std::string db;
    std::string plugins;
    std::string table = "all";
    std::vector<std::string> filters;
    std::string trace;
    std::string traceFile;
    MemberTls memberTls;  // towards the agents of MEMBER_ENDPOINT
    std::string failIf;
    // What is written, and where.
    std::string format = "table";
    std::string output;
    std::optional<std::string> null;
    std::string csvLineEnd = "crlf";
    std::string describeTable;
    double watch = 0;
    double timeout = 0.0;
    int count = 0;
    bool noHeader = false;
    bool tables = false;
    bool describe = false;
    bool keepBlanks = false;
    bool version = false;
    bool demo = false;
    bool sqlGiven = false;
    bool tableGiven = false;
    bool partialOk = false;  // a member left out, its agent not answering, is said but does not fail the run
};

// Parses the command line into `*options`.  False when the tool is to exit at once with `*status`:
// after --help (0, the help printed), or for a bad command line (2, its line in `*error`).
bool parseQueryOptions(int argc, char** argv, QueryOptions* options, int* status, std::string* error);

// The result form of --format (the metrics form aside).
Format formatOf(const std::string& name);
// The tables of the default query, or an error for a name that is none of them.
bool selectTables(const std::string& name, std::vector<const vexhost::TableLayout*>* tables, std::string* error);
// The --filter options as equalities on the columns of every table queried.
bool parseFilters(const std::vector<std::string>& given, const std::vector<const vexhost::TableLayout*>& tables,
                  std::vector<ColumnFilter>* filters, std::string* error);
// The options of the pipeline forms that do not go with the others: an empty text when they all do.
std::string pipelineRefusal(const QueryOptions& options);
// The SQL to run: the argument; or, with no argument, standard input when it is not a terminal and no
// option of the default query (--table, --filter) is given, as the sqlite3 shell reads it ('-' reads
// it always).  Empty for the default query.  False for a text holding a NUL byte.
bool sqlText(const QueryOptions& options, std::string* sql, std::string* error);
// Whether the text holds anything but blanks, semicolons and comments: SQLite runs nothing for those.
bool holdsStatement(std::string_view sql);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_QUERY_OPTIONS_H
