// Result tables: block chaining, allocation failures, destroy, and the list discipline.
#include "util/rslt.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "support/trace_capture.h"
#include "util/heap.h"

namespace {

using vex::ListLinks;
using vex::RsltTable;
namespace heapfault = vex::heapfault;

// The links must come first, because the tests use the address RSLTget returns as a ListLinks
// pointer. With 8-byte pointers an element takes 16 + 24 = 40 bytes.
struct Element {
    ListLinks links;
    char payload[24];
};

// Compares the number of heap blocks in use before and after each test, so a test has to destroy
// every table it creates, even one it has damaged on purpose.
class RsltTest : public ::testing::Test {
protected:
    void SetUp() override {
        heapfault::disarm();
        // Taken as a starting value and not assumed to be 0, so blocks already in use before the
        // test do not count as leaks.
        baseline_ = heapfault::outstanding();
    }
    void TearDown() override {
        heapfault::disarm();
        EXPECT_EQ(heapfault::outstanding(), baseline_) << "heap blocks leaked";
    }
    long baseline_ = 0;
};

TEST_F(RsltTest, InitFillsHeaderAndEmptyAnchor) {
    RsltTable* table = nullptr;
    ASSERT_EQ(vex::RSLTinit(&table, sizeof(Element), 10), 0);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(std::memcmp(table->EyeCatcher, "VEXRSLT ", 8), 0);
    EXPECT_EQ(table->ElementSize, static_cast<int32_t>(sizeof(Element)));
    EXPECT_EQ(table->PrimarySize, 10);
    // Room for ten elements plus the pointer that chains the blocks: 40 * 10 + 8 = 408 bytes with
    // 8-byte pointers.
    EXPECT_EQ(table->BlockSize, static_cast<int32_t>(sizeof(Element) * 10 + sizeof(void*)));
    EXPECT_EQ(table->ElementsLeft, 0);
    // Init allocates the header alone; the first block comes with the first RSLTget.
    EXPECT_EQ(table->TotalBlocks, 0);
    EXPECT_EQ(table->FirstBlock, nullptr);
    ListLinks* self = &table->Anchor.links;
    // An empty list is a ring of the anchor alone. End holds the anchor's own address, the mark at
    // which a walk stops.
    EXPECT_EQ(table->Anchor.links.Next, self);
    EXPECT_EQ(table->Anchor.links.Prev, self);
    EXPECT_EQ(table->Anchor.End, self);
    // A null second argument asks for the first element; on an empty list the answer is null and
    // not the anchor.
    EXPECT_EQ(vex::rsltNext(&table->Anchor, nullptr), nullptr);
    EXPECT_EQ(vex::RSLTdestroy(&table), 0);
    // Destroy takes the pointer's address so that it can clear it, which keeps the caller from
    // using the freed table.
    EXPECT_EQ(table, nullptr);
}

TEST_F(RsltTest, TenthElementEndsFirstBlockEleventhChainsSecond) {
    RsltTable* table = nullptr;
    ASSERT_EQ(vex::RSLTinit(&table, sizeof(Element), 10), 0);
    std::vector<char*> got;
    for (int i = 0; i < 11; ++i) {
        void* element = nullptr;
        ASSERT_EQ(vex::RSLTget(table, &element), 0);
        got.push_back(static_cast<char*>(element));
        if (i == 0) {
            EXPECT_EQ(table->TotalBlocks, 1);
            // A block starts with its chain pointer, and the elements follow directly behind it.
            EXPECT_EQ(got[0], reinterpret_cast<char*>(table->FirstBlock) + sizeof(void*));
        }
    }
    auto* first = table->FirstBlock;
    // Stops before got[10], which lies in the second block: the distance between two separate
    // blocks means nothing.
    for (int i = 1; i < 10; ++i) EXPECT_EQ(got[i] - got[i - 1], static_cast<long>(sizeof(Element)));
    EXPECT_EQ(table->TotalBlocks, 2);
    EXPECT_EQ(table->TotalElements, 11);
    ASSERT_NE(first->next, nullptr);
    // With two blocks the first one's successor is also the last, and the null behind it ends the
    // chain that destroy follows.
    EXPECT_EQ(first->next, table->LastBlock);
    EXPECT_EQ(table->LastBlock->next, nullptr);
    EXPECT_EQ(got[10], reinterpret_cast<char*>(table->LastBlock) + sizeof(void*));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(got[10]) % alignof(void*), 0u);
    EXPECT_EQ(vex::RSLTdestroy(&table), 0);
}

TEST_F(RsltTest, FailedBlockAllocationLeavesPointerCountsAndRetries) {
    vextest::TraceCapture capture("VEXMUTL=ERROR");
    RsltTable* table = nullptr;
    ASSERT_EQ(vex::RSLTinit(&table, sizeof(Element), 10), 0);
    // A made-up address that is compared but not read through; it shows that a failed RSLTget
    // leaves the caller's pointer as it was.
    void* element = reinterpret_cast<void*>(0x1234);
    heapfault::arm(1, false);
    EXPECT_EQ(vex::RSLTget(table, &element), 2);
    EXPECT_EQ(element, reinterpret_cast<void*>(0x1234));
    // TotalBlocks counts the failed attempt too. After the retry it is 2 although one block was
    // obtained, so it must not be used as the length of the chain.
    EXPECT_EQ(table->TotalBlocks, 1);
    EXPECT_EQ(table->FirstBlock, nullptr);
    EXPECT_EQ(capture.count("RSLT block allocation failed\n"), 1);
    EXPECT_EQ(vex::RSLTget(table, &element), 0);  // the next call tries again
    EXPECT_EQ(table->TotalBlocks, 2);
    EXPECT_NE(table->FirstBlock, nullptr);
    EXPECT_EQ(vex::RSLTdestroy(&table), 0);
}

TEST_F(RsltTest, FailedHeaderAllocationReturnsThreeAndLeavesPointer) {
    vextest::TraceCapture capture("VEXMUTL=ERROR");
    // Stands in the pointer before the call to show that a failed init does not overwrite it. It
    // is a local object and must not be passed to RSLTdestroy.
    RsltTable sentinel{};
    RsltTable* table = &sentinel;
    heapfault::arm(1, false);
    EXPECT_EQ(vex::RSLTinit(&table, sizeof(Element), 10), 3);
    EXPECT_EQ(table, &sentinel);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"RSLT Table alloc failed\n"});
}

TEST_F(RsltTest, DestroyWithBadEyeCatcherWritesAlwaysAndFreesNothing) {
    // All trace classes are switched off, yet the message is still expected: this one does not
    // depend on the selection.
    vextest::TraceCapture capture("*=NONE");
    RsltTable* table = nullptr;
    ASSERT_EQ(vex::RSLTinit(&table, sizeof(Element), 4), 0);
    void* element = nullptr;
    ASSERT_EQ(vex::RSLTget(table, &element), 0);
    long held = heapfault::outstanding();
    // Replaces the blank that ends the eye-catcher, so a check of the first seven characters alone
    // would not notice the damage.
    table->EyeCatcher[7] = 'X';
    RsltTable* before = table;
    EXPECT_EQ(vex::RSLTdestroy(&table), 1);
    EXPECT_EQ(table, before);
    // Header and element block are both still held, so the refusal comes before anything is freed.
    EXPECT_EQ(heapfault::outstanding(), held);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"RSLT Destroy failed verifyN"});
    // Restores the eye-catcher so that the table can really be destroyed; otherwise TearDown would
    // report its blocks as leaked.
    table->EyeCatcher[7] = ' ';
    EXPECT_EQ(vex::RSLTdestroy(&table), 0);
}

TEST_F(RsltTest, DestroyFreesEveryBlockOldestFirst) {
    vextest::TraceCapture capture("VEXMUTL=DETAIL");
    RsltTable* table = nullptr;
    ASSERT_EQ(vex::RSLTinit(&table, sizeof(Element), 2), 0);
    void* element = nullptr;
    // Five elements at two per block need three blocks, the last one half used.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(vex::RSLTget(table, &element), 0);
    auto* first = table->FirstBlock;
    // Read before the destroy, since first is freed by then. Afterwards both pointers serve only
    // as addresses to print.
    auto* second = first->next;
    // Drops the lines written while the table was built, so that just the destroy is examined.
    capture.clear();
    ASSERT_EQ(vex::RSLTdestroy(&table), 0);
    std::vector<std::string> frees;
    for (const auto& text : capture.messages("RSLTdestroy"))
        if (text.rfind("RSLT Freeing block at ", 0) == 0) frees.push_back(text);
    ASSERT_EQ(frees.size(), 3u);
    char expected[80];
    // The size is that of a whole block, 2 * 40 + 8 = 88 bytes with 8-byte pointers, however many
    // elements were handed out.
    std::snprintf(expected, sizeof expected, "RSLT Freeing block at %8" PRIxPTR " for %d bytes\n",
                  reinterpret_cast<uintptr_t>(first), static_cast<int>(2 * sizeof(Element) + sizeof(void*)));
    EXPECT_EQ(frees[0], expected);
    std::snprintf(expected, sizeof expected, "RSLT Freeing block at %8" PRIxPTR " for %d bytes\n",
                  reinterpret_cast<uintptr_t>(second), static_cast<int>(2 * sizeof(Element) + sizeof(void*)));
    EXPECT_EQ(frees[1], expected);
    EXPECT_EQ(capture.messages("RSLTdestroy").back(), "RSLTDestroy done...\n");
}

TEST_F(RsltTest, InsertAtFrontWalksNewestFirst) {
    RsltTable* table = nullptr;
    ASSERT_EQ(vex::RSLTinit(&table, sizeof(Element), 10), 0);
    vex::RsltAnchor* anchor = &table->Anchor;
    std::vector<ListLinks*> inserted;
    for (int i = 0; i < 3; ++i) {
        void* element = nullptr;
        ASSERT_EQ(vex::RSLTget(table, &element), 0);
        auto* links = static_cast<ListLinks*>(element);
        vex::rsltInsertFront(anchor, links);
        inserted.push_back(links);
        if (i == 0) {
            // A single element has the anchor as its neighbour on both sides, which closes the
            // ring.
            EXPECT_EQ(anchor->links.Next, links);
            EXPECT_EQ(anchor->links.Prev, links);
            EXPECT_EQ(links->Next, &anchor->links);
            EXPECT_EQ(links->Prev, &anchor->links);
        }
    }
    std::vector<ListLinks*> walked;
    for (ListLinks* link = vex::rsltNext(anchor, nullptr); link != nullptr; link = vex::rsltNext(anchor, link))
        walked.push_back(link);
    EXPECT_EQ(walked, (std::vector<ListLinks*>{inserted[2], inserted[1], inserted[0]}));
    EXPECT_EQ(anchor->links.Prev, inserted[0]);  // Prev keeps the oldest element
    EXPECT_EQ(vex::RSLTdestroy(&table), 0);
}

// Every allocation of a table's life failing in turn: the result is either right or the expected
// error, and nothing leaks.
TEST_F(RsltTest, CountdownFaultsNeverLeak) {
    // Moves the fault one allocation further each round until a round ends without reaching it.
    // Seven elements at three per block need three blocks, with the header four allocations, so
    // rounds 1 to 4 meet the fault and round 5 ends the loop.
    for (int fault = 1;; ++fault) {
        heapfault::arm(fault, false);
        RsltTable* table = nullptr;
        int got = 0;
        bool created = vex::RSLTinit(&table, sizeof(Element), 3) == 0;
        if (created) {
            for (int i = 0; i < 7; ++i) {
                void* element = nullptr;
                // A failure is not fatal here: the loop goes on asking, and the next call
                // allocates again. With the fault at allocation 3, the fourth element is lost and
                // the fifth to seventh come from a new block.
                if (vex::RSLTget(table, &element) == 0) ++got;
            }
            EXPECT_EQ(vex::RSLTdestroy(&table), 0);
        }
        bool injected = heapfault::injected() > 0;
        heapfault::disarm();
        // Checked in every round, so a leak shows up at the fault that caused it.
        EXPECT_EQ(heapfault::outstanding(), baseline_);
        if (!injected) {
            EXPECT_EQ(got, 7);
            break;
        }
        // A failed header leaves nothing; a failed block costs exactly the one element asked for.
        EXPECT_EQ(got, created ? 6 : 0) << "fault at allocation " << fault;
    }
}

}  // namespace
