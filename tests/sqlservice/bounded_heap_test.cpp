// The bounded heap in a process of its own, installed before SQLite is first used: SQLite's memory status
// is off, the limit still ends a statement that would pass it with "out of memory", and the bytes counted
// in use come back to where they were once the statement and then the connection are gone.
#include "host/sqlservice/bounded_heap.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "host/sqlservice/connection_guard.h"

namespace {

// About 20 MB of values sorted in memory (the host's temporary storage is memory).
constexpr char kLargeSort[] =
    "WITH RECURSIVE n(x) AS (VALUES(1) UNION ALL SELECT x + 1 FROM n WHERE x < 10000) "
    "SELECT count(*) FROM (SELECT hex(randomblob(1000)) AS v FROM n ORDER BY v)";

std::string answer(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
        return std::string("error: ") + sqlite3_errmsg(db);
    const int rc = sqlite3_step(stmt);
    std::string out = rc == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))
                                       : std::string("error: ") + sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    return out;
}

TEST(BoundedHeap, BoundsSqliteWithItsOwnStatusOffAndCountsEveryByteBack) {
    ASSERT_TRUE(vexhost::useBoundedHeap()) << "SQLite was used before the test";
    EXPECT_TRUE(vexhost::useBoundedHeap());
    const int64_t idle = vexhost::boundedHeapUsed();

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), SQLITE_OK);
    std::string error;
    ASSERT_TRUE(vexhost::hardenConnection(db, &error)) << error;
    EXPECT_EQ(vexhost::setDatabaseHeapLimit(-1), vexhost::kDefaultHeapLimit);
    EXPECT_EQ(answer(db, "SELECT 1"), "1");  // what the connection keeps once it has run a statement
    const int64_t open = vexhost::boundedHeapUsed();
    EXPECT_GT(open, idle);
    EXPECT_EQ(sqlite3_memory_used(), 0) << "SQLite keeps its own memory status";

    EXPECT_EQ(vexhost::setDatabaseHeapLimit(8 << 20), vexhost::kDefaultHeapLimit);
    EXPECT_EQ(answer(db, kLargeSort), "error: out of memory");
    EXPECT_EQ(vexhost::boundedHeapUsed(), open);
    EXPECT_EQ(vexhost::setDatabaseHeapLimit(vexhost::kDefaultHeapLimit), 8 << 20);
    EXPECT_EQ(answer(db, kLargeSort), "10000");
    EXPECT_EQ(vexhost::boundedHeapUsed(), open);

    sqlite3_close(db);
    EXPECT_EQ(vexhost::boundedHeapUsed(), idle);
}

}  // namespace
