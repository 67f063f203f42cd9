// The README's join of each pool with its connections, over the plug-in tables and over materialized
// copies of them, side by side in one run: the time of each and the requests each made on the plug-ins,
// on generated groups of members x structures (group_data.h), as the query tool's connection runs them.
// Each runs as the host's connections plan (automatic indexes, without SQLite's Bloom filters and
// transitive constraints, planner_faults.h), and with automatic indexes off, as the host once ran them
// to keep clear of the Bloom filter's fault; the materialized join also with the Bloom filters on, as
// SQLite plans it by default.  Every statement's rows are compared with those of the first; a
// difference is printed.
//
// Usage: vex_join_bench [MEMBERSxSTRUCTURES ...]   (default: 3x6 32x80 64x160)
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/group_data.h"
#include "host/dataserver/data_server.h"
#include "host/dataserver/database_image.h"
#include "host/sqlservice/planner_faults.h"
#include "host/tools/hub/read_only_guard.h"
#include "host/vtab/group_vtab.h"
#include "host/vtab/quiet_trace.h"

namespace {

constexpr char kSelect[] =
    "SELECT rtrim(p.IDNAME) AS IDNAME, rtrim(p.STRUCTN) AS STRUCTN, p.RD_HIT_PCT, count(c.SYSID) AS CONNECTIONS, "
    "sum(c.CONSTAT <> 'ACTIVE') AS NOT_ACTIVE FROM p LEFT JOIN c USING (IDNAME, STRUCTN) "
    "GROUP BY p.IDNAME, p.STRUCTN ORDER BY 1, 2";

std::string overTables() {
    std::string sql = kSelect;
    sql.replace(sql.find("FROM p LEFT JOIN c"), 18, "FROM VEXGBPPL p LEFT JOIN VEXGBPCL c");
    return sql;
}

std::string overCopies() {
    return std::string("WITH p AS MATERIALIZED (SELECT * FROM VEXGBPPL), c AS MATERIALIZED (SELECT * FROM VEXGBPCL) ") +
           kSelect;
}

// The group's script: the node list once, then each table's member rows.
std::string groupScript(vexbench::GroupSize size) {
    std::string pool = vexbench::makeGroup(vexbench::TableKind::kPool, size).script;
    std::string conn = vexbench::makeGroup(vexbench::TableKind::kConn, size).script;
    std::string rows;
    std::size_t start = 0;
    while (start < conn.size()) {
        std::size_t end = conn.find('\n', start);
        std::string line = conn.substr(start, end - start + 1);
        if (line.starts_with("INSERT INTO VEX_LGBP_CONN")) rows += line;
        start = end + 1;
    }
    return pool.substr(0, pool.rfind("COMMIT;")) + rows + "COMMIT;\n";
}

struct Timed {
    double seconds = 0;
    std::size_t rows = 0;
    std::string text;  // every row, for the comparison
    std::string error;
};

Timed run(sqlite3* db, const std::string& sql) {
    Timed timed;
    auto start = std::chrono::steady_clock::now();
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        ++timed.rows;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const unsigned char* value = sqlite3_column_text(stmt, i);
            timed.text += value == nullptr ? "NULL" : reinterpret_cast<const char*>(value);
            timed.text += '|';
        }
        timed.text += '\n';
        rc = SQLITE_OK;
    }
    if (rc != SQLITE_DONE) timed.error = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    timed.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return timed;
}

int measure(vexbench::GroupSize size) {
    std::string error;
    std::string schema;
    {
        std::FILE* f = std::fopen(VEX_SOURCE_DIR "/data/group_schema.sql", "rb");
        if (f == nullptr) return std::fprintf(stderr, "cannot read the schema\n"), 1;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) schema.append(buffer, n);
        std::fclose(f);
    }
    vexhost::Status status;
    std::shared_ptr<vexhost::DataServer> server = vexhost::DataServer::open(
        {.schema = schema, .rows = groupScript(size), .statementDeadline = std::chrono::seconds(600)}, &status);
    if (server == nullptr) return std::fprintf(stderr, "%s\n", status.message().c_str()), 1;
    vexvtab::traceErrorsQuietly("vex_join_bench", nullptr);  // no unit banners among the figures
    auto tables = vexvtab::GroupTables::load(server, VEX_PLUGIN_DIR, &error);
    if (tables == nullptr) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    std::size_t requests = 0;
    tables->onRequestEnd = [&](const vexvtab::RequestSummary&) { ++requests; };

    sqlite3* raw = nullptr;
    sqlite3_open(":memory:", &raw);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, &sqlite3_close);
    if (!vexhost::copyDatabase(*server, raw, &error) || !vextools::guardToolConnection(raw, &error) ||
        vexvtab::registerGroupTables(raw, tables, &error) != SQLITE_OK) {
        return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    }
    struct Statement {
        const char* name;
        std::string sql;
        bool automaticIndex;
        bool bloomFilters;
    };
    const Statement statements[] = {
        {"plug-in tables", overTables(), true, false},
        {"plug-in tables, automatic indexes off", overTables(), false, false},
        {"materialized CTEs", overCopies(), true, false},
        {"materialized CTEs, automatic indexes off", overCopies(), false, false},
        {"materialized CTEs, Bloom filters on", overCopies(), true, true},
    };
    // SQLite's bit of its Bloom filters among the optimizations a connection may turn off.
    constexpr int kBloomFilters = 0x80000;
    std::vector<Timed> results;
    std::vector<std::size_t> requestCounts;
    for (const Statement& statement : statements) {
        sqlite3_set_authorizer(raw, nullptr, nullptr);
        sqlite3_exec(raw, statement.automaticIndex ? "PRAGMA automatic_index = ON" : "PRAGMA automatic_index = OFF",
                     nullptr, nullptr, nullptr);
        sqlite3_test_control(
            SQLITE_TESTCTRL_OPTIMIZATIONS, raw,
            statement.bloomFilters ? vexhost::kFaultyOptimizations & ~kBloomFilters : vexhost::kFaultyOptimizations);
        requests = 0;
        results.push_back(run(raw, statement.sql));
        requestCounts.push_back(requests);
        if (!results.back().error.empty())
            return std::fprintf(stderr, "%s: %s\n", statement.name, results.back().error.c_str()), 1;
    }
    const double materialized = results[2].seconds;
    for (std::size_t i = 0; i < results.size(); ++i) {
        std::printf("%3dx%-4d %-40s %9.3f s  %3zu requests  %5zu rows  %.2fx the materialized join%s\n", size.members,
                    size.structures, statements[i].name, results[i].seconds, requestCounts[i], results[i].rows,
                    results[i].seconds / materialized,
                    results[i].text == results[0].text ? "" : "  ROWS DIFFER from the plug-in tables'");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<vexbench::GroupSize> sizes;
    for (int i = 1; i < argc; ++i) {
        vexbench::GroupSize size{};
        if (std::sscanf(argv[i], "%dx%d", &size.members, &size.structures) != 2 || size.members <= 0 ||
            size.structures <= 0) {
            std::fprintf(stderr, "usage: vex_join_bench [MEMBERSxSTRUCTURES ...]\n");
            return 2;
        }
        sizes.push_back(size);
    }
    if (sizes.empty()) sizes = {{3, 6}, {32, 80}, {64, 160}};
    for (vexbench::GroupSize size : sizes) {
        if (measure(size) != 0) return 1;
    }
    return 0;
}
