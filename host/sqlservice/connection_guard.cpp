// The limits and settings of a host connection, and the functions no statement may call.
#include "host/sqlservice/connection_guard.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "host/sqlservice/bounded_heap.h"
#include "host/sqlservice/bounded_printf.h"
#include "host/sqlservice/planner_faults.h"

namespace vexhost {
namespace {

struct Limit {
    int id;
    int value;
    const char* name;
};
constexpr std::array<Limit, 6> kLimits = {{
    {SQLITE_LIMIT_LENGTH, kMaxValueLength, "value length"},
    {SQLITE_LIMIT_SQL_LENGTH, kMaxStatementLength, "statement length"},
    {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, kMaxPatternLength, "pattern length"},
    {SQLITE_LIMIT_EXPR_DEPTH, kMaxExpressionDepth, "expression depth"},
    {SQLITE_LIMIT_COMPOUND_SELECT, kMaxCompoundSelects, "compound selects"},
    {SQLITE_LIMIT_ATTACHED, 0, "attached databases"},
}};

struct Setting {
    int op;
    int value;
    const char* name;
};
constexpr std::array<Setting, 4> kSettings = {{
    {SQLITE_DBCONFIG_DEFENSIVE, 1, "defensive mode"},
    {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, "trusted schema"},
    {SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, "fts3_tokenizer"},
    {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, "extension loading"},
}};

constexpr std::array<std::string_view, 2> kForbiddenFunctions = {"load_extension", "fts3_tokenizer"};

// Turns off the optimizations of planner_faults.h and checks, by their probes, that they are off.
bool planAroundFaults(sqlite3* db, std::string* error) {
    sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS, db, kFaultyOptimizations);
    for (const PlannerProbe& probe : kPlannerProbes) {
        sqlite3_stmt* stmt = nullptr;
        bool right = sqlite3_prepare_v2(db, probe.sql, -1, &stmt, nullptr) == SQLITE_OK &&
                     sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int(stmt, 0) == probe.right;
        sqlite3_finalize(stmt);
        if (!right) {
            *error = std::string("cannot turn off SQLite's ") + probe.what + ", which lose rows";
            return false;
        }
    }
    return true;
}

}  // namespace

int64_t setDatabaseHeapLimit(int64_t bytes) {
    if (boundedHeapInUse()) return boundedHeapLimit(bytes);
    int64_t before = sqlite3_hard_heap_limit64(-1);
    sqlite3_hard_heap_limit64(bytes);
    return before;
}

bool hardenConnection(sqlite3* db, std::string* error) {
    for (const Limit& limit : kLimits) {
        sqlite3_limit(db, limit.id, limit.value);
        if (sqlite3_limit(db, limit.id, -1) != limit.value) {
            *error = std::string("cannot limit the ") + limit.name;
            return false;
        }
    }
    for (const Setting& setting : kSettings) {
        int now = -1;
        if (sqlite3_db_config(db, setting.op, setting.value, &now) != SQLITE_OK || now != setting.value) {
            *error = std::string("cannot set ") + setting.name;
            return false;
        }
    }
    // Sorts and temporary tables in memory, where the heap limit bounds them, rather than in files
    // that nothing bounds; pages of a damaged database file are checked before they are used.  Automatic
    // indexes stay, without the Bloom filter that loses their rows on an RTRIM column.
    char* message = nullptr;
    if (sqlite3_exec(db, "PRAGMA temp_store = MEMORY; PRAGMA cell_size_check = ON", nullptr, nullptr, &message) !=
        SQLITE_OK) {
        *error = std::string("cannot set up the connection: ") + (message != nullptr ? message : sqlite3_errmsg(db));
        sqlite3_free(message);
        return false;
    }
    if (!planAroundFaults(db, error)) return false;
    if (!installBoundedPrintf(db, error)) return false;
    if (setDatabaseHeapLimit(-1) <= 0) setDatabaseHeapLimit(kDefaultHeapLimit);
    return true;
}

bool isForbiddenFunction(const char* name) {
    if (name == nullptr) return false;
    return std::ranges::any_of(kForbiddenFunctions, [&](std::string_view forbidden) {
        return sqlite3_strnicmp(name, forbidden.data(), static_cast<int>(forbidden.size())) == 0 &&
               name[forbidden.size()] == '\0';
    });
}

}  // namespace vexhost
