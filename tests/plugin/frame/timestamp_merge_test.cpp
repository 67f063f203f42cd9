// The summary routine of one table (support/chosen_table.h says which) merging two rows of one key:
// the entry keeps the smaller TIMESTAMP over all 16 bytes, compared unsigned, and every other byte of
// the row merged first.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/chosen_table.h"
#include "support/table_driver.h"
#include "util/heap.h"
#include "util/rslt.h"

namespace {

using Table = vextest::ChosenTable;
// The table's summary routine, under its own name.
#if defined(VEX_TABLE_POOL)
constexpr auto& summarize = vex::summarizeGBPoolData;
#else
constexpr auto& summarize = vex::summarizeGBPConnData;
#endif

using Row = Table::Row;
using Work = vextest::TableDriver<Table>::Work;
using Entry = vex::GroupEntry<Row>;

// A row of the one key with `timestamp` and `idname`: every other byte the same in each row made here,
// and set apart from its neighbours.
Row rowOf(const std::string& timestamp, const char (&idname)[9]) {
    Row row;
    auto* bytes = reinterpret_cast<unsigned char*>(&row);
    for (std::size_t i = 0; i < sizeof row; ++i) bytes[i] = static_cast<unsigned char>(i + 1);
    std::memcpy(row.TIMESTAMP, timestamp.data(), sizeof row.TIMESTAMP);
    std::memcpy(row.IDNAME, idname, sizeof row.IDNAME);
    return row;
}

// Two rows of one key merged one after the other, for pairs of TIMESTAMP values in both orders.
void checkEntryKeepsTheSmallerOfAllSixteenUnsignedBytes() {
    struct Case {
        const char* title;
        std::string first;
        std::string second;
        std::string kept;
    };
    const std::vector<Case> cases = {
        {"greater after the tenth byte first", "1261222140000009", "1261222140000001", "1261222140000001"},
        {"smaller after the tenth byte first", "1261222140000001", "1261222140000009", "1261222140000001"},
        {"differs in the eleventh byte only", "1261222140900000", "1261222140100000", "1261222140100000"},
        {"differs in the first byte only", "2261222140000000", "1261222140000000", "1261222140000000"},
        {"0x80 and up is greater than a digit",
         "126122214\xE9"
         "000000",
         "1261222140000000", "1261222140000000"},
        {"0x80 is greater than 0x7F",
         "12612221400000\x7F"
         "0",
         "12612221400000\x80"
         "0",
         "12612221400000\x7F"
         "0"},
        {"equal", "1261222140000000", "1261222140000000", "1261222140000000"},
    };
    const long heapBefore = vex::heapfault::outstanding();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_EQ(c.first.size(), 16u);
        ASSERT_EQ(c.second.size(), 16u);
        Work work{};
        ASSERT_EQ(vex::RSLTinit(&work.pGroupResult, static_cast<int32_t>(sizeof(Entry)), 10), 0);
        work.pGroupAnchor = &work.pGroupResult->Anchor;
        const Row first = rowOf(c.first, "FIRST   ");
        const Row second = rowOf(c.second, "SECOND  ");
        summarize(&work, &first);
        summarize(&work, &second);

        vex::ListLinks* element = vex::rsltNext(work.pGroupAnchor, nullptr);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(vex::rsltNext(work.pGroupAnchor, element), nullptr) << "one entry for the one key";
        const Row& kept = reinterpret_cast<const Entry*>(element)->row;
        EXPECT_EQ(std::string(kept.TIMESTAMP, 16), c.kept);
        Row expected = first;
        std::memcpy(expected.TIMESTAMP, c.kept.data(), sizeof expected.TIMESTAMP);
        EXPECT_EQ(std::memcmp(&kept, &expected, sizeof expected), 0) << "the rest is the first row's";
        vex::releasePassTables(&work);  // the group table and the merge's index with it
        EXPECT_EQ(work.pGroupResult, nullptr);
    }
    EXPECT_EQ(vex::heapfault::outstanding(), heapBefore);
}

TEST(VEX_CHOSEN_SUITE(TimestampMerge), EntryKeepsTheSmallerOfAllSixteenUnsignedBytes) {
    checkEntryKeepsTheSmallerOfAllSixteenUnsignedBytes();
}

}  // namespace
