// vex_load_compare: a 32x80 group loaded as vexmkdb loads it, from SQL INSERTs, from CSV and from JSON
// lines, with the value checks.  The CSV and JSON lines are made from the database the SQL gave, and
// each load must give the same rows again.  Prints the best of a few rounds of each form, for the pool
// table's group (2,560 member rows) and the connection table's (81,920).
//
// Usage: vex_load_compare [--rounds N]
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/group_data.h"
#include "host/sqlservice/group_schema.h"
#include "host/tools/mkdb/group_build.h"

namespace {

using Clock = std::chrono::steady_clock;

// The rows of `table` in `db` as CSV (a header, then every value quoted or bare) and as JSON lines.
void exportTable(sqlite3* db, const std::string& table, std::string* csv, std::string* jsonLines) {
    sqlite3_stmt* stmt = nullptr;
    // Rowid order keeps the lines in the order the rows were inserted, so loading them again can
    // give the same sequence that dump() compares.
    std::string sql = "SELECT * FROM " + table + " ORDER BY rowid";
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    const int columns = sqlite3_column_count(stmt);
    for (int i = 0; i < columns; ++i) *csv += std::string(i ? "," : "") + sqlite3_column_name(stmt, i);
    *csv += "\n";
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        nlohmann::json object = nlohmann::json::object();
        for (int i = 0; i < columns; ++i) {
            if (i) *csv += ",";
            // A NULL adds nothing between the commas, while text is always quoted below, so an
            // empty text ("") and a NULL look different in the CSV.
            if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
                object[sqlite3_column_name(stmt, i)] = nullptr;  // and an empty field in CSV
            } else if (sqlite3_column_type(stmt, i) == SQLITE_INTEGER) {
                *csv += std::to_string(sqlite3_column_int64(stmt, i));
                object[sqlite3_column_name(stmt, i)] = sqlite3_column_int64(stmt, i);
            } else {
                std::string text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                *csv += "\"";
                // A quote inside the text is doubled, as CSV asks: a"b is written as "a""b".
                for (char c : text) *csv += c == '"' ? std::string("\"\"") : std::string(1, c);
                *csv += "\"";
                object[sqlite3_column_name(stmt, i)] = text;
            }
        }
        *csv += "\n";
        *jsonLines += object.dump() + "\n";
    }
    sqlite3_finalize(stmt);
}

// Flattens all group tables into one string, so that two databases can be compared with a single
// string comparison. It reads by rowid, so the same rows loaded in another order count as a
// difference.
std::string dump(sqlite3* db) {
    std::string out;
    for (std::string_view table : vexhost::kGroupTables) {
        sqlite3_stmt* stmt = nullptr;
        std::string sql = "SELECT * FROM " + std::string(table) + " ORDER BY rowid";
        sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const unsigned char* text = sqlite3_column_text(stmt, i);
                out += std::to_string(sqlite3_column_type(stmt, i)) + (text ? reinterpret_cast<const char*>(text) : "");
                // The separator keeps neighbouring values apart: without it, "ab" then "c" would
                // read the same as "a" then "bc".
                out += '\x1f';
            }
            out += '\n';
        }
        sqlite3_finalize(stmt);
    }
    return out;
}

// Being noreturn, it lets callers go on without a check after it: newBuild, for one, never returns
// null.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "vex_load_compare: %s\n", what.c_str());
    std::exit(1);
}

std::unique_ptr<vextools::GroupBuild> newBuild() {
    std::string error;
    auto build = vextools::GroupBuild::create(std::chrono::seconds(60), &error);
    if (build == nullptr) fail(error);
    return build;
}

struct RowFiles {
    std::vector<std::pair<std::string, std::string>> csv;    // table, text
    std::vector<std::pair<std::string, std::string>> jsonl;  // table, text
};

// The values 0, 1 and 2 are used by compare() as indexes into `best`, so the order here must match
// the order of its printout.
enum class Form { kSql, kCsv, kJsonLines };

// One load of the group in `form`: its seconds and the rows it gave.
double load(Form form, const std::string& script, const RowFiles& files, std::string* rows) {
    // The build is created before the clock starts, so its cost is not part of the time.
    auto build = newBuild();
    std::string error;
    const auto started = Clock::now();
    bool loaded = true;
    if (form == Form::kSql) {
        loaded = build->loadScript("group.sql", script, &error);
    } else {
        const auto& texts = form == Form::kCsv ? files.csv : files.jsonl;
        for (const auto& [table, text] : texts) {
            // After the first failure the remaining tables are skipped, which keeps `error` at the
            // message of the table that failed.
            loaded = loaded &&
                     build->loadRows(table, table, text,
                                     form == Form::kCsv ? vextools::RowFormat::kCsv : vextools::RowFormat::kJsonLines,
                                     &error);
        }
    }
    // The clock stops before finish() and dump(), so only the loading itself is measured, not
    // reading the rows back.
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (!loaded) fail(error);
    *rows = dump(build->finish());
    return seconds;
}

void compare(vexbench::TableKind kind, const char* name, int rounds) {
    const vexbench::GroupData group = vexbench::makeGroup(kind, {32, 80});
    std::string expected;
    // The first SQL load sets the rows that every later load must reproduce. Its time is dropped,
    // so it does not enter the best of the rounds.
    load(Form::kSql, group.script, {}, &expected);
    RowFiles files;
    {
        // load() returns only the dumped text, so the script is loaded once more to have a
        // database to export from. `build` stays in scope for as long as `db` is read.
        auto build = newBuild();
        std::string error;
        if (!build->loadScript("group.sql", group.script, &error)) fail(error);
        sqlite3* db = build->finish();
        // The files are stored in the order of kGroupTables, and load() feeds them back in that
        // same order.
        for (std::string_view table : vexhost::kGroupTables) {
            std::string csv;
            std::string jsonl;
            exportTable(db, std::string(table), &csv, &jsonl);
            files.csv.emplace_back(table, csv);
            files.jsonl.emplace_back(table, jsonl);
        }
    }
    // A starting value above any real time in seconds, so the first round always replaces it.
    double best[3] = {1e9, 1e9, 1e9};
    for (int round = 0; round < rounds; ++round) {
        // The three forms take turns within each round, so a slow spell of the machine is less
        // likely to fall on one form alone.
        for (Form form : {Form::kSql, Form::kCsv, Form::kJsonLines}) {
            std::string rows;
            double seconds = load(form, group.script, files, &rows);
            // Checked on every round: a fast load that gives different rows ends the run instead
            // of being reported.
            if (rows != expected) fail(std::string(name) + ": a load gave other rows than the SQL");
            double& slot = best[static_cast<int>(form)];
            if (seconds < slot) slot = seconds;
        }
    }
    // Seconds become milliseconds with 1e3. The ratio is SQL's time over the form's, so SQL at 100
    // ms and CSV at 50 ms print 2.00x, and a value above 1 means faster than SQL.
    std::printf("%-30s %6d member rows   SQL %8.1f ms   CSV %8.1f ms (%.2fx)   JSON lines %8.1f ms (%.2fx)\n", name,
                group.memberRowCount, best[0] * 1e3, best[1] * 1e3, best[0] / best[1], best[2] * 1e3,
                best[0] / best[2]);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    // atoi gives 0 for text that is not a number, and the check below then turns it down together
    // with zero and negative counts.
    if (argc == 3 && std::strcmp(argv[1], "--rounds") == 0) rounds = std::atoi(argv[2]);
    if (rounds < 1) fail("usage: vex_load_compare [--rounds N]");
    std::printf("Loading a 32x80 group as vexmkdb does, best of %d rounds (x: SQL's time over the form's)\n", rounds);
    compare(vexbench::TableKind::kPool, "pool table's group 32x80", rounds);
    compare(vexbench::TableKind::kConn, "connection table's group 32x80", rounds);
    return 0;
}
