// The loader out of memory: each allocation of the C++ heap while a CSV or JSON-lines file is loaded is
// made to fail in turn, once, and the load must then fail with "out of memory", keep nothing of the
// file, and leave the build usable; never end the program or name a fault of the file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "host/tools/mkdb/group_build.h"

namespace {

// How many allocations succeed before one fails; negative: none fails.
std::atomic<long> allocationsLeft{-1};

void* allocate(std::size_t size) {
    if (allocationsLeft.load() >= 0 && allocationsLeft.fetch_sub(1) == 0) throw std::bad_alloc();
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t /*size*/) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t /*size*/) noexcept {
    std::free(block);
}

namespace {

using vextools::GroupBuild;
using vextools::RowFormat;

int64_t rowsOf(sqlite3* db, const char* table) {
    sqlite3_stmt* stmt = nullptr;
    std::string sql = std::string("SELECT count(*) FROM ") + table;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    int64_t rows = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return rows;
}

TEST(LoaderMemoryTest, EachFailedAllocationIsOutOfMemory) {
    std::string csv = "NODE\n";
    std::string json;
    for (int i = 0; i < 20; ++i) {
        csv += "\"NODE_" + std::to_string(i) + "_WITH_A_LONGER_NAME\"\n";
        json += "{\"NODE\": \"NODE_" + std::to_string(i) + "_WITH_A_LONGER_NAME\"}\n";
    }
    for (const auto& [format, text] : {std::pair{RowFormat::kCsv, csv}, std::pair{RowFormat::kJsonLines, json}}) {
        int failures = 0;
        bool loaded = false;
        // Bounded: each round moves the failing allocation one further; a load needs far fewer.
        for (long fault = 0; fault < 100000 && !loaded; ++fault) {
            std::string error;
            std::unique_ptr<GroupBuild> build = GroupBuild::create(vexhost::StatementClock::kDefaultDeadline, &error);
            ASSERT_NE(build, nullptr) << error;
            error.reserve(256);
            allocationsLeft = fault;
            loaded = build->loadRows("f", "MEMBER_NODE", text, format, &error);
            const bool injected = allocationsLeft.load() < 0;
            allocationsLeft = -1;
            if (loaded) {
                EXPECT_FALSE(injected) << "a load that met a failed allocation succeeded at " << fault;
                EXPECT_EQ(rowsOf(build->finish(), "MEMBER_NODE"), 20);
                break;
            }
            ++failures;
            SCOPED_TRACE("allocation " + std::to_string(fault));
            EXPECT_TRUE(error.ends_with("out of memory")) << error;
            EXPECT_EQ(rowsOf(build->finish(), "MEMBER_NODE"), 0);
        }
        EXPECT_TRUE(loaded);
        EXPECT_GT(failures, 20) << "the loads allocate too little for the test to show anything";
    }
}

}  // namespace
