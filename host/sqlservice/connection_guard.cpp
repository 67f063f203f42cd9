// The limits and settings of a host connection, and the functions no statement may call.
#include "host/sqlservice/connection_guard.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <string_view>
#include <utility>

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

// Why SQLite cannot be trusted to plan around its faults: the first probe it answers wrong on a
// connection of its own with the switch set; empty when it answers them all right.
std::string wrongPlannerProbe() {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> db(raw, &sqlite3_close_v2);
    if (rc != SQLITE_OK)
        return std::string("cannot open a connection to probe SQLite's planner: ") + sqlite3_errstr(rc);
    sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS, db.get(), kFaultyOptimizations);
    for (const PlannerProbe& probe : kPlannerProbes) {
        sqlite3_stmt* stmt = nullptr;
        bool right = sqlite3_prepare_v2(db.get(), probe.sql, -1, &stmt, nullptr) == SQLITE_OK &&
                     sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int(stmt, 0) == probe.right;
        sqlite3_finalize(stmt);
        if (!right) return std::string("cannot turn off SQLite's ") + probe.what + ", which lose rows";
    }
    return {};
}

}  // namespace

bool planAroundFaults(sqlite3* db, std::string* error) {
    // Whether the switch takes is a property of the SQLite library, the same for every connection of
    // the process: the probes run once, on a connection with nothing else set (a caller's connection may
    // have settings, automatic_index off say, under which a probe is answered right whatever the
    // switch).  A failure is not remembered, so that a probe that only met a full heap runs again.
    static std::atomic<bool> switchTakes{false};
    sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS, db, kFaultyOptimizations);
    if (switchTakes.load(std::memory_order_acquire)) return true;
    if (std::string wrong = wrongPlannerProbe(); !wrong.empty()) {
        *error = std::move(wrong);
        return false;
    }
    switchTakes.store(true, std::memory_order_release);
    return true;
}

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
