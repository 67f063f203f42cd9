/*
 * Turns vexquery's command line into a QueryOptions and settles what can be decided without a
 * database. parseQueryOptions has to run first: CLI11 writes the values straight into the struct,
 * and the flags for options being present are filled in afterwards. The other functions work from
 * those values: the layouts chosen by selectTables are what parseFilters checks columns against,
 * and sqlText uses the presence flags to choose between the argument, standard input and the
 * default query. Failures come back as text for the caller to print; only the help is printed
 * here.
 */
#include "host/tools/query/query_options.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <iostream>
#include <iterator>

#include "host/common/ascii_text.h"
#include "host/common/short_options.h"
#include "host/common/terminal_text.h"

namespace vextools {

namespace {

// Shown as the footer of --help. The numbers repeat enum QueryExit by hand, so a status added or
// changed there needs its line here.
constexpr char kExitStatuses[] =
    "Exit status:\n"
    "  0  every statement ran and every row was written\n"
    "  1  a statement or a request failed (a member named), the output could not be written, or a\n"
    "     statement ran past --timeout\n"
    "  2  a bad command line, an empty SQL argument or an empty script\n"
    "  3  the group database cannot be opened\n"
    "  4  the node list holds no online member node of the kind the plug-ins ask\n"
    "  5  the --fail-if check failed: the SQL returned rows (rows), or none (empty)\n"
    "  6  every statement ran, but a member that the node list has online was not asked, its agent not\n"
    "     answering its health check (0 with --partial-ok; the member is named either way)\n"
    "Each failure is one line on stderr.";

// A number from `low` to `high`: CLI11's Range lets NaN through, as no comparison with it is true.
CLI::Validator finiteWithin(double low, double high) {
    // A CLI11 validator answers with an empty text to accept and with the message to refuse. Both
    // bounds are accepted, and infinity is refused along with NaN.
    return {[low, high](std::string& text) -> std::string {
                double value = 0;
                if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value) || value < low || value > high) {
                    return "Value " + text + " not a number in [" + CLI::detail::to_string(low) + " - " +
                           CLI::detail::to_string(high) + "]";
                }
                return "";
            },
            "FLOAT in [" + CLI::detail::to_string(low) + " - " + CLI::detail::to_string(high) + "]"};
}

}  // namespace

namespace {

// The options whose presence the command line's reading asks after, beside their values.
struct GivenOptions {
    // The pointers belong to the CLI::App and are good only while it lives. Presence is asked
    // separately because a value can equal its default: `--table all` leaves the same text as no
    // --table at all.
    CLI::Option* sql = nullptr;
    CLI::Option* timeout = nullptr;
    CLI::Option* table = nullptr;
    CLI::Option* describe = nullptr;
};

// What the tool reads and how: the SQL, the group, the checks, the default query, the trace and the
// member agents' TLS.
void addSourceOptions(CLI::App& app, QueryOptions* options, GivenOptions* given) {
    given->sql =
        app.add_option("SQL", options->sql,
                       "statements to run; '-', or none while standard input is not a terminal: read them from it");
    app.add_option("--db", options->db,
                   "group database: a SQLite database file, or a script of INSERTs loaded after the schema")
        ->type_name("FILE");
    app.add_flag("--demo", options->demo, "use the demonstration group database (instead of --db)");
    // No range check is attached here; parseQueryOptions tests the value after parsing, and only
    // when the option was given, so the default 0 stays possible.
    given->timeout = app.add_option("--timeout", options->timeout,
                                    "bound each statement to SECONDS (the member statements keep their own deadline)")
                         ->type_name("SECONDS");
    app.add_option("--fail-if", options->failIf,
                   "exit 5 when the SQL returns rows (rows) or none (empty); the output shows only then")
        ->type_name("rows|empty")
        ->check(CLI::IsMember({"rows", "empty"}));
    app.add_flag("--partial-ok", options->partialOk,
                 "exit 0 although a member that the node list has online was left out, its agent not answering "
                 "(it is still named on stderr)");
    app.add_option("--plugins", options->plugins, "directory of the plug-in libraries (default: beside the tool)")
        ->type_name("DIR");
    given->table = app.add_option("--table", options->table, "default query: VEXGBPPL, VEXGBPCL or all (default all)")
                       ->type_name("NAME");
    // A vector option would otherwise go on taking the arguments that follow it: in `--filter A=1
    // "SELECT 1"` the SQL would become a second filter.
    app.add_option("--filter", options->filters, "default query: WHERE COLUMN = 'VALUE'; may be repeated")
        ->type_name("COLUMN=VALUE")
        ->allow_extra_args(false);
    app.add_option("--trace", options->trace, "trace settings, e.g. '*=ERROR;VEXGBPPL=ALL'")->type_name("SETTINGS");
    app.add_option("--trace-file", options->traceFile, "write the trace to FILE instead of stderr")->type_name("FILE");
    app.add_option("--member-cert", options->memberTls.cert, "the hub's certificate towards member agents (PEM)")
        ->type_name("FILE");
    app.add_option("--member-key", options->memberTls.key, "its private key (PEM)")->type_name("FILE");
    app.add_option("--member-ca", options->memberTls.ca, "the authority of the agents' certificates (PEM)")
        ->type_name("FILE");
}

// What the tool writes and where, and the options that print something else than rows.
void addOutputOptions(CLI::App& app, QueryOptions* options, GivenOptions* given) {
    app.add_option("--format", options->format,
                   "table (the default), csv, json, jsonl (an object per line), rows, or prometheus (both tables' "
                   "metrics, as vexexporter serves them)")
        ->type_name("FORM")
        ->check(CLI::IsMember({"table", "csv", "json", "jsonl", "rows", "prometheus"}));
    app.add_flag("--no-header", options->noHeader, "table and csv: no header line");
    app.add_option("--null", options->null, "table, csv and rows: show NULL as TEXT")->type_name("TEXT");
    app.add_option("--csv-line-end", options->csvLineEnd, "csv: crlf (the default, as RFC 4180 has it) or lf")
        ->type_name("END")
        ->check(CLI::IsMember({"crlf", "lf"}));
    // The check applies to given values only. As it starts at 0.1, a watch of 0 can only mean that
    // the option is absent, which pipelineRefusal relies on.
    app.add_option("--watch", options->watch, "run the statements again every SECONDS, until stopped")
        ->type_name("SECONDS")
        ->check(finiteWithin(0.1, 86400.0));
    // As with --watch, the lower bound keeps 0 free to mean "not given".
    app.add_option("--count", options->count, "with --watch: stop after N runs")
        ->type_name("N")
        ->check(CLI::Range(1, 1000000));
    app.add_option("--output", options->output,
                   "write to FILE (through a temporary file and a rename; anew for each --watch run)")
        ->type_name("FILE");
    app.add_flag("--keep-blanks", options->keepBlanks, "show character values with their trailing blanks");
    app.add_flag("--version", options->version, "the tool's version and each plug-in's version and build");
    app.add_flag("--tables", options->tables, "the tables the tool has, a line each");
    // The table name may be left out, so the value cannot tell whether --describe was given; its
    // count does.
    given->describe = app.add_option("--describe", options->describeTable,
                                     "each column of TABLE (or of both group tables): type, width, kind, what "
                                     "it holds, and the values of the status columns")
                          ->type_name("[TABLE]")
                          ->expected(0, 1);
}

}  // namespace

// Registers the options, refuses what CLI11 should not see, parses, then derives the presence
// flags and checks the timeout. On false, `*options` may be partly filled and is not to be used.
bool parseQueryOptions(int argc, char** argv, QueryOptions* options, int* status, std::string* error) {
    CLI::App app{
        "SQL over the group tables: each table plug-in (VEXGBPPL, VEXGBPCL) is a table beside the group "
        "database's own.  With no SQL, each table's rows as the data server receives them.",
        "vexquery"};
    GivenOptions given;
    addSourceOptions(app, options, &given);
    addOutputOptions(app, options, &given);
    app.footer(kExitStatuses);
    // Runs before the parse, so a refused short option is reported even when --help is on the same
    // line.
    if (std::string refused = vexhost::refusedShortOption(argc, argv); !refused.empty()) {
        *status = kBadCommandLine;
        *error = refused + " (see vexquery --help)";
        return false;
    }
    try {
        // CallForHelp derives from ParseError, so its handler has to stand first; otherwise --help
        // would end as a bad command line with status 2.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        *status = app.exit(help);
        return false;
    } catch (const CLI::ParseError& failure) {
        *status = kBadCommandLine;
        *error = vexhost::terminalSafe(failure.what()) + " (see vexquery --help)";
        return false;
    }
    // Copied into plain flags now, since the Option pointers die with `app` on return.
    options->describe = given.describe->count() > 0;
    options->sqlGiven = given.sql->count() > 0;
    options->tableGiven = given.table->count() > 0;
    // The deadline is kept in milliseconds: a bound that rounds to none is refused, not dropped.
    if (given.timeout->count() > 0 && !(std::isfinite(options->timeout) && options->timeout >= 0.001)) {
        *status = kBadCommandLine;
        *error = "--timeout wants a number of seconds from 0.001";
        return false;
    }
    return true;
}

// Any name not listed gives kTable. That includes "prometheus", which --format accepts, so a
// caller has to single that form out by its name before asking here.
Format formatOf(const std::string& name) {
    if (name == "csv") return Format::kCsv;
    if (name == "json") return Format::kJson;
    if (name == "jsonl") return Format::kJsonl;
    if (name == "rows") return Format::kRows;
    return Format::kTable;
}

// Names match in either case, while the error shows the name as typed. For "all" the pool table
// comes first, and runDefaultQuery prints in this order. On failure `*tables` is left as it was.
bool selectTables(const std::string& name, std::vector<const vexhost::TableLayout*>* tables, std::string* error) {
    std::string wanted = vexhost::asciiUpper(name);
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

// Each filter must name a column that every queried table has, so with both tables a column found
// in only one is refused. This check is also what lets runDefaultQuery put the column's name into
// its SQL unquoted; only the value is quoted there. Filters accepted before a bad one stay in
// `*filters`.
bool parseFilters(const std::vector<std::string>& given, const std::vector<const vexhost::TableLayout*>& tables,
                  std::vector<ColumnFilter>* filters, std::string* error) {
    for (const std::string& text : given) {
        // Only the first '=' splits: "NAME=A=B" is the column NAME with the value "A=B". "=A" has
        // no column and is refused, while "NAME=" passes with an empty value.
        std::size_t split = text.find('=');
        if (split == std::string::npos || split == 0) {
            *error = "filter " + vexhost::terminalSafe(text) + " is not COLUMN=VALUE";
            return false;
        }
        std::string column = vexhost::asciiUpper(text.substr(0, split));
        for (const vexhost::TableLayout* layout : tables) {
            if (vexhost::findColumn(*layout, column) != nullptr) continue;
            std::string names;
            for (const vexhost::RowColumn& known : layout->columns)
                names += std::string(names.empty() ? "" : ", ") + known.name;
            *error = "unknown column " + vexhost::terminalSafe(text.substr(0, split)) + " in " + layout->table +
                     "; its columns are " + names;
            return false;
        }
        filters->push_back(ColumnFilter{column, text.substr(split + 1)});
    }
    return true;
}

// Gives the first conflict found, not all of them. The tests lean on the defaults: an option left
// out keeps the value that conflicts with nothing.
std::string pipelineRefusal(const QueryOptions& options) {
    const std::string& form = options.format;
    if (options.noHeader && form != "table" && form != "csv") return "--no-header is for the table and csv forms";
    if (options.null && form != "table" && form != "csv" && form != "rows")
        return "--null is for the table, csv and rows forms";
    if (options.count > 0 && options.watch == 0) return "--count is for --watch";
    return "";
}

// Three outcomes: the argument is copied, standard input is read to its end, or, for the default
// query, `*sql` is not touched, so the caller has to pass in an empty string.
bool sqlText(const QueryOptions& options, std::string* sql, std::string* error) {
    bool defaultOptions = options.tableGiven || !options.filters.empty();
    // sqlGiven, not an empty text, tells that there is no argument: `vexquery ""` must not fall
    // through to reading standard input. '-' reads it even from a terminal or beside --table.
    bool fromInput = options.sql == "-" || (!options.sqlGiven && !defaultOptions && isatty(STDIN_FILENO) == 0);
    if (options.sqlGiven && options.sql != "-") {
        *sql = options.sql;
    } else if (fromInput) {
        sql->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    // runSql walks the text as a C string and would stop at the NUL, silently leaving out the
    // statements after it.
    if (std::size_t nul = sql->find('\0'); nul != std::string::npos) {
        *error = "the SQL holds a NUL byte at offset " + std::to_string(nul);
        return false;
    }
    return true;
}

// Skips blanks, semicolons and comments from the left and stops at the first other character. For
// "; -- x\n SELECT 1" it passes the semicolon, the comment up to its newline and the blanks, then
// answers true at the S.
bool holdsStatement(std::string_view sql) {
    std::size_t i = 0;
    while (i < sql.size()) {
        char c = sql[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == ';') {
            ++i;
        } else if (sql.substr(i, 2) == "--") {
            std::size_t end = sql.find('\n', i);
            // A line comment without a newline runs to the end of the text.
            i = end == std::string_view::npos ? sql.size() : end + 1;
        } else if (sql.substr(i, 2) == "/*") {
            std::size_t end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else {
            // Whether the text is valid SQL is not judged here: a lone quote counts as a
            // statement, and SQLite reports the error when it prepares it.
            return true;
        }
    }
    return false;
}

}  // namespace vextools
