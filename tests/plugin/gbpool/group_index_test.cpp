// The merge's hash index beside the group list: with it, without it (its storage refused at the first
// merge), and given up when it must grow, a pass merges into the very same list, byte for byte and in
// order; the fallback is said once; the index is freed with the pass's tables.
#include "frame/group_index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gbpool/pool_table.h"
#include "support/table_driver.h"
#include "support/trace_capture.h"
#include "util/heap.h"

namespace {

using vex::PoolRow;
using Work = vextest::TableDriver<vex::PoolTable>::Work;
using Entry = vex::GroupEntry<PoolRow>;
namespace heapfault = vex::heapfault;

constexpr int kKeys = 150;  // enough for the index to double twice from its first size
constexpr int kMembers = 4;

// The rows of a pass: every member reports every key, in an order and with TIMESTAMPs and counts of
// its own, so that first-row-wins and smallest-TIMESTAMP both show.
std::vector<PoolRow> memberRows() {
    std::vector<PoolRow> rows;
    for (int member = 0; member < kMembers; ++member) {
        for (int i = 0; i < kKeys; ++i) {
            const int key = (i * (2 * member + 1) + member * 7) % kKeys;  // a permutation per member
            PoolRow row;
            std::memset(&row, ' ', sizeof row);
            char text[32];
            std::snprintf(text, sizeof text, "GBP%-13d", key / 2);
            std::memcpy(row.STRUCTN, text, sizeof row.STRUCTN);
            std::memcpy(row.DSGROUP, key % 2 == 0 ? "DSNA    " : "DSNB    ", sizeof row.DSGROUP);
            std::snprintf(text, sizeof text, "126122214%07d", (key * 31 + member * 17) % 1000);
            std::memcpy(row.TIMESTAMP, text, sizeof row.TIMESTAMP);
            row.RD_COUNT = member * 1000 + key;
            rows.push_back(row);
        }
    }
    return rows;
}

class GroupIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        heapfault::disarm();
        heapBaseline_ = heapfault::outstanding();
        ASSERT_EQ(vex::RSLTinit(&work_.pGroupResult, static_cast<int32_t>(sizeof(Entry)), vex::kGroupEntriesPerBlock),
                  0);
        work_.pGroupAnchor = &work_.pGroupResult->Anchor;
    }
    void TearDown() override {
        heapfault::disarm();
        vex::releasePassTables(&work_);
        EXPECT_EQ(work_.pGroupIndex, nullptr);
        EXPECT_EQ(heapfault::outstanding(), heapBaseline_) << "the index is freed with the pass's tables";
    }

    // Merges the rows as the collection does, from the fetched row; the group list's bytes, in order.
    std::string mergeAll(const std::vector<PoolRow>& rows) {
        for (const PoolRow& row : rows) {
            work_.fetchedRow = row;
            vex::summarizeGBPoolData(&work_, &work_.fetchedRow);
        }
        std::string list;
        for (const Entry& entry : vex::listElements<Entry>(work_.pGroupAnchor))
            list.append(reinterpret_cast<const char*>(&entry.row), sizeof entry.row);
        return list;
    }

    // The list a list search alone makes of `rows`: the index refused at the first merge.
    static std::string listSearchOnly(const std::vector<PoolRow>& rows) {
        Work work{};
        EXPECT_EQ(vex::RSLTinit(&work.pGroupResult, static_cast<int32_t>(sizeof(Entry)), vex::kGroupEntriesPerBlock),
                  0);
        work.pGroupAnchor = &work.pGroupResult->Anchor;
        heapfault::arm(1, false);  // the first allocation of the first merge is the index's
        std::string list;
        for (const PoolRow& row : rows) {
            work.fetchedRow = row;
            vex::summarizeGBPoolData(&work, &work.fetchedRow);
        }
        EXPECT_EQ(heapfault::injected(), 1);
        EXPECT_FALSE(vex::groupIndexUsable(work.pGroupIndex));
        for (const Entry& entry : vex::listElements<Entry>(work.pGroupAnchor))
            list.append(reinterpret_cast<const char*>(&entry.row), sizeof entry.row);
        vex::releasePassTables(&work);
        return list;
    }

    Work work_{};
    long heapBaseline_ = 0;
};

constexpr char kFallback[] = "Unable to allocate Storage for Group index: merging by list search\n";

TEST_F(GroupIndexTest, IndexedMergeMakesTheListOfTheListSearch) {
    const std::vector<PoolRow> rows = memberRows();
    std::string reference;
    {
        vextest::TraceCapture capture("VEXGBPPL=ERROR");
        reference = listSearchOnly(rows);
        EXPECT_EQ(capture.count(kFallback), 1) << "said once for the pass, not once per row";
    }
    ASSERT_EQ(reference.size(), sizeof(PoolRow) * kKeys);

    vextest::TraceCapture capture("VEXGBPPL=ERROR");
    EXPECT_EQ(mergeAll(rows), reference);
    EXPECT_TRUE(capture.messages().empty());
    ASSERT_TRUE(vex::groupIndexUsable(work_.pGroupIndex));
    EXPECT_EQ(work_.pGroupIndex->used, static_cast<uint32_t>(kKeys));
    EXPECT_GE(work_.pGroupIndex->capacity, 2u * kKeys) << "at most half full";
}

// The index refused when it must double (its 33rd key): the pass goes on by list search, says so
// once, and loses nothing.
TEST_F(GroupIndexTest, IndexGivenUpWhenItCannotGrowLosesNothing) {
    const std::vector<PoolRow> rows = memberRows();
    const std::string reference = listSearchOnly(rows);
    vextest::TraceCapture capture("VEXGBPPL=ERROR");
    // Allocations of the merge: the index, group blocks for keys 1, 11, 21 and 31, then the index's
    // double at key 33.
    heapfault::arm(6, false);
    EXPECT_EQ(mergeAll(rows), reference);
    EXPECT_EQ(heapfault::injected(), 1);
    EXPECT_FALSE(vex::groupIndexUsable(work_.pGroupIndex));
    EXPECT_EQ(capture.messages(), std::vector<std::string>{kFallback});
}

}  // namespace
