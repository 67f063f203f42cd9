// vexquery: SQL over the group tables.  Each table plug-in is a table of the same name (VEXGBPPL,
// VEXGBPCL) beside the group database's own tables, through the virtual-table module of host/vtab.
//
// Usage: vexquery [options] [SQL]
//   with no SQL (see sqlText for standard input): each group table's rows, with the statuses of its
//   request, as the data server would receive them; with SQL: the result of each statement.
//
// Exit status: 0 when every statement ran and every row was written; 1 for a failed statement or
// request, or output that could not be written; 2 for a bad command line; 3 for a group database that
// cannot be opened.  Each failure is one line on stderr.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <thread>

#include "host/common/terminal_text.h"
#include "host/tools/column_reference.h"
#include "host/tools/group_source.h"
#include "host/tools/metrics_scrape.h"
#include "host/tools/output_file.h"
#include "host/tools/query_runner.h"
#include "host/tools/result_output.h"
#include "host/tools/sql_functions.h"
#include "host/tools/tool_trace.h"
#include "host/vtab/group_vtab.h"

namespace {

enum ExitStatus { kOk = 0, kFailed = 1, kBadCommandLine = 2, kNoDatabase = 3 };

struct Options {
    std::string sql;
    std::string db;
    std::string schema;
    std::string plugins;
    std::string table = "all";
    std::vector<std::string> filters;
    std::string format = "table";
    std::string output;
    bool noHeader = false;
    std::optional<std::string> null;
    std::string csvLineEnd = "crlf";
    double watch = 0;
    int count = 0;
    bool tables = false;
    bool describe = false;
    std::string describeTable;
    bool keepBlanks = false;
    std::string trace;
    std::string traceFile;
    bool version = false;
};

// The tool's one line on standard error, and the status to exit with.  A line that cannot be written
// has nowhere else to go: the status still tells the failure.
int fail(int status, const std::string& message) {
    (void)std::fprintf(stderr, "vexquery: %s\n", message.c_str());
    return status;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return text;
}

// Where the running program lies, for the installed or built layout around it.
std::string ownDirectory() {
    static const char anchor = 0;
    return vexvtab::directoryOf(&anchor);
}

vextools::Format formatOf(const std::string& name) {
    if (name == "csv") return vextools::Format::kCsv;
    if (name == "json") return vextools::Format::kJson;
    if (name == "jsonl") return vextools::Format::kJsonl;
    if (name == "rows") return vextools::Format::kRows;
    return vextools::Format::kTable;
}

// The tables of the default query, or an error for a name that is none of them.
bool selectTables(const std::string& name, std::vector<const vexhost::TableLayout*>* tables, std::string* error) {
    std::string wanted = upper(name);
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
    for (const std::string& text : given) {
        std::size_t split = text.find('=');
        if (split == std::string::npos || split == 0) {
            *error = "filter " + vexhost::terminalSafe(text) + " is not COLUMN=VALUE";
            return false;
        }
        std::string column = upper(text.substr(0, split));
        for (const vexhost::TableLayout* layout : tables) {
            if (vexhost::findColumn(*layout, column) != nullptr) continue;
            std::string names;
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

// The licence line of --version: the LICENSE file beside the tool's data, where it lies.
std::string licenceLine() {
    std::string file =
        std::filesystem::path(vexvtab::findDataFile(ownDirectory(), "LICENSE")).lexically_normal().string();
    return "Licensed under the Apache License, Version 2.0: " +
           (file.empty() ? std::string("the LICENSE file of the source tree") : vexhost::terminalSafe(file)) + "\n";
}

int printVersion(const std::shared_ptr<vexvtab::GroupTables>& tables) {
    vextools::Output out(stdout);
    out.write("vexquery " VEX_VERSION "\n");
    out.write(licenceLine());
    for (const vexvtab::GroupTable& table : tables->tables()) out.write(vextools::describePlugin(table));
    if (!out.finish()) return fail(kFailed, std::string("cannot write the output: ") + std::strerror(errno));
    return kOk;
}

// --format prometheus: one scrape of both tables, as the exporter would serve it; a table whose
// statement failed is a line on stderr, and the metrics say so too (vex_scrape_success 0).
bool writeMetrics(sqlite3* db, vextools::Output& out) {
    vextools::GroupScraper scraper(db, std::chrono::minutes(10));
    vextools::ScrapeSample sample = scraper.scrape();
    vextools::ScrapeCounters counters{1, 1, 0};
    for (const vextools::TableOutcome& table : sample.tables) {
        if (table.ok) continue;
        counters.failures = 1;
        if (table.read) (void)std::fprintf(stderr, "vexquery: %s\n", table.error.c_str());
    }
    out.write(vextools::renderMetrics(sample, counters, VEX_VERSION));
    return counters.failures == 0;
}

// Writes `text` to standard output: the status to exit with.
int writeAll(const std::string& text) {
    vextools::Output out(stdout);
    out.write(text);
    if (!out.finish()) return fail(kFailed, std::string("cannot write the output: ") + std::strerror(errno));
    return kOk;
}

// The options of the pipeline forms that do not go with the others: an empty text when they all do.
std::string pipelineRefusal(const Options& options) {
    const std::string& form = options.format;
    if (options.noHeader && form != "table" && form != "csv") return "--no-header is for the table and csv forms";
    if (options.null && form != "table" && form != "csv" && form != "rows")
        return "--null is for the table, csv and rows forms";
    if (options.count > 0 && options.watch == 0) return "--count is for --watch";
    if (options.watch > 0 && !options.output.empty()) return "--watch writes to standard output, not --output";
    return "";
}

// "Every 2 s, run 3 at 2026-12-25T23:05:01Z", before each run of the table and rows forms.
std::string watchHeading(double seconds, int run) {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char at[32] = {};
    (void)std::strftime(at, sizeof at, "%Y-%m-%dT%H:%M:%SZ", &utc);
    char heading[96] = {};
    (void)std::snprintf(heading, sizeof heading, "Every %g s, run %d at %s\n", seconds, run, at);
    return heading;
}

// The SQL to run: the argument, or standard input when it is '-', or when a database is given without
// SQL or default-query options and standard input is not a terminal (a script's `vexquery --db FILE <
// report.sql`).  Without --db, standard input is never read, so that the default query cannot wait on
// an input that a caller left open.  Empty for the default query.
bool sqlText(const Options& options, std::string* sql, std::string* error) {
    if (!options.sql.empty() && options.sql != "-") {
        *sql = options.sql;
    } else if (options.sql == "-" || (options.sql.empty() && !options.db.empty() && options.table == "all" &&
                                      options.filters.empty() && isatty(STDIN_FILENO) == 0)) {
        sql->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    if (std::size_t nul = sql->find('\0'); nul != std::string::npos) {
        *error = "the SQL holds a NUL byte at offset " + std::to_string(nul);
        return false;
    }
    return true;
}

int run(const Options& options) {
    std::string error;
    if (!vextools::setUpTrace(options.trace, !options.trace.empty(), options.traceFile, &error)) {
        return fail(kBadCommandLine, error);
    }
    std::vector<const vexhost::TableLayout*> layouts;
    std::vector<vextools::ColumnFilter> filters;
    if (!selectTables(options.table, &layouts, &error) || !parseFilters(options.filters, layouts, &filters, &error)) {
        return fail(kBadCommandLine, error);
    }
    const std::string self = ownDirectory();
    std::string pluginDir = options.plugins.empty() ? vexvtab::findPluginDirectory(self) : options.plugins;
    if (pluginDir.empty())
        return fail(kFailed, "cannot find the plug-in libraries beside " + self + "; give --plugins DIR");
    std::string db = options.db.empty() ? vexvtab::findDataFile(self, "demo_group.db") : options.db;
    std::string schema = options.schema.empty() ? vexvtab::findDataFile(self, "group_schema.sql") : options.schema;

    std::shared_ptr<vexvtab::GroupTables> tables;
    if (options.version) {
        // The version needs no database: the plug-ins answer it alone.
        tables = vexvtab::GroupTables::load(std::shared_ptr<vexhost::DataServer>(), pluginDir, &error);
        if (tables == nullptr) return fail(kFailed, vexhost::terminalSafe(error));
        return printVersion(tables);
    }
    if (options.tables) return writeAll(vextools::listTables());
    if (options.describe && !options.describeTable.empty() &&
        vexhost::findTableLayout(upper(options.describeTable)) == nullptr) {
        return fail(kBadCommandLine, "unknown table " + vexhost::terminalSafe(options.describeTable) +
                                         " for --describe (VEXGBPPL or VEXGBPCL)");
    }
    std::string sql;
    if (!options.describe && !sqlText(options, &sql, &error)) return fail(kFailed, error);
    bool defaultQuery = sql.find_first_not_of(" \t\r\n") == std::string::npos;
    if (!defaultQuery && !filters.empty())
        return fail(kBadCommandLine, "--filter is for the default query, not with SQL");
    if (!defaultQuery && options.table != "all")
        return fail(kBadCommandLine, "--table is for the default query, not with SQL");
    const bool metrics = options.format == "prometheus";
    if (metrics && (!defaultQuery || options.table != "all" || !filters.empty())) {
        return fail(kBadCommandLine,
                    "--format prometheus writes the metrics of both tables: give no SQL, --table or --filter");
    }
    if (defaultQuery && (options.format == "csv" || options.format == "jsonl") && layouts.size() > 1) {
        return fail(kBadCommandLine,
                    "--format " + options.format + " prints one table: give --table VEXGBPPL or --table VEXGBPCL");
    }
    if (std::string refused = pipelineRefusal(options); !refused.empty()) return fail(kBadCommandLine, refused);

    if (db.empty()) return fail(kNoDatabase, "cannot find the demonstration group database; give --db FILE");
    vextools::GroupSource source;
    if (!vextools::openGroupSource(db, schema, &source, &error)) {
        return fail(kNoDatabase, "cannot open the group database: " + vexhost::terminalSafe(error));
    }
    tables = vexvtab::GroupTables::load(source.server, pluginDir, &error);
    if (tables == nullptr) return fail(kFailed, vexhost::terminalSafe(error));
    if (vexvtab::registerGroupTables(source.connection.get(), tables, &error) != 0) {
        return fail(kFailed, vexhost::terminalSafe(error));
    }
    if (vextools::registerToolFunctions(source.connection.get()) != SQLITE_OK) {
        return fail(kFailed, vexhost::terminalSafe(sqlite3_errmsg(source.connection.get())));
    }
    if (options.describe) return writeAll(vextools::describeTables(source.connection.get(), options.describeTable));

    vextools::ProgressLine progress(stderr, isatty(STDERR_FILENO) == 1);
    vextools::QueryRunner runner(source.connection.get(), *tables);
    tables->onMemberAsked = [&](const std::string& table, const std::string& node, int asked, int members) {
        progress.memberAsked(table, node, asked, members);
    };
    // The progress line goes before anything the request's end lets the tool print.
    tables->onRequestEnd = [&progress, report = tables->onRequestEnd](const vexvtab::RequestSummary& request) {
        progress.requestEnded();
        report(request);
    };
    // --output: a temporary file beside FILE, renamed to it once all is written.
    std::FILE* stream = stdout;
    vextools::OutputFile file;
    if (!options.output.empty()) {
        if (!file.open(options.output, &error)) return fail(kFailed, error);
        stream = file.stream();
    }
    vextools::OutputStyle style;
    style.format = formatOf(options.format);
    style.keepBlanks = options.keepBlanks;
    style.escapeCsv = isatty(fileno(stream)) == 1;
    style.header = !options.noHeader;
    style.null = options.null;
    style.csvLineEnd = options.csvLineEnd == "lf" ? "\n" : "\r\n";
    vextools::Output out(stream);
    // --watch: the same statements again every so many seconds, each run its own requests.
    bool ok = true;
    for (int run = 1; ok && (options.count == 0 || run <= std::max(options.count, 1)); ++run) {
        if (run > 1) std::this_thread::sleep_for(std::chrono::duration<double>(options.watch));
        if (options.watch > 0 && (style.format == vextools::Format::kTable || style.format == vextools::Format::kRows))
            out.write(std::string(run > 1 ? "\n" : "") + watchHeading(options.watch, run));
        ok = metrics        ? writeMetrics(source.connection.get(), out)
             : defaultQuery ? runner.runDefaultQuery(layouts, filters, style, out)
                            : runner.runSql(sql, style, out);
        progress.requestEnded();
        out.flush();
        if (options.watch == 0) break;
    }
    if (!out.finish()) return fail(kFailed, std::string("cannot write the output: ") + std::strerror(errno));
    // A failed run leaves FILE as it was, for its reader to keep the last good output; the metrics
    // replace it either way, as they say themselves what failed.
    if (!options.output.empty() && (ok || metrics) && !file.commit(&error)) return fail(kFailed, error);
    return ok ? kOk : kFailed;
}

int runTool(int argc, char** argv) {
    Options options;
    CLI::App app{
        "SQL over the group tables: each table plug-in (VEXGBPPL, VEXGBPCL) is a table beside the group "
        "database's own.  With no SQL, each table's rows as the data server receives them.",
        "vexquery"};
    app.add_option("SQL", options.sql,
                   "statements to run; '-', or none with --db and standard input not a terminal: read them from it");
    app.add_option("--db", options.db,
                   "group database: a SQLite database file, or a script of INSERTs loaded after the schema "
                   "(default: the demonstration group)")
        ->type_name("FILE");
    app.add_option("--schema", options.schema, "schema for a script (default: the installed group schema)")
        ->type_name("FILE");
    app.add_option("--plugins", options.plugins, "directory of the plug-in libraries (default: beside the tool)")
        ->type_name("DIR");
    app.add_option("--table", options.table, "default query: VEXGBPPL, VEXGBPCL or all (default all)")
        ->type_name("NAME");
    app.add_option("--filter", options.filters, "default query: WHERE COLUMN = 'VALUE'; may be repeated")
        ->type_name("COLUMN=VALUE")
        ->allow_extra_args(false);
    app.add_option("--format", options.format,
                   "table (the default), csv, json, jsonl (an object per line), rows, or prometheus (both tables' "
                   "metrics, as vexexporter serves them)")
        ->type_name("FORM")
        ->check(CLI::IsMember({"table", "csv", "json", "jsonl", "rows", "prometheus"}));
    app.add_flag("--no-header", options.noHeader, "table and csv: no header line");
    app.add_option("--null", options.null, "table, csv and rows: show NULL as TEXT")->type_name("TEXT");
    app.add_option("--csv-line-end", options.csvLineEnd, "csv: crlf (the default, as RFC 4180 has it) or lf")
        ->type_name("END")
        ->check(CLI::IsMember({"crlf", "lf"}));
    app.add_option("--watch", options.watch, "run the statements again every SECONDS, until stopped")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.1, 86400.0));
    app.add_option("--count", options.count, "with --watch: stop after N runs")
        ->type_name("N")
        ->check(CLI::Range(1, 1000000));
    app.add_option("--output", options.output, "write to FILE (through a temporary file and a rename)")
        ->type_name("FILE");
    app.add_flag("--keep-blanks", options.keepBlanks, "show character values with their trailing blanks");
    app.add_option("--trace", options.trace, "trace settings, e.g. '*=ERROR;VEXGBPPL=ALL'")->type_name("SETTINGS");
    app.add_option("--trace-file", options.traceFile, "write the trace to FILE instead of stderr")->type_name("FILE");
    app.add_flag("--version", options.version, "the tool's version and each plug-in's version and build");
    app.add_flag("--tables", options.tables, "the tables the tool has, a line each");
    CLI::Option* describe = app.add_option("--describe", options.describeTable,
                                           "each column of TABLE (or of both group tables): type, width, kind, what "
                                           "it holds, and the values of the status columns")
                                ->type_name("[TABLE]")
                                ->expected(0, 1);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        return fail(kBadCommandLine, vexhost::terminalSafe(error.what()) + " (see vexquery --help)");
    }
    options.describe = describe->count() > 0;
    return run(options);
}

}  // namespace

// Whatever the tool throws, from the command line's set-up to the last query, ends it with its line and
// the failure status rather than an abort.
int main(int argc, char** argv) {
    try {
        return runTool(argc, argv);
    } catch (const std::exception& error) {
        return fail(kFailed, vexhost::terminalSafe(error.what()));
    }
}
