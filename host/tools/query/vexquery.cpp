// vexquery: SQL over the group tables.  Each table plug-in is a table of the same name (VEXGBPPL,
// VEXGBPCL) beside the group database's own tables, through the virtual-table module of host/vtab.
//
// Usage: vexquery [options] [SQL]
//   with no SQL (query_options.h says when standard input is read): each group table's rows, with the statuses of its
//   request, as the data server would receive them; with SQL: the result of each statement.
//
// The exit statuses (QueryExit, which --help lists) are a check's: each failure is one line on stderr.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <thread>

#include "host/common/terminal_text.h"
#include "host/tools/hub/group_source.h"
#include "host/tools/hub/member_routing.h"
#include "host/tools/hub/output_file.h"
#include "host/tools/hub/tool_place.h"
#include "host/tools/hub/tool_trace.h"
#include "host/tools/metrics/metrics_scrape.h"
#include "host/tools/query/column_reference.h"
#include "host/tools/query/query_options.h"
#include "host/tools/query/query_runner.h"
#include "host/tools/query/result_output.h"
#include "host/tools/query/run_output.h"
#include "host/tools/query/sql_functions.h"
#include "host/vtab/group_vtab.h"

namespace {

using vextools::kBadCommandLine;
using vextools::kCheckFailed;
using vextools::kFailed;
using vextools::kNoDatabase;
using vextools::kNoMembers;
using vextools::kOk;

// The tool's one line on standard error, and the status to exit with.  A line that cannot be written
// has nowhere else to go: the status still tells the failure.
int fail(int status, const std::string& message) {
    (void)std::fprintf(stderr, "vexquery: %s\n", message.c_str());
    return status;
}

int printVersion(const std::shared_ptr<vexvtab::GroupTables>& tables) {
    vextools::Output out(stdout);
    out.write("vexquery " VEX_VERSION "\n");
    out.write(vextools::licenceLine());
    for (const vexvtab::GroupTable& table : tables->tables()) out.write(vextools::describePlugin(table));
    if (!out.finish()) return fail(kFailed, std::string("cannot write the output: ") + std::strerror(errno));
    return kOk;
}

// --format prometheus: one scrape of both tables, as the exporter would serve it; a table whose
// statement failed is a line on stderr, and the metrics say so too (vex_scrape_success 0).
bool writeMetrics(sqlite3* db, vextools::Output& out, bool terminal) {
    vextools::GroupScraper scraper(db, std::chrono::minutes(10));
    vextools::ScrapeSample sample = scraper.scrape();
    vextools::ScrapeCounters counters{1, 1, 0};
    for (const vextools::TableOutcome& table : sample.tables) {
        if (table.ok) continue;
        counters.failures = 1;
        if (table.read) (void)std::fprintf(stderr, "vexquery: %s\n", table.error.c_str());
    }
    const std::string metrics = vextools::renderMetrics(sample, counters, VEX_VERSION);
    out.write(terminal ? vextools::terminalSafeLines(metrics) : metrics);
    return counters.failures == 0;
}

// Writes `text` to standard output: the status to exit with.
int writeAll(const std::string& text) {
    vextools::Output out(stdout);
    out.write(text);
    if (!out.finish()) return fail(kFailed, std::string("cannot write the output: ") + std::strerror(errno));
    return kOk;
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

int run(const vextools::QueryOptions& options) {
    std::string error;
    if (!vextools::setUpTrace(options.trace, !options.trace.empty(), options.traceFile, &error)) {
        return fail(kBadCommandLine, error);
    }
    std::vector<const vexhost::TableLayout*> layouts;
    std::vector<vextools::ColumnFilter> filters;
    if (!vextools::selectTables(options.table, &layouts, &error) ||
        !vextools::parseFilters(options.filters, layouts, &filters, &error)) {
        return fail(kBadCommandLine, error);
    }
    const std::string self = vextools::ownDirectory();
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
    // Everything else reads a group: the one named, never the demonstration group by default.
    if (options.db.empty() && !options.demo)
        return fail(kBadCommandLine, "no group database: give --db FILE, or --demo for the demonstration group");
    if (!options.db.empty() && options.demo) return fail(kBadCommandLine, "--demo and --db name two databases");
    if (options.describe && !options.describeTable.empty() &&
        vexhost::findTableLayout(vextools::upper(options.describeTable)) == nullptr) {
        return fail(kBadCommandLine, "unknown table " + vexhost::terminalSafe(options.describeTable) +
                                         " for --describe (VEXGBPPL or VEXGBPCL)");
    }
    std::string sql;
    // --describe and the metrics take no SQL: standard input stays unread for them.
    const bool metrics = options.format == "prometheus";
    const bool takesSql = !options.describe && !metrics;
    if (takesSql && !vextools::sqlText(options, &sql, &error)) return fail(kFailed, error);
    bool fromInput = !options.sqlGiven || options.sql == "-";
    bool defaultQuery = !takesSql ? !options.sqlGiven
                                  : fromInput && sql.empty() &&
                                        (options.tableGiven || !options.filters.empty() ||
                                         (options.sql != "-" && isatty(STDIN_FILENO) == 1));
    if (takesSql && !defaultQuery && !vextools::holdsStatement(sql))
        return fail(kBadCommandLine, fromInput ? "the script on standard input is empty" : "the SQL is empty");
    if (defaultQuery && !options.failIf.empty()) return fail(kBadCommandLine, "--fail-if is for SQL");
    if (!defaultQuery && !filters.empty())
        return fail(kBadCommandLine, "--filter is for the default query, not with SQL");
    if (!defaultQuery && options.table != "all")
        return fail(kBadCommandLine, "--table is for the default query, not with SQL");
    if (metrics && (!defaultQuery || options.table != "all" || !filters.empty())) {
        return fail(kBadCommandLine,
                    "--format prometheus writes the metrics of both tables: give no SQL, --table or --filter");
    }
    if (defaultQuery && (options.format == "csv" || options.format == "jsonl") && layouts.size() > 1) {
        return fail(kBadCommandLine,
                    "--format " + options.format + " prints one table: give --table VEXGBPPL or --table VEXGBPCL");
    }
    if (std::string refused = vextools::pipelineRefusal(options); !refused.empty())
        return fail(kBadCommandLine, refused);

    if (db.empty()) return fail(kNoDatabase, "cannot find the demonstration group database; give --db FILE");
    vextools::GroupSource source;
    if (!vextools::openGroupSource(db, schema, &source, &error)) {
        return fail(kNoDatabase, "cannot open the group database: " + vexhost::terminalSafe(error));
    }
    if (!vextools::routeRemoteMembers(*source.server, options.memberTls, &error)) {
        return fail(kNoDatabase, vexhost::terminalSafe(error));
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
    // A bound past a year is none.
    constexpr double kLongestSeconds = 365.0 * 24 * 3600;
    if (options.timeout < kLongestSeconds)
        runner.setTimeout(std::chrono::milliseconds(std::llround(options.timeout * 1000.0)));
    tables->onMemberAsked = [&](const std::string& table, const std::string& node, int asked, int members) {
        progress.memberAsked(table, node, asked, members);
    };
    // The progress line goes before anything the request's end lets the tool print.
    tables->onRequestEnd = [&progress, report = tables->onRequestEnd](const vexvtab::RequestSummary& request) {
        progress.requestEnded();
        report(request);
    };
    // --output: a new version of FILE for each run, renamed over it once the run is written; --fail-if
    // (but with --watch): standard output held until the check's outcome is known.
    vextools::RunOutput output(options.output, !options.failIf.empty() && options.watch == 0);
    vextools::OutputStyle style;
    style.format = vextools::formatOf(options.format);
    style.keepBlanks = options.keepBlanks;
    style.header = !options.noHeader;
    style.null = options.null;
    style.csvLineEnd = options.csvLineEnd == "lf" ? "\n" : "\r\n";
    // --watch: the same statements again every so many seconds, each run its own requests.
    bool ok = true;
    std::optional<vextools::WatchStop> stop;
    if (options.watch > 0) stop.emplace();
    for (int run = 1; ok && (options.count == 0 || run <= std::max(options.count, 1)); ++run) {
        if (run > 1 && !stop->wait(options.watch)) break;
        if (!output.begin(&error)) return fail(kFailed, error);
        vextools::Output& out = output.out();
        style.escapeCsv = output.terminal();
        if (options.watch > 0 && options.output.empty() &&
            (style.format == vextools::Format::kTable || style.format == vextools::Format::kRows))
            out.write(std::string(run > 1 ? "\n" : "") + watchHeading(options.watch, run));
        ok = metrics        ? writeMetrics(source.connection.get(), out, output.terminal())
             : defaultQuery ? runner.runDefaultQuery(layouts, filters, style, out)
                            : runner.runSql(sql, style, out);
        progress.requestEnded();
        // A failed run leaves FILE as it was, for its reader to keep the last good output; the metrics
        // replace it either way, as they say themselves what failed.
        if (!output.end(ok || metrics, &error)) return fail(kFailed, error);
        if (options.watch == 0) break;
    }
    const bool checkFailed = (options.failIf == "rows" && runner.rowsReturned() > 0) ||
                             (options.failIf == "empty" && runner.rowsReturned() == 0);
    if (!output.release(!ok || checkFailed, &error)) return fail(kFailed, error);
    if (!ok) return runner.sawNoMembers() ? kNoMembers : kFailed;
    if (options.failIf == "rows" && checkFailed)
        return fail(kCheckFailed, "the SQL returned " + std::to_string(runner.rowsReturned()) +
                                      (runner.rowsReturned() == 1 ? " row" : " rows") + " (--fail-if rows)");
    if (checkFailed) return fail(kCheckFailed, "the SQL returned no rows (--fail-if empty)");
    return kOk;
}

int runTool(int argc, char** argv) {
    vextools::QueryOptions options;
    int status = kOk;
    std::string error;
    if (!vextools::parseQueryOptions(argc, argv, &options, &status, &error))
        return error.empty() ? status : fail(status, error);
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
