// vexquery: SQL over the group tables.  Each table plug-in is a table of the same name (VEXGBPPL,
// VEXGBPCL) beside the group database's own tables, through the virtual-table module of host/vtab.
//
// Usage: vexquery [options] [SQL]
//   with no SQL (see sqlText for standard input): each group table's rows, with the statuses of its
//   request, as the data server would receive them; with SQL: the result of each statement.
//
// The exit statuses (kExitStatuses, which --help prints) are a check's: each failure is one line on
// stderr.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string_view>

#include "host/common/terminal_text.h"
#include "host/tools/group_source.h"
#include "host/tools/member_routing.h"
#include "host/tools/query_runner.h"
#include "host/tools/result_output.h"
#include "host/tools/tool_trace.h"
#include "host/vtab/group_vtab.h"

namespace {

// These values leave the process as its exit status, so scripts depend on the numbers. A change
// here must also be made in the text of kExitStatuses.
enum ExitStatus { kOk = 0, kFailed = 1, kBadCommandLine = 2, kNoDatabase = 3, kNoMembers = 4, kCheckFailed = 5 };

constexpr char kExitStatuses[] =
    "Exit status:\n"
    "  0  every statement ran and every row was written\n"
    "  1  a statement or a request failed (a member named), the output could not be written, or a\n"
    "     statement ran past --timeout\n"
    "  2  a bad command line, an empty SQL argument or an empty script\n"
    "  3  the group database cannot be opened\n"
    "  4  the node list holds no online member node of the kind the plug-ins ask\n"
    "  5  the --fail-if check failed: the SQL returned rows (rows), or none (empty)\n"
    "Each failure is one line on stderr.";

// The command line as parsed. runTool binds the fields to the options, so a field whose option is
// absent keeps the default given here, and run only reads them.
struct Options {
    std::string sql;
    std::string db;
    std::string schema;
    std::string plugins;
    std::string table = "all";
    std::vector<std::string> filters;
    std::string format = "table";
    bool keepBlanks = false;
    std::string trace;
    std::string traceFile;
    bool version = false;
    vextools::MemberTls memberTls;
    bool demo = false;
    // Whether the option was present at all, which the value cannot tell: an empty SQL argument
    // looks like none, and --table all looks like the default.
    bool sqlGiven = false;
    bool tableGiven = false;
    // Zero stands for no --timeout; runTool refuses zero or less when the option is given.
    double timeout = 0.0;
    std::string failIf;
};

// The tool's one line on standard error, and the status to exit with.  A line that cannot be written
// has nowhere else to go: the status still tells the failure.
int fail(int status, const std::string& message) {
    (void)std::fprintf(stderr, "vexquery: %s\n", message.c_str());
    // Handing the status back lets a caller report and leave in one statement, return fail(...).
    return status;
}

// Changes only the ASCII letters a to z, whatever the locale, and leaves bytes of multi-byte
// characters alone: "vexgbppl" becomes "VEXGBPPL".
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return text;
}

// Where the running program lies, for the installed or built layout around it.
std::string ownDirectory() {
    // Only the address matters: it lies within this program's own image. The value is never read.
    static const char anchor = 0;
    return vexvtab::directoryOf(&anchor);
}

// The parser admits only the four form names, so what falls through to the end is "table".
vextools::Format formatOf(const std::string& name) {
    if (name == "csv") return vextools::Format::kCsv;
    if (name == "json") return vextools::Format::kJson;
    if (name == "rows") return vextools::Format::kRows;
    return vextools::Format::kTable;
}

// The tables of the default query, or an error for a name that is none of them.
bool selectTables(const std::string& name, std::vector<const vexhost::TableLayout*>* tables, std::string* error) {
    std::string wanted = upper(name);
    // The comparison is made on the upper-cased name, so "all", "All" and "ALL" each select both
    // tables, pools first.
    if (wanted == "ALL") {
        *tables = {&vexhost::poolTableLayout(), &vexhost::connectionTableLayout()};
        return true;
    }
    const vexhost::TableLayout* layout = vexhost::findTableLayout(wanted);
    if (layout == nullptr) {
        *error = "unknown table " + vexhost::terminalSafe(name) + " (VEXGBPPL, VEXGBPCL or all)";
        return false;
    }
    *tables = {layout};
    return true;
}

// The --filter options as equalities on the columns of every table queried.
bool parseFilters(const std::vector<std::string>& given, const std::vector<const vexhost::TableLayout*>& tables,
                  std::vector<vextools::ColumnFilter>* filters, std::string* error) {
    // A filter has to fit each selected table. With both tables selected, a column that only one
    // of them has is refused, and the message names the first table that lacks it.
    for (const std::string& text : given) {
        // Splits at the first equals sign, so a value may hold more of them or be empty:
        // "name=a=b" gives the column NAME and the value "a=b". Only the column is upper-cased;
        // the value is compared as typed.
        std::size_t split = text.find('=');
        if (split == std::string::npos || split == 0) {
            *error = "filter " + vexhost::terminalSafe(text) + " is not COLUMN=VALUE";
            return false;
        }
        std::string column = upper(text.substr(0, split));
        for (const vexhost::TableLayout* layout : tables) {
            if (vexhost::findColumn(*layout, column) != nullptr) continue;
            std::string names;
            // Gathers the table's column names, parted by commas, so that the message shows what
            // could have been given.
            for (const vexhost::RowColumn& known : layout->columns)
                names += std::string(names.empty() ? "" : ", ") + known.name;
            *error = "unknown column " + vexhost::terminalSafe(text.substr(0, split)) + " in " + layout->table +
                     "; its columns are " + names;
            return false;
        }
        filters->push_back(vextools::ColumnFilter{column, text.substr(split + 1)});
    }
    return true;
}

int printVersion(const std::shared_ptr<vexvtab::GroupTables>& tables) {
    vextools::Output out(stdout);
    out.write("vexquery " VEX_VERSION "\n");
    for (const vexvtab::GroupTable& table : tables->tables()) out.write(vextools::describePlugin(table));
    // The version text counts as output like any result: if it cannot be written, the exit status
    // must say so.
    if (!out.finish()) return fail(kFailed, std::string("cannot write the output: ") + std::strerror(errno));
    return kOk;
}

// The SQL to run: the argument; or, with no argument, standard input when it is not a terminal and no
// option of the default query (--table, --filter) is given, as the sqlite3 shell reads it ('-' reads
// it always).  Empty for the default query.  An empty argument or an empty script is refused.
bool sqlText(const Options& options, std::string* sql, std::string* error) {
    bool defaultOptions = options.tableGiven || !options.filters.empty();
    // With --table or --filter and no SQL argument, standard input is left unread. A run from a
    // job whose input is a pipe or an empty file therefore still gets the default query and does
    // not wait for a script.
    bool fromInput = options.sql == "-" || (!options.sqlGiven && !defaultOptions && isatty(STDIN_FILENO) == 0);
    if (options.sqlGiven && options.sql != "-") {
        *sql = options.sql;
    } else if (fromInput) {
        // Takes every byte up to the end of input, with line ends and NUL bytes kept, so that the
        // check below sees the script as it was given.
        sql->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    // SQLite stops reading a statement text at a NUL, so the statements behind it would be dropped
    // without a word. The check covers the argument and the script alike.
    if (std::size_t nul = sql->find('\0'); nul != std::string::npos) {
        *error = "the SQL holds a NUL byte at offset " + std::to_string(nul);
        return false;
    }
    return true;
}

// Whether the text holds anything but blanks, semicolons and comments: SQLite runs nothing for those.
bool holdsStatement(std::string_view sql) {
    std::size_t i = 0;
    while (i < sql.size()) {
        char c = sql[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == ';') {
            ++i;
        } else if (sql.substr(i, 2) == "--") {
            // A line comment on the last line may lack its line end; it then runs to the end of
            // the text.
            std::size_t end = sql.find('\n', i);
            i = end == std::string_view::npos ? sql.size() : end + 1;
        } else if (sql.substr(i, 2) == "/*") {
            std::size_t end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else {
            // Anything else counts as a statement, even one that is not valid SQL; finding that
            // out is left to SQLite.
            return true;
        }
    }
    return false;
}

// The steps go from cheap to costly: the command line is judged first, then the script is read,
// and only then are the database opened and the plug-ins loaded for a query. Each later step uses
// what the earlier ones set up, so their order matters.
int run(const Options& options) {
    std::string error;
    // Tracing is set up before anything else, so that the steps after it run with the requested
    // settings.
    if (!vextools::setUpTrace(options.trace, !options.trace.empty(), options.traceFile, &error)) {
        return fail(kBadCommandLine, error);
    }
    std::vector<const vexhost::TableLayout*> layouts;
    std::vector<vextools::ColumnFilter> filters;
    // The order within the condition counts: parseFilters checks the columns against the layouts
    // that selectTables has just filled in, and is skipped when that failed.
    if (!selectTables(options.table, &layouts, &error) || !parseFilters(options.filters, layouts, &filters, &error)) {
        return fail(kBadCommandLine, error);
    }
    const std::string self = ownDirectory();
    std::string pluginDir = options.plugins.empty() ? vexvtab::findPluginDirectory(self) : options.plugins;
    if (pluginDir.empty())
        return fail(kFailed, "cannot find the plug-in libraries beside " + self + "; give --plugins DIR");
    if (options.db.empty() && !options.demo)
        return fail(kBadCommandLine, "no group database: give --db FILE, or --demo for the demonstration group");
    if (!options.db.empty() && options.demo) return fail(kBadCommandLine, "--demo and --db name two databases");
    // Past the checks above, an empty --db means --demo. The lookup may give an empty path, which
    // is reported further down, once the rest of the command line has been judged.
    std::string db = options.db.empty() ? vexvtab::findDataFile(self, "demo_group.db") : options.db;
    std::string schema = options.schema.empty() ? vexvtab::findDataFile(self, "group_schema.sql") : options.schema;

    std::shared_ptr<vexvtab::GroupTables> tables;
    if (options.version) {
        // The version needs no database: the plug-ins answer it alone.
        tables = vexvtab::GroupTables::load(std::shared_ptr<vexhost::DataServer>(), pluginDir, &error);
        if (tables == nullptr) return fail(kFailed, vexhost::terminalSafe(error));
        return printVersion(tables);
    }
    std::string sql;
    if (!sqlText(options, &sql, &error)) return fail(kFailed, error);
    // Wider than the test of the same name in sqlText: true whenever no SQL text came as an
    // argument, even if standard input was not read. It also picks the wording of the message for
    // an empty text.
    bool fromInput = !options.sqlGiven || options.sql == "-";
    // No text alone does not make a default query. With no arguments at a terminal it is one, and
    // so it is with --table or --filter. With no arguments and an empty file as standard input it
    // is not, and the next check refuses the empty script.
    bool defaultQuery =
        fromInput && sql.empty() &&
        (options.tableGiven || !options.filters.empty() || (options.sql != "-" && isatty(STDIN_FILENO) == 1));
    if (!defaultQuery && !holdsStatement(sql))
        return fail(kBadCommandLine, fromInput ? "the script on standard input is empty" : "the SQL is empty");
    if (defaultQuery && !options.failIf.empty()) return fail(kBadCommandLine, "--fail-if is for SQL");
    // The filters are built into the default query's own request; given SQL has its own WHERE, so
    // the option is refused rather than ignored.
    if (!defaultQuery && !filters.empty())
        return fail(kBadCommandLine, "--filter is for the default query, not with SQL");
    if (!defaultQuery && options.table != "all")
        return fail(kBadCommandLine, "--table is for the default query, not with SQL");
    // A CSV stream has one header, and nothing in it would mark where the second table begins, so
    // both tables together are refused.
    if (defaultQuery && options.format == "csv" && layouts.size() > 1) {
        return fail(kBadCommandLine, "--format csv prints one table: give --table VEXGBPPL or --table VEXGBPCL");
    }

    if (db.empty()) return fail(kNoDatabase, "cannot find the demonstration group database; give --db FILE");
    // Holds the connection and the data server that the steps below share. It is declared before
    // the runner that uses the connection, so it is destroyed after it.
    vextools::GroupSource source;
    if (!vextools::openGroupSource(db, schema, &source, &error)) {
        return fail(kNoDatabase, "cannot open the group database: " + vexhost::terminalSafe(error));
    }
    // The routing is put on the data server before the plug-ins are loaded with that same server.
    if (!vextools::routeRemoteMembers(*source.server, options.memberTls, &error)) {
        return fail(kNoDatabase, vexhost::terminalSafe(error));
    }
    tables = vexvtab::GroupTables::load(source.server, pluginDir, &error);
    if (tables == nullptr) return fail(kFailed, vexhost::terminalSafe(error));
    // The plug-in tables must be known to the connection before the first statement runs, or
    // SQLite would not find their names.
    if (vexvtab::registerGroupTables(source.connection.get(), tables, &error) != 0) {
        return fail(kFailed, vexhost::terminalSafe(error));
    }

    // Progress goes to standard error, so it never mixes with results on standard output. Whether
    // that stream is a terminal is passed along.
    vextools::ProgressLine progress(stderr, isatty(STDERR_FILENO) == 1);
    vextools::QueryRunner runner(source.connection.get(), *tables);
    // A bound past a year is none.
    constexpr double kLongestSeconds = 365.0 * 24 * 3600;
    // Seconds become whole milliseconds, 1.5 giving 1500. The comparison also keeps a huge or
    // infinite value away from llround, whose result would not fit.
    if (options.timeout < kLongestSeconds)
        runner.setTimeout(std::chrono::milliseconds(std::llround(options.timeout * 1000.0)));
    // The callbacks hold progress by reference, so they are good only while this function runs.
    tables->onMemberAsked = [&](const std::string& table, const std::string& node, int asked, int members) {
        progress.memberAsked(table, node, asked, members);
    };
    // The progress line goes before anything the request's end lets the tool print.
    tables->onRequestEnd = [&progress, report = tables->onRequestEnd](const vexvtab::RequestSummary& request) {
        progress.requestEnded();
        report(request);
    };
    vextools::OutputStyle style;
    style.format = formatOf(options.format);
    style.keepBlanks = options.keepBlanks;
    // Only a terminal gets escaped CSV. A file or a pipe gets the values' own bytes, so that a
    // program reading them finds the data unchanged.
    style.escapeCsv = isatty(STDOUT_FILENO) == 1;
    vextools::Output out(stdout);
    bool ok = defaultQuery ? runner.runDefaultQuery(layouts, filters, style, out) : runner.runSql(sql, style, out);
    // Ends the progress line here too, whatever the outcome of the queries, before any failure
    // line goes to the same standard error.
    progress.requestEnded();
    // Checked ahead of the other outcomes: if the rows did not all reach the output, neither a
    // success nor a --fail-if result would mean anything to the caller.
    if (!out.finish()) return fail(kFailed, std::string("cannot write the output: ") + std::strerror(errno));
    // A failed run never reaches the --fail-if checks, so status 5 always means that the SQL
    // itself ran.
    if (!ok) return runner.sawNoMembers() ? kNoMembers : kFailed;
    // The default query cannot get here with --fail-if set, since that pair was refused above.
    if (options.failIf == "rows" && runner.rowsReturned() > 0)
        return fail(kCheckFailed, "the SQL returned " + std::to_string(runner.rowsReturned()) +
                                      (runner.rowsReturned() == 1 ? " row" : " rows") + " (--fail-if rows)");
    if (options.failIf == "empty" && runner.rowsReturned() == 0)
        return fail(kCheckFailed, "the SQL returned no rows (--fail-if empty)");
    return kOk;
}

// Declares the options, parses, then checks what the parser cannot. Parsing writes straight into
// the local Options object, which must therefore outlive the parse call.
int runTool(int argc, char** argv) {
    Options options;
    CLI::App app{
        "SQL over the group tables: each table plug-in (VEXGBPPL, VEXGBPCL) is a table beside the group "
        "database's own.  With no SQL, each table's rows as the data server receives them.",
        "vexquery"};
    // The pointer is kept to ask after parsing how often the option was given; the same is done
    // for --timeout and --table.
    CLI::Option* sqlOption =
        app.add_option("SQL", options.sql,
                       "statements to run; '-', or none while standard input is not a terminal: read them from it");
    app.add_option("--db", options.db,
                   "group database: a SQLite database file, or a script of INSERTs loaded after the schema")
        ->type_name("FILE");
    app.add_flag("--demo", options.demo, "use the demonstration group database (instead of --db)");
    CLI::Option* timeoutOption =
        app.add_option("--timeout", options.timeout,
                       "bound each statement to SECONDS (the member statements keep their own deadline)")
            ->type_name("SECONDS");
    app.add_option("--fail-if", options.failIf, "exit 5 when the SQL returns rows (rows) or none (empty)")
        ->type_name("rows|empty")
        ->check(CLI::IsMember({"rows", "empty"}));
    app.add_option("--schema", options.schema, "schema for a script (default: the installed group schema)")
        ->type_name("FILE");
    app.add_option("--plugins", options.plugins, "directory of the plug-in libraries (default: beside the tool)")
        ->type_name("DIR");
    CLI::Option* tableOption =
        app.add_option("--table", options.table, "default query: VEXGBPPL, VEXGBPCL or all (default all)")
            ->type_name("NAME");
    // A vector option would otherwise take several values in a row, and in --filter NAME=X "SELECT
    // 1" the SQL would be swallowed as a second filter. This way each --filter takes exactly one
    // value.
    app.add_option("--filter", options.filters, "default query: WHERE COLUMN = 'VALUE'; may be repeated")
        ->type_name("COLUMN=VALUE")
        ->allow_extra_args(false);
    // The names admitted here must match those formatOf knows, because it turns an unknown name
    // into the table form without an error.
    app.add_option("--format", options.format, "table (the default), csv, json or rows")
        ->type_name("FORM")
        ->check(CLI::IsMember({"table", "csv", "json", "rows"}));
    app.add_flag("--keep-blanks", options.keepBlanks, "show character values with their trailing blanks");
    app.add_option("--trace", options.trace, "trace settings, e.g. '*=ERROR;VEXGBPPL=ALL'")->type_name("SETTINGS");
    app.add_option("--trace-file", options.traceFile, "write the trace to FILE instead of stderr")->type_name("FILE");
    app.add_option("--member-cert", options.memberTls.cert, "the hub's certificate towards member agents (PEM)")
        ->type_name("FILE");
    app.add_option("--member-key", options.memberTls.key, "its private key (PEM)")->type_name("FILE");
    app.add_option("--member-ca", options.memberTls.ca, "the authority of the agents' certificates (PEM)")
        ->type_name("FILE");
    app.add_flag("--version", options.version, "the tool's version and each plug-in's version and build");
    app.footer(kExitStatuses);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        // Help arrives as an exception that is itself a kind of ParseError, so it has to be caught
        // first; otherwise asking for help would end as a bad command line. CLI11's exit prints
        // the text and gives status 0.
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        // The parser's message can quote arguments as they were typed, so it is escaped like other
        // outside text.
        return fail(kBadCommandLine, vexhost::terminalSafe(error.what()) + " (see vexquery --help)");
    }
    // The counts mean something only once parse has returned.
    options.sqlGiven = sqlOption->count() > 0;
    options.tableGiven = tableOption->count() > 0;
    // Written as "not above zero" rather than "zero or less", so that a NaN, for which every
    // comparison is false, is refused as well. An absent option is let through with its default of
    // zero.
    if (timeoutOption->count() > 0 && !(options.timeout > 0.0))
        return fail(kBadCommandLine, "--timeout wants a number of seconds above 0");
    return run(options);
}

}  // namespace

// Whatever the tool throws, from the command line's set-up to the last query, ends it with its line and
// the failure status rather than an abort.
int main(int argc, char** argv) {
    try {
        // The result becomes the process's exit status, so every path below has to return one of
        // the ExitStatus values or the parser's own status for help.
        return runTool(argc, argv);
    } catch (const std::exception& error) {
        return fail(kFailed, vexhost::terminalSafe(error.what()));
    }
}
