// The WorkArea: all state of one request, from the start call to the terminate call.
//
// The host gives the storage (view storage) and keeps its address as pWorkA; the plug-in zero-fills it
// at start and never frees it.  The two result tables it refers to are the plug-in's and are destroyed
// at terminate, or when a new pass replaces them.  Both tables use the same record with their own row.
//
// The fields up to originnodeValue are the request's record as it has always been laid out (each table
// header asserts them with workAreaLayoutHolds, at both word sizes).  The host never reads them; it
// only keeps the address.  pGroupIndex, the merge's hash index, stands behind them, so that adding it
// moved no field: the record is one pointer longer, and start asks the host for its whole size.
#ifndef VEX_FRAME_WORK_AREA_H
#define VEX_FRAME_WORK_AREA_H

#include <cstddef>
#include <cstdint>

#include "util/node_list.h"
#include "util/rslt.h"

namespace vex {

struct GroupIndex;  // frame/group_index.h

inline constexpr int kIdnameWidth = 8;
inline constexpr int kOriginnodeWidth = 32;

// One element of a group table: the list links, then the row the host reads.
template <typename Row>
struct GroupEntry {
    ListLinks links;  // Next, Prev
    Row row;          // the address put to the host
};

template <typename Row>
struct WorkArea {
    char eyeCatcher[8];                          // "GBPPWORK" / "GBPCWORK"; checked by nothing
    RsltAnchor* pGroupAnchor;                    // anchor of the group list
    GroupEntry<Row>* pRowCursor;                 // element whose row was put last; null outside a pass
    RsltAnchor* pNodeAnchor;                     // anchor of the node list
    NodeEntry* pNodeCursor;                      // node being queried; null while no collection runs
    RsltTable* pAtNodeResult;                    // the node table: NodeEntry, 32 per block
    RsltTable* pGroupResult;                     // the group table: GroupEntry<Row>, 10 per block
    Row fetchedRow;                              // each fetched row is built here before the merge
    int32_t rowCount;                            // rows put in this pass; 0: no pass under way
    int32_t idnameFilter;                        // 1 when an IDNAME filter holds for the pass
    int32_t originnodeFilter;                    // 1 when an ORIGINNODE filter holds for the pass
    char idnameValue[kIdnameWidth + 1];          // blank-padded, then NUL
    char originnodeValue[kOriginnodeWidth + 1];  // blank-padded, then NUL
    GroupIndex* pGroupIndex;                     // hash index beside the group list; null until the
                                                 // first merge of a pass, freed with the pass's tables
};

inline constexpr int32_t kGroupEntriesPerBlock = 10;

// Whether WorkArea<Row> has its fixed layout at this word size: the eye-catcher, six pointers, the row
// (at 32 with 4-byte pointers, at 56 with 8-byte ones), the three counts and the two values back to
// back behind it, and the merge's index only behind all of them.
template <typename Row>
constexpr bool workAreaLayoutHolds() {
    using W = WorkArea<Row>;
    constexpr std::size_t kPointer = sizeof(void*);
    constexpr std::size_t kRow = kPointer == 4 ? 32 : 56;
    constexpr std::size_t kCounts = kRow + sizeof(Row);
    return offsetof(W, pGroupAnchor) == 8 && offsetof(W, pRowCursor) == 8 + kPointer &&
           offsetof(W, pNodeAnchor) == 8 + 2 * kPointer && offsetof(W, pNodeCursor) == 8 + 3 * kPointer &&
           offsetof(W, pAtNodeResult) == 8 + 4 * kPointer && offsetof(W, pGroupResult) == 8 + 5 * kPointer &&
           offsetof(W, fetchedRow) == kRow && offsetof(W, rowCount) == kCounts &&
           offsetof(W, idnameFilter) == kCounts + 4 && offsetof(W, originnodeFilter) == kCounts + 8 &&
           offsetof(W, idnameValue) == kCounts + 12 && offsetof(W, originnodeValue) == kCounts + 21 &&
           offsetof(W, pGroupIndex) >= kCounts + 54;
}

}  // namespace vex

#endif  // VEX_FRAME_WORK_AREA_H
