// RSLT result tables: pools of fixed-size elements with one circular list anchored in the header.
//
// A table hands out elements one at a time from blocks of PrimarySize elements and frees everything at
// once in RSLTdestroy.  Every element begins with the two links Next and Prev, laid out like the first
// two words of the RsltAnchor, so that a link may point at an element or at the anchor alike.
//
// The list discipline of every caller:
//   empty   Anchor.links.Next == Anchor.End
//   walk    from Anchor.links.Next along Next until a link equals Anchor.End; forward only
//   insert  at the front only (rsltInsertFront); elements are never unlinked or moved
// so a walk visits the elements newest first.
#ifndef VEX_UTIL_RSLT_H
#define VEX_UTIL_RSLT_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vex {

struct ListLinks {
    ListLinks* Next;
    ListLinks* Prev;
};

struct RsltAnchor {
    ListLinks links;  // Next: first element, Prev: last element; the anchor itself while empty
    ListLinks* End;   // always the anchor itself: the end marker links are compared against
};

// A block is one link word (a pointer: the next block of the chain, null in the last one) followed by
// PrimarySize elements of ElementSize bytes.  The link word being pointer-sized keeps every element
// aligned for the pointers it holds, provided ElementSize is a multiple of the pointer size, as the
// size of every element struct is.
struct RsltBlock {
    RsltBlock* next;
};

struct RsltTable {
    char EyeCatcher[8];     // "VEXRSLT "
    int32_t ElementSize;    // bytes per element, the two links included
    int32_t PrimarySize;    // elements per block
    int32_t ElementsLeft;   // elements of the last block not yet handed out
    int32_t BlockSize;      // ElementSize * PrimarySize + the link word
    int32_t TotalElements;  // elements handed out since creation (trace only)
    int32_t TotalBlocks;    // block allocations tried, failed ones included (trace only)
    RsltBlock* FirstBlock;  // first block of the chain, null until one exists
    RsltBlock* LastBlock;   // the block elements are taken from
    RsltAnchor Anchor;      // the list anchor
};

inline constexpr char kRsltEyeCatcher[8] = {'V', 'E', 'X', 'R', 'S', 'L', 'T', ' '};

enum : int32_t { kRsltOk = 0, kRsltDestroyRefused = 1, kRsltBlockFailed = 2, kRsltHeaderFailed = 3 };

// Creates a table; stores its address in *table and returns 0, or returns 3 leaving *table as it was.
int32_t RSLTinit(RsltTable** table, int32_t elementSize, int32_t primarySize);
// Hands out the next element in *element and returns 0, or returns 2 leaving *element as it was.
int32_t RSLTget(RsltTable* table, void** element);
// Frees the table whose address *table holds and nulls it; returns 1, freeing nothing, when the
// header's eye-catcher does not match.
int32_t RSLTdestroy(RsltTable** table);

// Links `element` in at the front of the list under `anchor`.
inline void rsltInsertFront(RsltAnchor* anchor, ListLinks* element) {
    ListLinks* first = anchor->links.Next;
    element->Next = first;
    element->Prev = first->Prev;
    first->Prev = element;
    anchor->links.Next = element;
}

// The element after `cursor` (the first one when `cursor` is null), or null at the end of the list.
inline ListLinks* rsltNext(const RsltAnchor* anchor, const ListLinks* cursor) {
    ListLinks* candidate = cursor == nullptr ? anchor->links.Next : cursor->Next;
    return candidate == anchor->End ? nullptr : candidate;
}

// The walk of a list whose elements are of type Element, a standard-layout struct that begins with its
// ListLinks `links`: the next element as that type, and the elements one by one in a range-for.
template <typename Element>
Element* nextElement(const RsltAnchor* anchor, const Element* cursor) {
    static_assert(std::is_standard_layout_v<Element> && offsetof(Element, links) == 0);
    return reinterpret_cast<Element*>(rsltNext(anchor, cursor == nullptr ? nullptr : &cursor->links));
}

template <typename Element>
class ListElements {
public:
    class Iterator {
    public:
        Iterator(const RsltAnchor* anchor, Element* element) : anchor_(anchor), element_(element) {}
        Element& operator*() const { return *element_; }
        Iterator& operator++() {
            element_ = nextElement(anchor_, element_);
            return *this;
        }
        bool operator==(const Iterator& other) const { return element_ == other.element_; }

    private:
        const RsltAnchor* anchor_;
        Element* element_;
    };

    explicit ListElements(const RsltAnchor* anchor) : anchor_(anchor) {}
    Iterator begin() const { return Iterator(anchor_, nextElement<Element>(anchor_, nullptr)); }
    Iterator end() const { return Iterator(anchor_, nullptr); }

private:
    const RsltAnchor* anchor_;
};

// for (GroupEntry<Row>& entry : listElements<GroupEntry<Row>>(anchor)) ...
template <typename Element>
ListElements<Element> listElements(const RsltAnchor* anchor) {
    return ListElements<Element>(anchor);
}

}  // namespace vex

#endif  // VEX_UTIL_RSLT_H
