// Statements written to hurt the host, run on the group database as the SQL service runs them
// (compile, prepare, step): each is refused or stopped with its reason, within a bound on its time
// that is measured as a ratio to a trivial statement in the same run, so that it holds on a slow or
// instrumented build as on a fast one.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/dataserver/data_server.h"
#include "host/sqlservice/connection_guard.h"
#include "host/sqlservice/group_database.h"
#include "support/group_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kDeadline{200};

// Where a statement ended: refused while compiled or prepared, failed or stopped in a step, or ran to
// its end.
enum class Stage { kCompile, kPrepare, kStep, kDone };
const char* stageName(Stage stage) {
    switch (stage) {
        case Stage::kCompile:
            return "compile";
        case Stage::kPrepare:
            return "prepare";
        case Stage::kStep:
            return "step";
        case Stage::kDone:
            return "done";
    }
    return "?";
}

struct Outcome {
    Stage stage = Stage::kDone;
    std::string error;
    int rows = 0;
    double seconds = 0;
};

vextest::GroupScript smallGroup() {
    vextest::GroupScript group;
    group.node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA");
    group.pool("RQLA1:SYSA:RQL", vextest::PoolValues{});
    return group;
}

class HostileStatementTest : public ::testing::Test {
protected:
    void SetUp() override {
        vexhost::Status status;
        db_ = vexhost::GroupDatabase::openScript(vextest::GroupScript::groupSchema(), smallGroup().rows(), &status);
        ASSERT_NE(db_, nullptr) << status.message();
        db_->setDeadline(kDeadline);
    }

    // Runs `sql` to its end or its first failure.
    Outcome run(const std::string& sql) {
        Outcome out;
        const auto started = Clock::now();
        vexhost::CompiledStatement statement;
        std::unique_ptr<vexhost::PreparedStatement> prepared;
        if (db_->compile(sql, &statement, &out.error) != 0) {
            out.stage = Stage::kCompile;
        } else if ((prepared = db_->prepare(statement, &out.error)) == nullptr) {
            out.stage = Stage::kPrepare;
        } else {
            int rc = SQLITE_ROW;
            while ((rc = db_->step(*prepared)) == SQLITE_ROW) ++out.rows;
            if (rc != SQLITE_DONE) {
                out.stage = Stage::kStep;
                out.error =
                    rc == SQLITE_INTERRUPT ? "interrupted" : sqlite3_errmsg(sqlite3_db_handle(prepared->stmt.get()));
            }
        }
        out.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        return out;
    }

    // The time of a statement that does next to nothing: the fastest of a few runs.
    double trivialSeconds() {
        double best = 1e9;
        for (int i = 0; i < 20; ++i) {
            Outcome r = run("SELECT THRUNODE FROM W9SRV.INODESTS");
            EXPECT_EQ(r.stage, Stage::kDone) << r.error;
            best = std::min(best, r.seconds);
        }
        return best;
    }

    std::unique_ptr<vexhost::GroupDatabase> db_;
};

// A generous bound: a refusal or a limit costs at most this many trivial statements.
constexpr double kRatio = 2000;

struct Hostile {
    const char* what;
    std::string sql;
    Stage stage;               // where it must end
    const char* reason;        // a part of the message it must end with
    std::string oneStep = {};  // the costliest single step of `sql`, as a statement of its own
};

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Statements that reach outside the database or build values beyond the limits.
TEST_F(HostileStatementTest, RefusedOrStoppedByTheLimits) {
    const std::vector<Hostile> cases = {
        {"raw address from the tokenizer", "SELECT fts3_tokenizer('simple') FROM W9SRV.INODESTS", Stage::kCompile,
         "not authorized"},
        {"pointer planted through the tokenizer", "SELECT fts3_tokenizer('simple', X'4141414141414141')",
         Stage::kCompile, "not authorized"},
        {"upper-case tokenizer", "SELECT FTS3_TOKENIZER('porter')", Stage::kCompile, "not authorized"},
        {"value beyond the length limit", "SELECT length(zeroblob(70000))", Stage::kStep, "too big"},
        {"pattern match beyond the pattern limit", "SELECT hex(zeroblob(32000)) LIKE printf('%%%.*c1', 49990, '0')",
         Stage::kStep, "pattern too complex"},
        {"glob beyond the pattern limit", "SELECT hex(zeroblob(32000)) GLOB printf('*%.*c1', 300, '0')", Stage::kStep,
         "pattern too complex"},
        {"expression nested too deep", "SELECT 1" + repeated(" + 1", 300), Stage::kCompile, "too large"},
        {"too many compound terms", "SELECT 1" + repeated(" UNION ALL SELECT 1", 20), Stage::kCompile,
         "too many terms"},
        {"attach", "ATTACH DATABASE '/tmp/vex_hostile.db' AS X", Stage::kCompile, "not authorized"},
        // SQLite's printf would fill these for seconds each inside one step, past any deadline.
        {"printf precision beyond the value limit",
         "SELECT printf('%.*c', 2147483647, 'x'), printf('%.*c', 2147483647, 'y') FROM W9SRV.INODESTS", Stage::kStep,
         "printf: a width or precision of 2147483647 is beyond the limit on a value (65536)"},
        {"format width beyond the value limit", "SELECT format('%2147483647d', 1) FROM W9SRV.INODESTS", Stage::kStep,
         "beyond the limit on a value"},
        {"printf width from text", "SELECT printf('%-*s', '99999999', 'x') FROM W9SRV.INODESTS", Stage::kStep,
         "beyond the limit on a value"},
    };
    const double trivial = trivialSeconds();
    for (const Hostile& c : cases) {
        Outcome r = run(c.sql);
        EXPECT_EQ(stageName(r.stage), std::string(stageName(c.stage))) << c.what << ": " << r.error;
        EXPECT_NE(r.error.find(c.reason), std::string::npos) << c.what << ": " << r.error;
        // Refused within a deadline's time even on a busy machine; without the limits the pattern match
        // alone runs for seconds.
        EXPECT_LE(r.seconds, kRatio * trivial + std::chrono::duration<double>(kDeadline).count())
            << c.what << ": " << r.seconds << " s, trivial " << trivial << " s";
    }
}

// Statements whose fetch would run for minutes, each stopped at the deadline of its step: within the
// deadline twice over, plus what a refusal may cost.
TEST_F(HostileStatementTest, StoppedAtTheDeadlineOfTheirFetch) {
    const std::string endless = "WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C) ";
    const std::vector<Hostile> cases = {
        {"endless count", endless + "SELECT COUNT(*) FROM C", Stage::kStep, "interrupted"},
        {"pattern match in an endless recursion",
         endless + "SELECT COUNT(*) FROM C WHERE hex(zeroblob(16000)) LIKE printf('%%%.*c1', 250, '0')", Stage::kStep,
         "interrupted", "SELECT hex(zeroblob(16000)) LIKE printf('%%%.*c1', 250, '0')"},
        {"long values in an endless recursion", endless + "SELECT max(hex(zeroblob(30000))) FROM C", Stage::kStep,
         "interrupted"},
        {"sort of an endless recursion", endless + "SELECT X FROM C ORDER BY X DESC", Stage::kStep, "interrupted"},
        {"cross join of endless recursions", endless + "SELECT COUNT(*) FROM C A, C B", Stage::kStep, "interrupted"},
    };
    const double trivial = trivialSeconds();
    const double deadline = std::chrono::duration<double>(kDeadline).count();
    for (const Hostile& c : cases) {
        Outcome r = run(c.sql);
        EXPECT_EQ(stageName(r.stage), std::string(stageName(c.stage))) << c.what << ": " << r.error;
        EXPECT_EQ(r.error, c.reason) << c.what;
        EXPECT_EQ(db_->stopReason(), "statement stopped: it ran more than 200 ms");
        // Stopped at the first check after the deadline: the work under way then, a single pattern match
        // at most, is timed on its own in the same run.
        const double inFlight = c.oneStep.empty() ? 0 : run(c.oneStep).seconds;
        EXPECT_LE(r.seconds, 2 * deadline + 2 * inFlight + kRatio * trivial)
            << c.what << ": " << r.seconds << " s, one step " << inFlight << " s";
    }
}

// The user's rows are loaded under the rules of a row script: what would give statements a name the
// translation does not know (a TEMP view over a member table), or write outside the database, is
// refused with its line.
TEST(HostileScriptTest, RowsThatWouldChangeTheSchemaOrWriteOutsideAreRefused) {
    const std::string outside = testing::TempDir() + "vex_hostile_rows.db";
    std::remove(outside.c_str());
    const std::string rows = smallGroup().rows();
    const int line = static_cast<int>(std::count(rows.begin(), rows.end(), '\n')) + 1;
    for (const std::string& hostile :
         {std::string("CREATE TEMP VIEW POOL AS SELECT AT_NODE, STRUCTN FROM VEX_LGB_POOL;"),
          "ATTACH DATABASE '" + outside + "' AS X;", "VACUUM INTO '" + outside + "';",
          std::string("PRAGMA writable_schema = ON;")}) {
        vexhost::Status status;
        EXPECT_EQ(
            vexhost::DataServer::open({.schema = vextest::GroupScript::groupSchema(), .rows = rows + hostile}, &status),
            nullptr)
            << hostile;
        EXPECT_EQ(status.code(), vexhost::StatusCode::kRows) << hostile;
        EXPECT_EQ(status.message().rfind("line " + std::to_string(line) + ": not allowed in a script of rows", 0), 0u)
            << hostile << ": " << status.message();
    }
    std::FILE* file = std::fopen(outside.c_str(), "rb");
    EXPECT_EQ(file, nullptr) << outside << " was written";
    if (file != nullptr) std::fclose(file);
}

// Temporary storage lives in memory, under the heap limit: a sort larger than the limit ends with "out
// of memory" instead of filling the disk, and the next statement runs as before.
TEST_F(HostileStatementTest, SortBeyondTheHeapLimitRunsOutOfMemory) {
    db_->setDeadline(vexhost::StatementClock::kDefaultDeadline);  // memory runs out, not time
    const int64_t before = vexhost::setDatabaseHeapLimit(32 << 20);
    Outcome r =
        run("WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C WHERE X < 2000) "
            "SELECT X, zeroblob(60000) FROM C ORDER BY X DESC");
    vexhost::setDatabaseHeapLimit(before);
    EXPECT_EQ(stageName(r.stage), std::string("step")) << r.error;
    EXPECT_NE(r.error.find("out of memory"), std::string::npos) << r.error;
    EXPECT_EQ(r.rows, 0);
    Outcome next = run("SELECT COUNT(*) FROM W9SRV.INODESTS");
    EXPECT_EQ(stageName(next.stage), std::string("done")) << next.error;
    EXPECT_EQ(next.rows, 1);
}

// The settings hold on a connection of their own, without the host's authorizer behind them: the
// tokenizer takes no pointer, nothing can be attached, the schema is not trusted, temporary storage is
// in memory.
TEST(HardenedConnectionTest, SettingsHoldWithoutTheAuthorizer) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
    std::string error;
    ASSERT_TRUE(vexhost::hardenConnection(db.get(), &error)) << error;
    auto answer = [&](const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(db.get(), sql, -1, &stmt, nullptr) != SQLITE_OK)
            return std::string("error: ") + sqlite3_errmsg(db.get());
        int rc = sqlite3_step(stmt);
        out = rc == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))
                               : (rc == SQLITE_DONE ? "done" : std::string("error: ") + sqlite3_errmsg(db.get()));
        sqlite3_finalize(stmt);
        return out;
    };
    EXPECT_EQ(answer("SELECT fts3_tokenizer('simple', X'4141414141414141')"), "error: fts3tokenize disabled");
    EXPECT_EQ(answer("ATTACH DATABASE ':memory:' AS X"), "error: too many attached databases - max 0");
    EXPECT_EQ(answer("PRAGMA trusted_schema"), "0");
    EXPECT_EQ(answer("PRAGMA temp_store"), "2");
    int defensive = -1;
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
    EXPECT_EQ(defensive, 1);
    EXPECT_GT(sqlite3_hard_heap_limit64(-1), 0);
}

}  // namespace
