// Tests of the registration library: registering EntryRecords, looking them up by name, replacing and
// forgetting them.
#include "host/plugreg/plugreg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// An EntryRecord as a plug-in lays it out: an unterminated 8-byte name, then the registry area, which
// is filled with non-blank bytes here so that a library reading past the name finds them.
struct TestEntry {
    explicit TestEntry(const char* name, size_t length = 8) {
        std::memset(&record, 0, sizeof record);
        std::memcpy(record.name, name, length);
        std::memset(record.registry, 'Q', sizeof record.registry);
        record.descriptorCount = 1;
        record.lookup = &plugreg_ord55;
    }
    EntryRecord record;
};

class PlugregTest : public ::testing::Test {
protected:
    void SetUp() override { plugreg_clear(); }
    void TearDown() override { plugreg_clear(); }
};

TEST_F(PlugregTest, RegistersRecordsAndFindsEachByName) {
    TestEntry pool("VEXGBPPL");
    TestEntry conn("VEXGBPCL");
    EXPECT_EQ(plugreg_ord54(&pool.record, 0), 1);
    EXPECT_EQ(plugreg_ord54(&conn.record, 0), 2);
    EXPECT_EQ(plugreg_count(), 2);

    EXPECT_EQ(plugreg_ord55("VEXGBPPL"), &pool.record);
    EXPECT_EQ(plugreg_ord55("VEXGBPCL"), &conn.record);
    EXPECT_EQ(pool.record.lookup("VEXGBPCL"), &conn.record) << "through the address the record carries";
    EXPECT_EQ(plugreg_ord55(conn.record.name), &conn.record) << "an unterminated name field";
    for (const char* missing : {"VEXGBPXX", "vexgbppl", "VEXGBPP", "", " VEXGBPP"}) {
        SCOPED_TRACE(missing);
        EXPECT_EQ(plugreg_ord55(missing), nullptr);
    }
    EXPECT_EQ(pool.record.registry[0], 'Q') << "registration leaves the record alone";
}

TEST_F(PlugregTest, ShortNamesCompareBlankPadded) {
    TestEntry terminated("ABC\0\0\0\0\0");
    TestEntry padded("ABC     ");
    ASSERT_EQ(plugreg_ord54(&terminated.record, 0), 1);
    for (const char* name : {"ABC", "ABC  ", "ABC     "}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(plugreg_ord55(name), &terminated.record);
    }
    EXPECT_EQ(plugreg_ord54(&padded.record, 0), 1) << "the same name, so it replaces the first";
    EXPECT_EQ(plugreg_ord55("ABC"), &padded.record);
    EXPECT_EQ(plugreg_ord55("AB"), nullptr);
    // Only 8 characters are ever read, so a longer name is looked up by its first 8.
    TestEntry full("VEXGBPPL");
    ASSERT_EQ(plugreg_ord54(&full.record, 0), 2);
    EXPECT_EQ(plugreg_ord55("VEXGBPPLXYZ"), &full.record);
}

TEST_F(PlugregTest, TheSameNameAgainReplacesAndKeepsItsNumber) {
    TestEntry first("VEXGBPPL");
    TestEntry other("VEXGBPCL");
    TestEntry again("VEXGBPPL");
    ASSERT_EQ(plugreg_ord54(&first.record, 0), 1);
    ASSERT_EQ(plugreg_ord54(&other.record, 0), 2);
    EXPECT_EQ(plugreg_ord54(&again.record, 0), 1);
    EXPECT_EQ(plugreg_count(), 2);
    EXPECT_EQ(plugreg_ord55("VEXGBPPL"), &again.record);
    EXPECT_EQ(plugreg_ord55("VEXGBPCL"), &other.record);
}

TEST_F(PlugregTest, NullRecordsAndNamesFindNothing) {
    TestEntry pool("VEXGBPPL");
    ASSERT_EQ(plugreg_ord54(&pool.record, 0), 1);
    EXPECT_EQ(plugreg_ord54(nullptr, 0), -1);
    EXPECT_EQ(plugreg_count(), 1);
    EXPECT_EQ(plugreg_ord55(nullptr), nullptr);
}

TEST_F(PlugregTest, ClearForgetsEveryRecordAndNumbersStartAgain) {
    TestEntry pool("VEXGBPPL");
    TestEntry conn("VEXGBPCL");
    ASSERT_EQ(plugreg_ord54(&pool.record, 0), 1);
    ASSERT_EQ(plugreg_ord54(&conn.record, 0), 2);
    plugreg_clear();
    EXPECT_EQ(plugreg_count(), 0);
    EXPECT_EQ(plugreg_ord55("VEXGBPPL"), nullptr);
    EXPECT_EQ(plugreg_ord55("VEXGBPCL"), nullptr);
    EXPECT_EQ(plugreg_ord54(&conn.record, 0), 1);
    EXPECT_EQ(plugreg_ord55("VEXGBPCL"), &conn.record);
}

// Records in this executable's data, as a plug-in's lie in its library's.
TestEntry gStaticPool("VEXGBPPL");
TestEntry gStaticConn("VEXGBPCL");
int gStaticAnchor = 0;

// plugreg_forget_module forgets the records of one loaded object, found by any address inside it, and
// leaves every other record registered; the names after a forgotten one move up a place.
TEST_F(PlugregTest, ForgetsTheRecordsOfOneLoadedObject) {
    auto heap = std::make_unique<TestEntry>("VEXHEAP1");  // lies in no loaded object
    ASSERT_EQ(plugreg_ord54(&gStaticPool.record, 0), 1);
    ASSERT_EQ(plugreg_ord54(&heap->record, 0), 2);
    ASSERT_EQ(plugreg_ord54(&gStaticConn.record, 0), 3);

    EXPECT_EQ(plugreg_forget_module(nullptr), 0);
    EXPECT_EQ(plugreg_forget_module(&heap->record), 0) << "an address in no loaded object";
    EXPECT_EQ(plugreg_count(), 3);

    EXPECT_EQ(plugreg_forget_module(&gStaticAnchor), 2) << "any address inside the executable";
    EXPECT_EQ(plugreg_ord55("VEXGBPPL"), nullptr);
    EXPECT_EQ(plugreg_ord55("VEXGBPCL"), nullptr);
    EXPECT_EQ(plugreg_ord55("VEXHEAP1"), &heap->record);
    EXPECT_EQ(plugreg_count(), 1);
    EXPECT_EQ(plugreg_forget_module(&gStaticAnchor), 0) << "already forgotten";

    EXPECT_EQ(plugreg_ord54(&gStaticPool.record, 0), 2) << "registered again, behind the name that moved up";
    EXPECT_EQ(plugreg_ord55("VEXGBPPL"), &gStaticPool.record);
}

TEST_F(PlugregTest, RegistersFromManyThreadsAtOnce) {
    constexpr int kThreads = 8;
    std::vector<std::unique_ptr<TestEntry>> entries;
    for (int i = 0; i < kThreads; ++i)
        entries.push_back(std::make_unique<TestEntry>(("VEXTAB0" + std::to_string(i)).c_str()));
    std::vector<int32_t> numbers(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            numbers[static_cast<size_t>(i)] = plugreg_ord54(&entries[static_cast<size_t>(i)]->record, 0);
            // Lookups of names that other threads register at the same time.
            for (int j = 0; j < kThreads; ++j) plugreg_ord55(entries[static_cast<size_t>(j)]->record.name);
        });
    }
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(plugreg_count(), kThreads);
    std::sort(numbers.begin(), numbers.end());
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(numbers[static_cast<size_t>(i)], i + 1);
    for (const auto& entry : entries) EXPECT_EQ(plugreg_ord55(entry->record.name), &entry->record);
}

}  // namespace
