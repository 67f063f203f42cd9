// The links of a result table's list after insertions at the front: Next runs newest first from the
// anchor, Prev runs back from the anchor's Prev, the oldest element, to the anchor; each new element's
// Prev is the anchor and the element it displaced takes the new one as its Prev.
#include <gtest/gtest.h>

#include <vector>

#include "util/rslt.h"

namespace {

using vex::ListLinks;

struct Element {
    ListLinks links;
    char payload[16];
};

TEST(RsltLinks, PrevRunsBackFromTheOldestElementToTheAnchor) {
    vex::RsltTable* table = nullptr;
    ASSERT_EQ(vex::RSLTinit(&table, sizeof(Element), 2), 0);  // three elements over two blocks
    ListLinks* anchor = &table->Anchor.links;
    std::vector<ListLinks*> inserted;
    for (int i = 0; i < 3; ++i) {
        void* element = nullptr;
        ASSERT_EQ(vex::RSLTget(table, &element), 0);
        auto* links = static_cast<ListLinks*>(element);
        vex::rsltInsertFront(&table->Anchor, links);
        inserted.push_back(links);
        EXPECT_EQ(links->Prev, anchor) << "element " << i;
        EXPECT_EQ(anchor->Next, links) << "element " << i;
        if (i > 0) {
            EXPECT_EQ(inserted[static_cast<std::size_t>(i - 1)]->Prev, links) << "element " << i - 1;
        }
    }
    std::vector<ListLinks*> backwards;
    for (ListLinks* link = anchor->Prev; link != anchor && backwards.size() < 4; link = link->Prev)
        backwards.push_back(link);
    EXPECT_EQ(backwards, (std::vector<ListLinks*>{inserted[0], inserted[1], inserted[2]}));
    std::vector<ListLinks*> forwards;
    for (ListLinks* link = anchor->Next; link != table->Anchor.End && forwards.size() < 4; link = link->Next)
        forwards.push_back(link);
    EXPECT_EQ(forwards, (std::vector<ListLinks*>{inserted[2], inserted[1], inserted[0]}));
    EXPECT_EQ(vex::RSLTdestroy(&table), 0);
}

}  // namespace
