// The hash index beside the group list, written once for both tables.
//
// The group list stays what it is (the entries, their order, first row wins, smallest TIMESTAMP); the
// index only finds the entry of a key without walking the list.  It is an open-addressing table of
// one word per slot, at most half full, doubled when a new entry would pass that; so a pass of n keys
// allocates about log2(n / 32) times, never per row.  A slot holds the entry's address, and in the
// address's low bits, which an entry's alignment leaves clear, a few bits of the key's hash: most
// entries of other keys met on the way are passed over without their key being read, at half the
// memory of a slot that holds the whole hash (an index of a million keys is 16 MiB, beside the 150 MiB
// of their entries).  It is made at the first merge of a pass and freed with the pass's tables
// (releasePassTables).
//
// When its storage cannot be had (at the first merge or when it must grow), the index is given up for
// the rest of the pass: the merge searches the list as it always did, and says so once with the ERROR
// class.  Nothing is lost; the next pass tries again.
#ifndef VEX_FRAME_GROUP_INDEX_H
#define VEX_FRAME_GROUP_INDEX_H

#include <cstddef>
#include <cstdint>

#include "util/heap.h"

namespace vex {

// The entry's address moved on by the key hash's tag, which fits in the low bits that an entry's
// alignment leaves clear (an entry is aligned as the pointers it begins with are, util/rslt.h); null
// for a free slot.  The tag is added to the address and taken off again, so that the entry is always
// reached from a pointer.
struct GroupIndexSlot {
    char* tagged;
};
inline constexpr uintptr_t kGroupIndexTagMask = alignof(void*) - 1;

// The tag of a key's hash: bits that its place in the table does not use.
inline uintptr_t groupIndexTag(uint64_t hash) {
    return static_cast<uintptr_t>(hash >> 58) & kGroupIndexTagMask;
}

// One allocation: this header, then `capacity` slots.
struct GroupIndex {
    uint32_t capacity;  // slots, a power of two
    uint32_t used;      // slots holding an entry
    GroupIndexSlot* slots() { return reinterpret_cast<GroupIndexSlot*>(this + 1); }
    const GroupIndexSlot* slots() const { return reinterpret_cast<const GroupIndexSlot*>(this + 1); }
};
static_assert(sizeof(GroupIndex) % alignof(GroupIndexSlot) == 0);

inline constexpr uint32_t kGroupIndexFirstCapacity = 64;
inline constexpr uint32_t kGroupIndexMaxCapacity = uint32_t{1} << 28;

// What pGroupIndex holds for a pass whose index was given up: not null, so that the next merge of the
// pass does not try again, and never freed.
inline GroupIndex gGroupIndexGivenUp{0, 0};

inline bool groupIndexUsable(const GroupIndex* index) {
    return index != nullptr && index != &gGroupIndexGivenUp;
}

// A new, empty index of `capacity` slots, or null when the heap has no storage for it.
inline GroupIndex* makeGroupIndex(uint32_t capacity) {
    const std::size_t bytes = sizeof(GroupIndex) + std::size_t{capacity} * sizeof(GroupIndexSlot);
    auto* index = static_cast<GroupIndex*>(heapAlloc(bytes));
    if (index == nullptr) return nullptr;
    index->capacity = capacity;
    index->used = 0;
    GroupIndexSlot* slots = index->slots();
    for (uint32_t i = 0; i < capacity; ++i) slots[i] = GroupIndexSlot{nullptr};
    return index;
}

// Frees the pass's index, if it has one, and leaves none.
inline void releaseGroupIndex(GroupIndex** index) {
    if (groupIndexUsable(*index)) heapFree(*index);
    *index = nullptr;
}

inline uintptr_t groupIndexSlotTag(GroupIndexSlot slot) {
    return reinterpret_cast<uintptr_t>(slot.tagged) & kGroupIndexTagMask;
}

inline void* groupIndexEntry(GroupIndexSlot slot) {
    return slot.tagged - groupIndexSlotTag(slot);
}

// Puts `entry` under `hash` in a slot of `index`, which has a free slot.
inline void placeInGroupIndex(GroupIndex* index, uint64_t hash, void* entry) {
    const uint32_t mask = index->capacity - 1;
    GroupIndexSlot* slots = index->slots();
    uint32_t at = static_cast<uint32_t>(hash) & mask;
    while (slots[at].tagged != nullptr) at = (at + 1) & mask;
    slots[at] = GroupIndexSlot{static_cast<char*>(entry) + groupIndexTag(hash)};
    index->used += 1;
}

// Starts bringing in the slot where a lookup of `hash` begins, so that a lookup made a little later
// (the merge of a row, made after the next row is fetched) does not wait for memory.  Reads nothing.
inline void prefetchGroupSlot(const GroupIndex* index, uint64_t hash) {
    __builtin_prefetch(index->slots() + (static_cast<uint32_t>(hash) & (index->capacity - 1)));
}

// How far ahead the growth of the index brings in the entries whose keys it will hash: a big index's
// entries lie all over the heap, and one read of a key at a time would wait for each.
inline constexpr uint32_t kGroupIndexGrowAhead = 8;

// The index with room for one more entry at most half full: `*index` itself, or its double with every
// entry moved over, each under the hash `hashOf(entry)` gives again (the old one freed); `bringIn(entry)`
// is called a few slots ahead of `hashOf` on the same entry and must only prefetch.  False, leaving
// `*index` as it was, when the double cannot be had.
template <typename HashOf, typename BringIn>
bool roomInGroupIndex(GroupIndex** index, HashOf&& hashOf, BringIn&& bringIn) {
    GroupIndex* old = *index;
    if ((old->used + 1) * 2 <= old->capacity) return true;
    if (old->capacity >= kGroupIndexMaxCapacity) return false;
    GroupIndex* grown = makeGroupIndex(old->capacity * 2);
    if (grown == nullptr) return false;
    const GroupIndexSlot* slots = old->slots();
    for (uint32_t i = 0; i < old->capacity; ++i) {
        const uint32_t ahead = i + kGroupIndexGrowAhead;
        if (ahead < old->capacity && slots[ahead].tagged != nullptr) bringIn(groupIndexEntry(slots[ahead]));
        if (slots[i].tagged == nullptr) continue;
        void* entry = groupIndexEntry(slots[i]);
        placeInGroupIndex(grown, hashOf(entry), entry);
    }
    heapFree(old);
    *index = grown;
    return true;
}

// The entry of `row`'s key among the indexed ones, or null.  `sameKey(entry)` compares the keys, of
// the entries whose tag is the hash's.
template <typename Entry, typename SameKey>
Entry* findInGroupIndex(const GroupIndex* index, uint64_t hash, SameKey&& sameKey) {
    const uint32_t mask = index->capacity - 1;
    const uintptr_t tag = groupIndexTag(hash);
    const GroupIndexSlot* slots = index->slots();
    for (uint32_t at = static_cast<uint32_t>(hash) & mask; slots[at].tagged != nullptr; at = (at + 1) & mask) {
        if (groupIndexSlotTag(slots[at]) != tag) continue;
        auto* entry = static_cast<Entry*>(groupIndexEntry(slots[at]));
        if (sameKey(*entry)) return entry;
    }
    return nullptr;
}

}  // namespace vex

#endif  // VEX_FRAME_GROUP_INDEX_H
