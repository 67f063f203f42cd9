// vex_floor: the tools against the floor that SQLite sets, in one run.
//
// Usage: vex_floor [--rounds N] [--big-rows N] [--tool VEXQUERY] [--warm-only [conn|pool]]
//   (--tool: another build's vexquery for the cold runs, to compare builds in one run; --warm-only:
//   the warm lines alone, of both tables or of the one named, for a profiler)
//
// Cold, each a process of its own with its output to /dev/null, interleaved in N rounds (5 unless
// told), medians:
//   start       `vexquery --db G "SELECT 1"` against `sqlite3 G "SELECT 1"` (G: the 8x20 connection group)
//   cold T MxS  `vexquery --db G --format csv "SELECT * FROM T"` against the sqlite3 shell's `-csv`
//               GROUP BY of the same member rows (one row per key, the smallest TIMESTAMP), for the
//               connection and the pool table at members x structures 8x20 16x40 32x80 32x320
//   out1m       a pool group of one member and --big-rows structures (1,000,000 unless told): the tool
//               writing the table's rows as CSV and as JSON against the shell writing the same member
//               rows with -csv and -json
//   mem1m       the tool's maximum resident memory writing that CSV, over the group rows' bytes (rows x
//               the host's row size); the tiny query's memory beside it
// Warm, in this process, on the same database files, interleaved in N rounds, medians:
//   warm T MxS  the plug-in's whole pass through the SQLite host (host request, start, process until
//               62, terminate) against bare stepping of the statements that pass sent (the node list's
//               and each member's, as the host compiled them) on a connection of the same kind, every
//               column of every row delivered into one reused row buffer as the host delivers it
// Before timing, each pair is checked: the tool's and the shell's rows have the same keys and smallest
// TIMESTAMPs (same counts for out1m), the pass hands over one row per key and the bare stepping reads
// every member row.  A failed check or run is a line "check failed: ..." and exit status 1; a bad
// command line exits 2.  Every figure is measured in the run; each ratio is one line
// "ratio ... =R" for scripts.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/group_data.h"
#include "bench/group_file.h"
#include "frame/host_interface.h"
#include "host/dataserver/data_server.h"
#include "host/dataserver/data_server_faults.h"
#include "host/dataserver/host_request.h"
#include "host/dataserver/plugin_loader.h"
#include "host/rastrc/rastrc.h"
#include "host/sqlservice/group_database.h"
#include "host/vtab/table_layouts.h"

extern char** environ;

namespace {

using vexbench::GroupSize;
using vexbench::TableKind;

constexpr GroupSize kSizes[] = {{8, 20}, {16, 40}, {32, 80}, {32, 320}};
constexpr double kWarmSampleNs = 5e6;  // a warm sample repeats a short pass until it lasts about 5 ms

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double ratio(double a, double b) {
    return b > 0 ? a / b : 0;
}

std::string sizeName(GroupSize size) {
    return std::to_string(size.members) + "x" + std::to_string(size.structures);
}

const vexhost::TableLayout& layoutOf(TableKind table) {
    return table == TableKind::kPool ? vexhost::poolTableLayout() : vexhost::connectionTableLayout();
}

const char* tableName(TableKind table) {
    return table == TableKind::kPool ? "pool" : "conn";
}

std::vector<std::string> keyColumns(TableKind table) {
    if (table == TableKind::kPool) return {"DSGROUP", "STRUCTN"};
    return {"DSGROUPN", "STRUCTN", "SYSID"};
}

long long memberRowCount(TableKind table, GroupSize size) {
    long long rows = static_cast<long long>(size.members) * size.structures;
    return table == TableKind::kPool ? rows : rows * size.members;
}

long long keyCount(TableKind table, GroupSize size) {
    return table == TableKind::kPool ? size.structures : static_cast<long long>(size.members) * size.structures;
}

// The shell's merge of the member rows: a row per key with every column of the table, the smallest
// TIMESTAMP among them; the pool statement's STRUCTT condition as the plug-in sends it.
std::string shellGroupBy(TableKind table) {
    std::string select;
    for (const vexhost::RowColumn& column : layoutOf(table).columns) {
        if (!select.empty()) select += ", ";
        select += std::strcmp(column.name, "TIMESTAMP") == 0 ? "MIN(TIMESTAMP) AS TIMESTAMP" : column.name;
    }
    std::string keys;
    for (const std::string& key : keyColumns(table)) keys += (keys.empty() ? "" : ", ") + key;
    return "SELECT " + select + " FROM " + vexbench::memberTableName(table) +
           (table == TableKind::kPool ? " WHERE STRUCTT = 'CACHE'" : "") + " GROUP BY " + keys;
}

// The member rows as the shell writes them: the table's columns in the plug-in table's order.
std::string shellMemberRows(TableKind table) {
    std::string select;
    for (const vexhost::RowColumn& column : layoutOf(table).columns)
        select += (select.empty() ? "" : ", ") + std::string(column.name);
    return "SELECT " + select + " FROM " + vexbench::memberTableName(table);
}

// ---- Processes.

struct Run {
    double ms = 0;
    long maxRssKb = 0;
    int status = -1;  // the exit status; -1 when it did not exit
};

// Runs `argv` with its standard output to `out` and its standard error to `err`, and waits for it.
Run runProcess(const std::vector<std::string>& argv, const std::string& out, const std::string& err) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Run run;
    const auto began = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    int wstatus = 0;
    rusage usage{};
    while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
    }
    run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    posix_spawn_file_actions_destroy(&actions);
    run.maxRssKb = usage.ru_maxrss;
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return run;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- Checks of the outputs.

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = line.find(',', start);
        fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return fields;
        start = comma + 1;
    }
}

std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The key columns and TIMESTAMP of each record of a CSV with a header (no field of these groups holds a
// comma or a quote), blanks trimmed, sorted; empty with `*error` when a column is missing.
std::vector<std::string> keysAndTimes(const std::string& csv, TableKind table, std::string* error) {
    std::vector<std::string> lines = splitLines(csv);
    std::vector<std::string> out;
    if (lines.empty()) {
        *error = "no header";
        return out;
    }
    std::vector<std::string> header = splitFields(lines[0]);
    std::vector<std::size_t> picked;
    std::vector<std::string> wanted = keyColumns(table);
    wanted.emplace_back("TIMESTAMP");
    for (const std::string& name : wanted) {
        auto at = std::find(header.begin(), header.end(), name);
        if (at == header.end()) {
            *error = "no column " + name;
            return {};
        }
        picked.push_back(static_cast<std::size_t>(at - header.begin()));
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> fields = splitFields(lines[i]);
        std::string key;
        for (std::size_t index : picked)
            key += (key.empty() ? "" : "|") + (index < fields.size() ? trimmed(fields[index]) : "?");
        out.push_back(std::move(key));
    }
    std::sort(out.begin(), out.end());
    return out;
}

long long lineCount(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    long long lines = 0;
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        lines += std::count(buffer, buffer + in.gcount(), '\n');
        if (!in) break;
    }
    return lines;
}

// ---- Warm passes in this process.

// The plug-in's whole pass through the SQLite host; the rows it handed over, or -1 when a status was
// not that of a complete pass.
long long hostPass(const vexhost::Plugin& plugin, const vexhost::TableLayout& layout) {
    vexhost::HostRequest request(layout.table, {});
    if (plugin.start(request) != 0) return -1;
    int32_t status = 0;
    while ((status = plugin.process(request)) == 0) {
    }
    const int32_t terminated = plugin.terminate(request);
    if (status != 62 || terminated != 0) return -1;
    return static_cast<long long>(request.rowCount());
}

// The statements of one pass, compiled and prepared as the host compiles them, stepped bare: no
// handles, no deadline clock, no row handed on; each column delivered into one row buffer.
class BareStepping {
public:
    BareStepping(const std::string& path, const std::vector<std::string>& texts, std::string* error) {
        database_ = vexhost::GroupDatabase::openFile(path, error);
        if (database_ == nullptr) return;
        for (const std::string& text : texts) {
            vexhost::CompiledStatement compiled;
            if (database_->compile(text, &compiled, error) != 0) return;
            std::unique_ptr<vexhost::PreparedStatement> prepared = database_->prepare(compiled, error);
            if (prepared == nullptr) return;
            std::size_t width = 0;
            for (const vexhost::ResultColumn& column : compiled.columns)
                width += static_cast<std::size_t>(column.width);
            buffer_.resize(std::max(buffer_.size(), width + 64));
            columns_.push_back(compiled.columns);
            statements_.push_back(std::move(prepared));
        }
        error->clear();
    }

    bool ready() const { return database_ != nullptr && !statements_.empty(); }

    // One pass: the rows stepped, or -1 when a step failed.
    long long pass() {
        long long rows = 0;
        for (std::size_t s = 0; s < statements_.size(); ++s) {
            vexhost::PreparedStatement& statement = *statements_[s];
            if (!vexhost::GroupDatabase::rewind(statement)) return -1;
            sqlite3_stmt* stmt = statement.stmt.get();
            const std::vector<vexhost::ResultColumn>& columns = columns_[s];
            int rc = SQLITE_ROW;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                deliver(stmt, columns);
                ++rows;
            }
            if (rc != SQLITE_DONE) return -1;
        }
        return rows;
    }

private:
    // As the host delivers a row: CHAR(n) blank-padded to n bytes, INTEGER as 4 bytes.
    void deliver(sqlite3_stmt* stmt, const std::vector<vexhost::ResultColumn>& columns) {
        char* at = buffer_.data();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const int index = static_cast<int>(c);
            if (columns[c].kind == vexhost::ResultColumn::Kind::kInteger) {
                const auto value = static_cast<int32_t>(sqlite3_column_int(stmt, index));
                std::memcpy(at, &value, sizeof value);
                at += sizeof value;
                continue;
            }
            const unsigned char* text = sqlite3_column_text(stmt, index);
            const auto length = static_cast<std::size_t>(sqlite3_column_bytes(stmt, index));
            const auto width = static_cast<std::size_t>(columns[c].width);
            const std::size_t copied = std::min(length, width);
            if (text != nullptr) std::memcpy(at, text, copied);
            std::memset(at + copied, ' ', width - copied);
            at += width;
        }
        asm volatile("" : : "r"(buffer_.data()) : "memory");  // the delivery is not optimised away
    }

    std::unique_ptr<vexhost::GroupDatabase> database_;
    std::vector<std::unique_ptr<vexhost::PreparedStatement>> statements_;
    std::vector<std::vector<vexhost::ResultColumn>> columns_;
    std::vector<char> buffer_;
};

struct WarmFigures {
    double pluginUs = 0;
    double bareUs = 0;
};

int repeatsFor(double ns) {
    return static_cast<int>(std::clamp(std::ceil(kWarmSampleNs / std::max(ns, 1.0)), 1.0, 10000.0));
}

// ---- The run.

struct Settings {
    int rounds = 5;
    int bigRows = 1000000;
    std::string tool = VEXQUERY;
    std::string shell = "/usr/bin/sqlite3";
    std::string pluginDir = VEX_PLUGIN_DIR;
    bool warmOnly = false;
    std::vector<TableKind> warmTables = {TableKind::kConn, TableKind::kPool};
};

class FloorRun {
public:
    FloorRun(Settings settings, std::string dir) : s_(std::move(settings)), dir_(std::move(dir)) {}

    int main() {
        const auto began = std::chrono::steady_clock::now();
        const std::string schema = readText(VEX_SOURCE_DIR "/data/group_schema.sql");
        if (schema.empty()) return failed("cannot read the group schema");
        std::string error;
        for (TableKind table : {TableKind::kConn, TableKind::kPool}) {
            for (GroupSize size : kSizes) {
                if (!vexbench::writeGroupFile(table, size, schema, groupPath(table, size), &error))
                    return failed(error);
            }
        }
        big_ = dir_ + "/pool_1x" + std::to_string(s_.bigRows) + ".db";
        if (!s_.warmOnly && !vexbench::writeGroupFile(TableKind::kPool, GroupSize{1, s_.bigRows}, schema, big_, &error))
            return failed(error);
        const double builtS = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::printf(
            "groups written in %.1f s; medians of %d rounds; cold runs are processes with their output to "
            "/dev/null\n",
            builtS, s_.rounds);
        std::fflush(stdout);
        if (!s_.warmOnly && !checkCold()) return 1;
        if (!s_.warmOnly && !cold()) return 1;
        if (!warm()) return 1;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::printf("measured in %.1f s\n", seconds);
        return 0;
    }

private:
    std::string groupPath(TableKind table, GroupSize size) const {
        return dir_ + "/" + tableName(table) + "_" + sizeName(size) + ".db";
    }
    std::string errPath() const { return dir_ + "/stderr.txt"; }

    int failed(const std::string& why) const {
        std::printf("check failed: %s\n", why.c_str());
        return 1;
    }

    std::vector<std::string> toolQuery(const std::string& db, const char* format, const std::string& sql) const {
        return {s_.tool, "--db", db, "--format", format, sql};
    }
    std::vector<std::string> shellQuery(const std::string& db, const char* mode, const std::string& sql) const {
        return {s_.shell, mode, "-header", db, sql};
    }

    // Runs and times a command; false (with its line) when it did not exit 0.
    bool timed(const std::vector<std::string>& argv, const std::string& out, Run* run) const {
        *run = runProcess(argv, out, errPath());
        if (run->status == 0) return true;
        std::string line = "exit status " + std::to_string(run->status) + " of";
        for (const std::string& arg : argv) line += " " + arg.substr(0, 80);
        (void)failed(line + ": " + trimmed(readText(errPath()).substr(0, 400)));
        return false;
    }

    // The tool and the shell give the same keys and smallest TIMESTAMPs at every size, and write as many
    // records of the big group.
    bool checkCold() {
        const std::string out = dir_ + "/out.csv";
        Run run;
        for (TableKind table : {TableKind::kConn, TableKind::kPool}) {
            for (GroupSize size : kSizes) {
                const std::string db = groupPath(table, size);
                std::string error;
                if (!timed(toolQuery(db, "csv", std::string("SELECT * FROM ") + layoutOf(table).table), out, &run))
                    return false;
                std::vector<std::string> tool = keysAndTimes(readText(out), table, &error);
                if (!timed(shellQuery(db, "-csv", shellGroupBy(table)), out, &run)) return false;
                std::vector<std::string> shell = keysAndTimes(readText(out), table, &error);
                if (!error.empty() || tool != shell || static_cast<long long>(tool.size()) != keyCount(table, size)) {
                    return failed(std::string(tableName(table)) + " " + sizeName(size) + ": the tool's " +
                                  std::to_string(tool.size()) + " rows and the shell's " +
                                  std::to_string(shell.size()) + " differ in their keys or smallest TIMESTAMPs " +
                                  error) == 0;
                }
            }
        }
        if (!timed(toolQuery(big_, "csv", "SELECT * FROM VEXGBPPL"), out, &run)) return false;
        const long long toolLines = lineCount(out);
        if (!timed(shellQuery(big_, "-csv", shellMemberRows(TableKind::kPool)), out, &run)) return false;
        const long long shellLines = lineCount(out);
        std::filesystem::remove(out);
        if (toolLines != s_.bigRows + 1 || shellLines != toolLines) {
            return failed("the big group: the tool wrote " + std::to_string(toolLines) + " lines, the shell " +
                          std::to_string(shellLines) + ", for " + std::to_string(s_.bigRows) + " rows") == 0;
        }
        return true;
    }

    // One cold figure: a named pair of commands timed in every round.
    struct Pair {
        std::string name;  // as its ratio line names it
        std::vector<std::string> tool, shell;
        std::vector<double> toolMs, shellMs;
        std::vector<double> toolRssKb;
    };

    bool cold() {
        const std::string devNull = "/dev/null";
        const std::string small = groupPath(TableKind::kConn, kSizes[0]);
        std::vector<Pair> pairs;
        pairs.push_back({"start", {s_.tool, "--db", small, "SELECT 1"}, {s_.shell, small, "SELECT 1"}, {}, {}, {}});
        for (TableKind table : {TableKind::kConn, TableKind::kPool}) {
            for (GroupSize size : kSizes) {
                const std::string db = groupPath(table, size);
                pairs.push_back({std::string("cold ") + tableName(table) + " " + sizeName(size),
                                 toolQuery(db, "csv", std::string("SELECT * FROM ") + layoutOf(table).table),
                                 shellQuery(db, "-csv", shellGroupBy(table)),
                                 {},
                                 {},
                                 {}});
            }
        }
        pairs.push_back({"out1m csv",
                         toolQuery(big_, "csv", "SELECT * FROM VEXGBPPL"),
                         shellQuery(big_, "-csv", shellMemberRows(TableKind::kPool)),
                         {},
                         {},
                         {}});
        pairs.push_back({"out1m json",
                         toolQuery(big_, "json", "SELECT * FROM VEXGBPPL"),
                         shellQuery(big_, "-json", shellMemberRows(TableKind::kPool)),
                         {},
                         {},
                         {}});
        Run run;
        for (int round = 0; round < s_.rounds; ++round) {
            for (Pair& pair : pairs) {
                // Each round starts with the other side, so that neither always runs on a warmer cache.
                for (int side = 0; side < 2; ++side) {
                    const bool toolSide = (side + round) % 2 == 0;
                    if (!timed(toolSide ? pair.tool : pair.shell, devNull, &run)) return false;
                    (toolSide ? pair.toolMs : pair.shellMs).push_back(run.ms);
                    if (toolSide) pair.toolRssKb.push_back(static_cast<double>(run.maxRssKb));
                }
            }
        }
        for (const Pair& pair : pairs) {
            if (pair.name.starts_with("out1m")) continue;
            std::printf("%-16s tool %9.2f ms   shell %9.2f ms\n", pair.name.c_str(), median(pair.toolMs),
                        median(pair.shellMs));
            std::printf("ratio %s tool/shell=%.2f\n", pair.name.c_str(),
                        ratio(median(pair.toolMs), median(pair.shellMs)));
        }
        const Pair& csv = pairs[pairs.size() - 2];
        const Pair& json = pairs.back();
        std::printf("out1m (%d rows)  csv: tool %.0f ms, shell %.0f ms   json: tool %.0f ms, shell %.0f ms\n",
                    s_.bigRows, median(csv.toolMs), median(csv.shellMs), median(json.toolMs), median(json.shellMs));
        std::printf("ratio out1m csv tool/shell=%.2f json tool/shell=%.2f\n",
                    ratio(median(csv.toolMs), median(csv.shellMs)), ratio(median(json.toolMs), median(json.shellMs)));
        const double rowsMb = static_cast<double>(s_.bigRows) * layoutOf(TableKind::kPool).rowSize / 1e6;
        const double rssMb = median(csv.toolRssKb) * 1024 / 1e6;
        const double baseMb = median(pairs[0].toolRssKb) * 1024 / 1e6;
        std::printf(
            "mem1m: the tool writing the CSV %.1f MB maximum resident, the group rows %.1f MB (%d x %d bytes), "
            "the tiny query %.1f MB; JSON %.1f MB; (resident - tiny) / rows = %.2f\n",
            rssMb, rowsMb, s_.bigRows, layoutOf(TableKind::kPool).rowSize, baseMb, median(json.toolRssKb) * 1024 / 1e6,
            ratio(rssMb - baseMb, rowsMb));
        std::printf("ratio mem1m rss/rows=%.2f\n", ratio(rssMb, rowsMb));
        std::fflush(stdout);
        return true;
    }

    bool warm() {
        std::map<TableKind, std::unique_ptr<vexhost::Plugin>> plugins;
        for (TableKind table : {TableKind::kConn, TableKind::kPool}) {
            std::string error;
            const vexhost::TableLayout& layout = layoutOf(table);
            plugins[table] = vexhost::Plugin::load(s_.pluginDir + "/" + layout.library, layout.table, &error);
            if (plugins[table] == nullptr) return failed(error) == 0;
        }
        for (TableKind table : s_.warmTables) {
            for (GroupSize size : kSizes) {
                WarmFigures figures;
                if (!warmSize(*plugins[table], table, size, &figures)) return false;
                const std::string name = std::string(tableName(table)) + " " + sizeName(size);
                std::printf("warm %-11s plug-in pass %9.1f us   bare stepping %9.1f us\n", name.c_str(),
                            figures.pluginUs, figures.bareUs);
                std::printf("ratio warm %s plugin/bare=%.2f\n", name.c_str(), ratio(figures.pluginUs, figures.bareUs));
                std::fflush(stdout);
            }
        }
        return true;
    }

    bool warmSize(const vexhost::Plugin& plugin, TableKind table, GroupSize size, WarmFigures* out) {
        const std::string db = groupPath(table, size);
        const vexhost::TableLayout& layout = layoutOf(table);
        const std::string name = std::string(tableName(table)) + " " + sizeName(size);
        std::string error;
        vexhost::Status status;
        // The statements of a pass, from a server that logs them; the timed server logs nothing.
        std::vector<std::string> texts;
        {
            std::unique_ptr<vexhost::DataServer> logging = vexhost::DataServer::open({.file = db}, &status);
            if (logging == nullptr) return failed(status.message()) == 0;
            vexhost::logOf(*logging).keep();
            logging->activate();
            if (hostPass(plugin, layout) != keyCount(table, size)) return failed(name + ": the logged pass") == 0;
            texts = vexhost::logOf(*logging).statements();
        }
        std::unique_ptr<vexhost::DataServer> server = vexhost::DataServer::open({.file = db}, &status);
        if (server == nullptr) return failed(status.message()) == 0;
        server->activate();
        BareStepping bare(db, texts, &error);
        if (!bare.ready()) return failed(name + ": bare stepping: " + error) == 0;
        const long long bareRows = memberRowCount(table, size) + size.members;  // the node list's rows too
        if (static_cast<long long>(texts.size()) != size.members + 1 || bare.pass() != bareRows)
            return failed(name + ": bare stepping did not read every member row") == 0;
        auto timePass = [](auto pass, long long expected, int repeats, std::vector<double>* us) {
            const auto began = std::chrono::steady_clock::now();
            for (int i = 0; i < repeats; ++i) {
                if (pass() != expected) return false;
            }
            us->push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count() /
                          repeats);
            return true;
        };
        auto plugged = [&] { return hostPass(plugin, layout); };
        auto stepped = [&] { return bare.pass(); };
        std::vector<double> pluginUs, bareUs;
        // A first pass of each sets the repeats per sample.
        if (!timePass(plugged, keyCount(table, size), 1, &pluginUs) || !timePass(stepped, bareRows, 1, &bareUs))
            return failed(name + ": a warm pass failed") == 0;
        const int pluginRepeats = repeatsFor(pluginUs.back() * 1e3);
        const int bareRepeats = repeatsFor(bareUs.back() * 1e3);
        pluginUs.clear();
        bareUs.clear();
        for (int round = 0; round < s_.rounds; ++round) {
            for (int side = 0; side < 2; ++side) {
                const bool ok = (side + round) % 2 == 0
                                    ? timePass(plugged, keyCount(table, size), pluginRepeats, &pluginUs)
                                    : timePass(stepped, bareRows, bareRepeats, &bareUs);
                if (!ok) return failed(name + ": a warm pass failed") == 0;
            }
        }
        out->pluginUs = median(pluginUs);
        out->bareUs = median(bareUs);
        return true;
    }

    Settings s_;
    std::string dir_;
    std::string big_;
};

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const bool value = i + 1 < argc && std::atoi(argv[i + 1]) > 0;
        if (std::strcmp(argv[i], "--rounds") == 0 && value) {
            settings.rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--big-rows") == 0 && value) {
            settings.bigRows = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--tool") == 0 && i + 1 < argc) {
            settings.tool = argv[++i];
        } else if (std::strcmp(argv[i], "--warm-only") == 0) {
            settings.warmOnly = true;
            if (i + 1 < argc && (std::strcmp(argv[i + 1], "conn") == 0 || std::strcmp(argv[i + 1], "pool") == 0))
                settings.warmTables = {std::strcmp(argv[++i], "pool") == 0 ? TableKind::kPool : TableKind::kConn};
        } else {
            std::fprintf(stderr,
                         "usage: vex_floor [--rounds N] [--big-rows N] [--tool VEXQUERY] [--warm-only [conn|pool]]\n");
            return 2;
        }
    }
    for (const std::string& program : {settings.shell, settings.tool}) {
        if (access(program.c_str(), X_OK) != 0) {
            std::printf("check failed: cannot run %s\n", program.c_str());
            return 1;
        }
    }
    rastrc_configure("*=NONE");
    rastrc_set_output_enabled(0);
    std::string dir = (std::filesystem::temp_directory_path() / "vex_floor.XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        std::printf("check failed: cannot make a folder in %s\n", std::filesystem::temp_directory_path().c_str());
        return 1;
    }
    int status = FloorRun(settings, dir).main();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return status;
}
