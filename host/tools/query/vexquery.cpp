// vexquery: SQL over the group tables.  Each table plug-in is a table of the same name (VEXGBPPL,
// VEXGBPCL) beside the group database's own tables, through the virtual-table module of host/vtab.
//
// Usage: vexquery [options] [SQL]
//   with no SQL (query_options.h says when standard input is read): each group table's rows, with the statuses of its
//   request, as the data server would receive them; with SQL: the result of each statement.
//
// The exit statuses (QueryExit, which --help lists) are a check's: each failure is one line on stderr.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <thread>

#include "host/common/ascii_text.h"
#include "host/common/terminal_text.h"
#include "host/tools/hub/hub_session.h"
#include "host/tools/hub/output_file.h"
#include "host/tools/hub/tool_main.h"
#include "host/tools/hub/tool_place.h"
#include "host/tools/hub/tool_trace.h"
#include "host/tools/metrics/collectors_file.h"
#include "host/tools/metrics/metrics_scrape.h"
#include "host/tools/query/column_reference.h"
#include "host/tools/query/query_options.h"
#include "host/tools/query/query_runner.h"
#include "host/tools/query/result_output.h"
#include "host/tools/query/run_output.h"
#include "host/tools/query/sql_functions.h"

namespace {

using vextools::kBadCommandLine;
using vextools::kCheckFailed;
using vextools::kFailed;
using vextools::kMissedMembers;
using vextools::kNoDatabase;
using vextools::kNoMembers;
using vextools::kOk;

static_assert(vextools::kHubFailed == kFailed && vextools::kHubBadCommandLine == kBadCommandLine &&
                  vextools::kHubNoDatabase == kNoDatabase,
              "the hub's opening fails with the tool's own statuses");

// The tool's one line on standard error, and the status to exit with.  A line that cannot be written
// has nowhere else to go: the status still tells the failure.
int fail(int status, const std::string& message) {
    (void)std::fprintf(stderr, "vexquery: %s\n", message.c_str());
    return status;
}

int printVersion(const vexvtab::GroupTables& tables) {
    vextools::Output out(stdout);
    out.write("vexquery " VEX_VERSION "\n");
    out.write(vextools::licenceLine());
    for (const vexvtab::GroupTable& table : tables.tables()) out.write(vextools::describePlugin(table));
    if (!out.finish()) return fail(kFailed, std::string("cannot write the output: ") + std::strerror(errno));
    return kOk;
}

// --format prometheus: the scraper of the default collectors (the tools' data), as the exporter
// serves them; nothing and `*error` when the file cannot be read or its collectors compiled.
std::unique_ptr<vextools::GroupScraper> metricsScraper(sqlite3* db, std::string* error) {
#ifdef VEX_HAVE_COLLECTORS_FILE
    std::vector<vextools::CollectorDefinition> collectors;
    std::vector<std::string> mistakes;
    const std::string path = vextools::defaultCollectorsPath();
    if (path.empty()) {
        *error = "cannot find the default collectors file (monitoring/vex_collectors.yml) in the tools' data";
        return nullptr;
    }
    auto scraper = vextools::loadCollectors(path, &collectors, &mistakes)
                       ? std::make_unique<vextools::GroupScraper>(db, std::move(collectors),
                                                                  vextools::ScraperOptions{std::chrono::minutes(10)})
                       : nullptr;
    if (scraper != nullptr && scraper->prepare(&mistakes)) return scraper;
    *error = "collectors " + (mistakes.empty() ? std::string("cannot be read") : mistakes.front());
    return nullptr;
#else
    (void)db;
    *error = "--format prometheus needs the collectors file, and this build cannot read one (no yaml-cpp)";
    return nullptr;
#endif
}

// One scrape, as the exporter would serve it; a table whose statement failed is a line on stderr,
// and the metrics say so too (vex_scrape_success 0).
bool writeMetrics(vextools::GroupScraper* scraper, vextools::Output& out, bool terminal) {
    if (scraper == nullptr) return false;
    vextools::ScrapeSample sample = scraper->scrape();
    vextools::ScrapeCounters counters{1, 1, 0};
    for (const vextools::TableOutcome& table : sample.tables) {
        if (table.ok) continue;
        counters.failures = 1;
        if (table.read) (void)std::fprintf(stderr, "vexquery: %s\n", table.error.c_str());
    }
    for (const vextools::CollectorResult& collector : sample.collectors) {
        if (!collector.ok && counters.failures == 0)
            (void)std::fprintf(stderr, "vexquery: collector %s: %s\n", collector.name.c_str(), collector.error.c_str());
    }
    const std::string metrics = vextools::renderMetrics(sample, counters, VEX_VERSION);
    out.write(terminal ? vextools::terminalSafeLines(metrics) : metrics);
    return counters.failures == 0 && std::ranges::all_of(sample.collectors, [](const auto& c) { return c.ok; });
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

// The hub's options of the command line.
vextools::HubOptions hubOptions(const vextools::QueryOptions& options) {
    vextools::HubOptions hub;
    hub.trace = options.trace;
    hub.traceFile = options.traceFile;
    hub.plugins = options.plugins;
    hub.db = options.db;
    hub.demo = options.demo;
    hub.memberTls = options.memberTls;
    return hub;
}

// What the command line asks for, read before anything is opened.
struct Plan {
    std::vector<const vexhost::TableLayout*> layouts;
    std::vector<vextools::ColumnFilter> filters;
    std::string sql;
    bool metrics = false;       // --format prometheus
    bool defaultQuery = false;  // each table's rows, not the user's SQL
};

// The options that cannot go together, or a form's that it cannot take: the line to refuse them with,
// or empty.
std::string formRefusal(const vextools::QueryOptions& options, const Plan& plan, bool fromInput) {
    const bool takesSql = !options.describe && !plan.metrics;
    if (takesSql && !plan.defaultQuery && !vextools::holdsStatement(plan.sql))
        return fromInput ? "the script on standard input is empty" : "the SQL is empty";
    if (plan.defaultQuery && !options.failIf.empty()) return "--fail-if is for SQL";
    if (!plan.defaultQuery && !plan.filters.empty()) return "--filter is for the default query, not with SQL";
    if (!plan.defaultQuery && options.table != "all") return "--table is for the default query, not with SQL";
    if (plan.metrics && (!plan.defaultQuery || options.table != "all" || !plan.filters.empty()))
        return "--format prometheus writes the metrics of both tables: give no SQL, --table or --filter";
    if (plan.defaultQuery && (options.format == "csv" || options.format == "jsonl") && plan.layouts.size() > 1)
        return "--format " + options.format + " prints one table: give --table VEXGBPPL or --table VEXGBPCL";
    return vextools::pipelineRefusal(options);
}

// Reads the SQL (from standard input where it comes from there) and checks the rest of the command
// line: nothing and `*plan` filled, or the failure to end with.
std::optional<vextools::HubFailure> planRun(const vextools::QueryOptions& options, Plan* plan) {
    using Failure = vextools::HubFailure;
    std::string error;
    if (!vextools::selectTables(options.table, &plan->layouts, &error) ||
        !vextools::parseFilters(options.filters, plan->layouts, &plan->filters, &error)) {
        return Failure{kBadCommandLine, error};
    }
    if (options.version || options.tables) return std::nullopt;
    // Everything else reads a group: the one named, never the demonstration group by default.
    if (std::optional<Failure> refused = vextools::groupChoiceRefusal(hubOptions(options))) return refused;
    if (!options.db.empty() && options.demo) return Failure{kBadCommandLine, "--demo and --db name two databases"};
    if (options.describe && !options.describeTable.empty() &&
        vexhost::findTableLayout(vexhost::asciiUpper(options.describeTable)) == nullptr) {
        return Failure{kBadCommandLine, "unknown table " + vexhost::terminalSafe(options.describeTable) +
                                            " for --describe (VEXGBPPL or VEXGBPCL)"};
    }
    // --describe and the metrics take no SQL: standard input stays unread for them.
    plan->metrics = options.format == "prometheus";
    const bool takesSql = !options.describe && !plan->metrics;
    if (takesSql && !vextools::sqlText(options, &plan->sql, &error)) return Failure{kFailed, error};
    bool fromInput = !options.sqlGiven || options.sql == "-";
    plan->defaultQuery = !takesSql ? !options.sqlGiven
                                   : fromInput && plan->sql.empty() &&
                                         (options.tableGiven || !options.filters.empty() ||
                                          (options.sql != "-" && isatty(STDIN_FILENO) == 1));
    if (std::string refused = formRefusal(options, *plan, fromInput); !refused.empty())
        return Failure{kBadCommandLine, refused};
    return std::nullopt;
}

// The forms' settings of the command line; whether CSV is escaped is the output's of each run.
vextools::OutputStyle outputStyle(const vextools::QueryOptions& options) {
    vextools::OutputStyle style;
    style.format = vextools::formatOf(options.format);
    style.keepBlanks = options.keepBlanks;
    style.header = !options.noHeader;
    style.null = options.null;
    style.csvLineEnd = options.csvLineEnd == "lf" ? "\n" : "\r\n";
    return style;
}

// The status of a run whose output was written: the check of --fail-if on the rows it returned.
int checkedStatus(const vextools::QueryOptions& options, const vextools::QueryRunner& runner) {
    if (options.failIf == "rows" && runner.rowsReturned() > 0)
        return fail(kCheckFailed, "the SQL returned " + std::to_string(runner.rowsReturned()) +
                                      (runner.rowsReturned() == 1 ? " row" : " rows") + " (--fail-if rows)");
    if (options.failIf == "empty" && runner.rowsReturned() == 0)
        return fail(kCheckFailed, "the SQL returned no rows (--fail-if empty)");
    // The members left out are named on stderr already.
    if (runner.missedMembers() && !options.partialOk) return kMissedMembers;
    return kOk;
}

// --watch: a group file replaced since the last run (vexmkdb renames a new file over it), or whose
// schema changed in place, is opened anew and checked as at the start, so that each run reads the file
// on disk; the run fails with the opening's line when it cannot be.
std::optional<vextools::HubFailure> reopenGroup(const Plan& plan, vextools::HubSession& session,
                                                vextools::QueryRunner& runner,
                                                std::unique_ptr<vextools::GroupScraper>* scraper) {
    scraper->reset();  // its statements are the old connection's
    if (std::optional<vextools::HubFailure> failure = session.reopen()) return failure;
    runner.rebind(session.connection(), session.tables());
    if (vextools::registerToolFunctions(session.connection()) != SQLITE_OK)
        return vextools::HubFailure{kFailed, vexhost::terminalSafe(sqlite3_errmsg(session.connection()))};
    std::string error;
    if (plan.metrics && (*scraper = metricsScraper(session.connection(), &error)) == nullptr)
        return vextools::HubFailure{kFailed, error};
    return std::nullopt;
}

// Runs the plan on the session's group and writes its output: the status to exit with.
int runPlan(const vextools::QueryOptions& options, const Plan& plan, vextools::HubSession& session) {
    std::string error;
    vextools::ProgressLine progress(stderr, isatty(STDERR_FILENO) == 1);
    // The tables outlive the line: a request that ends after this run (its statement finalized with the
    // connection) tells nothing to it.
    struct ProgressUnhooked {
        vextools::HubSession& session;
        ~ProgressUnhooked() {
            session.tables().onMemberAsked = nullptr;
            session.tables().onPluginCall = nullptr;
        }
    } unhooked{session};
    vextools::QueryRunner runner(session.connection(), session.tables());
    // A bound past a year is none.
    constexpr double kLongestSeconds = 365.0 * 24 * 3600;
    if (options.timeout < kLongestSeconds)
        runner.setTimeout(std::chrono::milliseconds(std::llround(options.timeout * 1000.0)));
    vexvtab::GroupTables& tables = session.tables();
    tables.onMemberAsked = [&](const std::string& table, const std::string& node, int asked, int members) {
        progress.memberAsked(table, node, asked, members);
    };
    tables.onPluginCall = [&progress](bool begins) { progress.pluginCall(begins); };
    // The progress line goes before anything the request's end lets the tool print.
    tables.onRequestEnd = [&progress, report = tables.onRequestEnd](const vexvtab::RequestSummary& request) {
        progress.requestEnded(request.table);
        report(request);
    };
    std::unique_ptr<vextools::GroupScraper> scraper;
    if (plan.metrics && (scraper = metricsScraper(session.connection(), &error)) == nullptr)
        return fail(kFailed, error);
    // --output: a new version of FILE for each run, renamed over it once the run is written; --fail-if
    // (but with --watch): standard output held until the check's outcome is known.
    vextools::RunOutput output(options.output, !options.failIf.empty() && options.watch == 0);
    vextools::OutputStyle style = outputStyle(options);
    // --watch: the same statements again every so many seconds, each run its own requests.
    bool ok = true;
    std::optional<vextools::WatchStop> stop;
    if (options.watch > 0) stop.emplace();
    for (int run = 1; ok && (options.count == 0 || run <= std::max(options.count, 1)); ++run) {
        if (run > 1 && !stop->wait(options.watch)) break;
        if (run > 1 && session.changed()) {
            if (std::optional<vextools::HubFailure> failure = reopenGroup(plan, session, runner, &scraper))
                return fail(failure->status, failure->message);
        }
        if (!output.begin(&error)) return fail(kFailed, error);
        vextools::Output& out = output.out();
        style.escapeCsv = output.terminal();
        if (options.watch > 0 && options.output.empty() &&
            (style.format == vextools::Format::kTable || style.format == vextools::Format::kRows))
            out.write(std::string(run > 1 ? "\n" : "") + watchHeading(options.watch, run));
        ok = plan.metrics        ? writeMetrics(scraper.get(), out, output.terminal())
             : plan.defaultQuery ? runner.runDefaultQuery(plan.layouts, plan.filters, style, out)
                                 : runner.runSql(plan.sql, style, out);
        progress.requestEnded();
        // A failed run leaves FILE as it was, for its reader to keep the last good output; the metrics
        // replace it either way, as they say themselves what failed.
        if (!output.end(ok || plan.metrics, &error)) return fail(kFailed, error);
        if (options.watch == 0) break;
    }
    const bool checkFailed = (options.failIf == "rows" && runner.rowsReturned() > 0) ||
                             (options.failIf == "empty" && runner.rowsReturned() == 0);
    if (!output.release(!ok || checkFailed, &error)) return fail(kFailed, error);
    if (!ok) return runner.sawNoMembers() ? kNoMembers : kFailed;
    return checkedStatus(options, runner);
}

int run(const vextools::QueryOptions& options) {
    Plan plan;
    vextools::HubOptions hub = hubOptions(options);
    // --version and --tables need the plug-ins, not a group.
    hub.group = !options.version && !options.tables;
    hub.check = [&] { return planRun(options, &plan); };
    vextools::HubSession::Opened opened = vextools::HubSession::open(hub);
    if (opened.session == nullptr) return fail(opened.failure.status, opened.failure.message);
    vextools::HubSession& session = *opened.session;
    if (options.version) return printVersion(session.tables());
    if (options.tables) return writeAll(vextools::listTables());
    if (vextools::registerToolFunctions(session.connection()) != SQLITE_OK) {
        return fail(kFailed, vexhost::terminalSafe(sqlite3_errmsg(session.connection())));
    }
    if (options.describe) return writeAll(vextools::describeTables(session.connection(), options.describeTable));
    return runPlan(options, plan, session);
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

int main(int argc, char** argv) {
    return vextools::runToolBody("vexquery", kFailed, [&] { return runTool(argc, argv); });
}
