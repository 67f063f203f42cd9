// The WorkArea: all state of one request, from the start call to the terminate call.
//
// The host gives the storage (view storage) and keeps its address as pWorkA; the plug-in zero-fills it
// at start and never frees it.  The two result tables it refers to are the plug-in's and are destroyed
// at terminate, or when a new pass replaces them.  Both tables use the same record with their own row.
#ifndef VEX_FRAME_WORK_AREA_H
#define VEX_FRAME_WORK_AREA_H

#include <cstdint>

#include "util/node_list.h"
#include "util/rslt.h"

namespace vex {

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
};

inline constexpr int32_t kGroupEntriesPerBlock = 10;

}  // namespace vex

#endif  // VEX_FRAME_WORK_AREA_H
