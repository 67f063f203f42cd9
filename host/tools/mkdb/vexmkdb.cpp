// vexmkdb: builds a group database file from the rows of its members, on this build's group schema.
//
// Usage: vexmkdb OUTPUT.db [ROWS.sql...] [--rows TABLE=FILE.csv|FILE.jsonl...] [--format csv|jsonl] [--check]
//                [--strict]
//        vexmkdb --check GROUP.db [--strict]
//
// The schema is the tool's own (group_schema.h); the inputs give only rows: scripts of INSERTs, loaded
// as the query tool loads one (group_build.h), and CSV or JSON-lines files of one table each.  Every
// value is checked against its field (row_checks.h), and the whole build fails at the first one that
// does not fit, naming the file, the line, the column and the value.  After a build, a line tells how
// many member rows the plug-ins will not read (row_report.h); --check lists them, and --strict fails
// the build when there are any.  The output is written as output_file.h says: whole or not at all.
//
// Exit statuses, as the query tool's: 0 done, 1 a failure (a refused value or statement, an input that
// cannot be read, out of memory, --strict with rows left unread), 2 a bad command line, 3 a database
// given to --check that cannot be opened or is refused when opened.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/common/plugin_facts.h"
#include "host/common/short_options.h"
#include "host/common/terminal_text.h"
#include "host/sqlservice/connection_guard.h"
#include "host/sqlservice/group_database.h"
#include "host/sqlservice/group_schema.h"
#include "host/sqlservice/sql_dialect.h"
#include "host/tools/hub/file_text.h"
#include "host/tools/hub/output_file.h"
#include "host/tools/mkdb/group_build.h"
#include "host/tools/mkdb/load_progress.h"
#include "host/tools/mkdb/row_report.h"

namespace {

constexpr int kFailed = 1;
constexpr int kBadCommandLine = 2;
constexpr int kCannotOpen = 3;

// One line on standard error, made safe for a terminal.  A line that cannot be written has nowhere
// else to go: the exit status still tells the failure.
int fail(int status, const std::string& line) {
    (void)std::fprintf(stderr, "vexmkdb: %s\n", vexhost::terminalSafe(line).c_str());
    return status;
}

struct Options {
    std::string output;
    std::vector<std::string> scripts;
    std::vector<std::string> rows;
    bool check = false;
    bool strict = false;
    bool version = false;
    std::string format;  // of the --rows files whose names do not say it
};

// Whether a file holds nothing but blanks (after a byte order mark): most likely not the file meant.
bool holdsNothing(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// One input: a script, or the rows of one table.
struct Input {
    std::string path;
    std::string table;  // empty for a script
    vextools::RowFormat format = vextools::RowFormat::kCsv;
};

// The inputs of the command line, or a bad-command-line line.
bool readInputs(const Options& options, std::vector<Input>* inputs, std::string* error) {
    for (const std::string& script : options.scripts) inputs->push_back(Input{script, "", {}});
    for (const std::string& rows : options.rows) {
        std::size_t equals = rows.find('=');
        if (equals == std::string::npos || equals == 0 || equals + 1 == rows.size()) {
            *error = "--rows " + rows + " is not TABLE=FILE";
            return false;
        }
        Input input{rows.substr(equals + 1), vexhost::asciiUpper(rows.substr(0, equals)), {}};
        bool known = false;
        for (std::string_view table : vexhost::kGroupTables) known = known || table == input.table;
        if (!known) {
            *error = "--rows: " + rows.substr(0, equals) +
                     " is not a group table (MEMBER_NODE, W9SRV_INODESTS, VEX_LGB_POOL or VEX_LGBP_CONN)";
            return false;
        }
        std::optional<vextools::RowFormat> format = vextools::rowFormatOf(input.path);
        if (!format && !options.format.empty()) {
            format = options.format == "csv" ? vextools::RowFormat::kCsv : vextools::RowFormat::kJsonLines;
        }
        if (!format) {
            *error = "--rows: " + input.path + " is neither .csv nor .jsonl (give --format csv or --format jsonl)";
            return false;
        }
        input.format = *format;
        inputs->push_back(std::move(input));
    }
    return true;
}

int checkFile(const Options& options) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(options.output.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    vexhost::OwnedConnection db(raw);
    std::string error;
    if (rc != SQLITE_OK) {
        return fail(kCannotOpen, "cannot open " + options.output + ": " +
                                     (db != nullptr ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc)));
    }
    if (!vexhost::hardenConnection(db.get(), &error) ||
        !vexhost::checkGroupFile(db.get(), vexhost::pluginTableNames(), &error)) {
        return fail(kCannotOpen, options.output + ": " + error);
    }
    vextools::RowReport report;
    if (!vextools::makeRowReport(db.get(), &report, &error)) return fail(kCannotOpen, options.output + ": " + error);
    vextools::printRowReport(stdout, report, true);
    return options.strict && !report.clean() ? kFailed : 0;
}

// The database is built in a file of its own, in SQLite's page cache rather than whole in memory:
// beside the output when that is a file (or is to be one), on its file system; else, or when nothing
// can be made there, in the temporary directory.
std::unique_ptr<vextools::GroupBuild> newBuild(const std::string& output, std::string* error) {
    struct stat status {};
    std::string dir = std::filesystem::path(output).parent_path().string();
    if (dir.empty()) dir = ".";
    const bool file = stat(output.c_str(), &status) != 0 || S_ISREG(status.st_mode);
    if (file) {
        auto build = vextools::GroupBuild::create(vexhost::StatementClock::kDefaultDeadline, error, dir);
        if (build != nullptr) return build;
    }
    std::error_code ignored;
    return vextools::GroupBuild::create(vexhost::StatementClock::kDefaultDeadline, error,
                                        std::filesystem::temp_directory_path(ignored).string());
}

// Whether the file holds nothing but blanks (after a byte order mark), read only as far as its first
// other byte; the file is read from its start again after.
bool fileHoldsNothing(std::FILE* file) {
    std::string start;
    int c = 0;
    while ((c = std::fgetc(file)) != EOF) {
        start += static_cast<char>(c);
        if (start.size() > 3 && !holdsNothing(start)) break;
    }
    const bool nothing = holdsNothing(start);
    std::rewind(file);
    return nothing;
}

// A regular file of rows is loaded a line at a time, never held whole; true when `input` is one and was
// loaded, false and `*error` when it is one and was not, nullopt when it is no regular file (a pipe, a
// directory), which the caller reads whole as before.
std::optional<bool> loadRowsFile(vextools::GroupBuild& build, const Input& input, vextools::LoadProgress& progress,
                                 std::string* error) {
    struct stat status {};
    if (stat(input.path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(input.path.c_str(), "rbe"), &std::fclose);
    if (file == nullptr) {
        *error = "cannot read " + input.path + ": " + std::strerror(errno);
        return false;
    }
    if (fileHoldsNothing(file.get())) {
        (void)std::fprintf(stderr, "vexmkdb: warning: %s is empty: no rows\n",
                           vexhost::terminalSafe(input.path).c_str());
    }
    progress.begin(input.path, static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)));
    auto onProgress = [&](std::size_t done) { progress.at(done); };
    const bool loaded = build.loadRowsFile(input.path, input.table, file.get(), input.format, error, onProgress);
    progress.end();
    return loaded;
}

int build(const Options& options, const std::vector<Input>& inputs) {
    std::string error;
    std::unique_ptr<vextools::GroupBuild> build = newBuild(options.output, &error);
    if (build == nullptr) return fail(kFailed, error);
    vextools::LoadProgress progress(stderr, isatty(STDERR_FILENO) == 1);
    for (const Input& input : inputs) {
        if (!input.table.empty()) {
            std::optional<bool> streamed = loadRowsFile(*build, input, progress, &error);
            if (streamed && !*streamed) return fail(kFailed, error);
            if (streamed) continue;
        }
        std::optional<std::string> text = vextools::readFile(input.path);
        if (!text) return fail(kFailed, "cannot read " + input.path + ": " + std::strerror(errno));
        // The schema as a script, as older build lines give it, is the tool's own: nothing to load.
        if (input.table.empty() && *text == vexhost::groupSchemaText()) continue;
        if (holdsNothing(*text)) {
            (void)std::fprintf(stderr, "vexmkdb: warning: %s is empty: no rows\n",
                               vexhost::terminalSafe(input.path).c_str());
        }
        progress.begin(input.path, text->size());
        auto onProgress = [&](std::size_t done) { progress.at(done); };
        bool loaded = input.table.empty()
                          ? build->loadScript(input.path, *text, &error, onProgress)
                          : build->loadRows(input.path, input.table, *text, input.format, &error, onProgress);
        progress.end();
        if (!loaded) return fail(kFailed, error);
    }
    sqlite3* db = build->finish();
    vextools::RowReport report;
    if (!vextools::makeRowReport(db, &report, &error, options.check)) return fail(kFailed, error);
    vextools::printRowReport(stdout, report, options.check,
                             [&build](const std::string& table, int64_t rowid) { return build->origin(table, rowid); });
    if (options.strict && !report.clean()) {
        return fail(kFailed, options.output + " not written: the plug-ins would not read every row (--strict)");
    }
    if (!vextools::writeDatabaseFile(db, options.output, &error)) return fail(kFailed, error);
    return 0;
}

int runTool(int argc, char** argv) {
    Options options;
    CLI::App app{
        "Builds a group database file for vexquery and the data server from the rows of its members: scripts "
        "of INSERTs, and CSV or JSON-lines files of one table each.  The schema is the tool's own; every value is "
        "checked against its field, and the file is written only when every row was loaded.",
        "vexmkdb"};
    app.footer(
        "Example:\n"
        "  vexmkdb my_group.db nodes.sql --rows VEX_LGB_POOL=pools.csv --rows VEX_LGBP_CONN=conns.jsonl\n"
        "  vexmkdb --check my_group.db        # the member rows the plug-ins will not read, and why\n"
        "\n"
        "Exit status: 0 done, 1 a failure, 2 a bad command line, 3 a database that cannot be opened or is refused.");
    app.add_option("OUTPUT", options.output, "the database file to write (with --check and no rows: to check)")
        ->required()
        ->type_name("FILE.db");
    app.add_option("SCRIPTS", options.scripts, "scripts of INSERTs into the group tables")->type_name("ROWS.sql");
    app.add_option("--rows", options.rows,
                   "the rows of one table from a CSV file or a file of JSON lines; may be repeated")
        ->type_name("TABLE=FILE")
        ->allow_extra_args(false);
    app.add_flag("--check", options.check, "list each member row the plug-ins will not read, and why");
    app.add_flag("--strict", options.strict, "fail (exit 1, nothing written) when there is any such row");
    app.add_option("--format", options.format,
                   "the form of each --rows file whose name does not end in .csv, .jsonl or .ndjson")
        ->type_name("csv|jsonl")
        ->check(CLI::IsMember({"csv", "jsonl"}));
    app.add_flag("--version", options.version, "the tool's version");
    if (std::string refused = vexhost::refusedShortOption(argc, argv); !refused.empty())
        return fail(kBadCommandLine, refused + " (see vexmkdb --help)");
    // --version stands alone: OUTPUT is not needed with it.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            (void)std::printf("vexmkdb %s (SQLite %s)\n", VEX_VERSION, sqlite3_libversion());
            return 0;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        return fail(kBadCommandLine, std::string(error.what()) + " (see vexmkdb --help)");
    }
    std::vector<Input> inputs;
    std::string error;
    if (!readInputs(options, &inputs, &error)) return fail(kBadCommandLine, error);
    if (options.check && inputs.empty()) return checkFile(options);
    return build(options, inputs);
}

}  // namespace

// Whatever the tool throws ends it with its line and the failure status rather than an abort; the
// new file beside the output has gone with the stack.
int main(int argc, char** argv) {
    try {
        return runTool(argc, argv);
    } catch (const std::bad_alloc&) {
        return fail(kFailed, "out of memory");
    } catch (const std::exception& error) {
        return fail(kFailed, error.what());
    }
}
