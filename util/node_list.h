// Node lists: the online member nodes of the group, read from the hub's node-status table.
//
// buildNodeList runs the node-status statement and stores one NodeEntry per row at the front of the
// node list, so a walk visits the nodes in the reverse order of the rows fetched.  REALNODE is where the
// member statements are run (the row's THRUNODE), ORIGINNODE the member's origin node name.
#ifndef VEX_UTIL_NODE_LIST_H
#define VEX_UTIL_NODE_LIST_H

#include <cstdint>

#include "util/rslt.h"

namespace vex {

inline constexpr int kNodeNameWidth = 32;

struct NodeEntry {
    ListLinks links;                      // Next, Prev
    char REALNODE[kNodeNameWidth + 1];    // 32 characters, NUL in the 33rd byte
    char ORIGINNODE[kNodeNameWidth + 1];  // 32 characters, NUL in the 33rd byte
    int32_t Reserved;                     // 0; read by nothing
};

inline constexpr int32_t kNodesPerBlock = 32;

inline constexpr char kNodeStatusStatement[] =
    "SELECT THRUNODE, ORIGINNODE FROM W9SRV.INODESTS WHERE NODETYPE = 'V' AND W9ONLINE = 'Y' AND "
    "ORIGINNODE LIKE 'MZRQL:*';";

// Results of buildNodeList.
enum : int32_t { kNodeListNoData = 0, kNodeListReady = 1 };

// Fills the node list under `nodeAnchor` with elements of `nodeTable`.  Returns kNodeListReady when at
// least one entry was stored and the node-status statement was created and opened, kNodeListNoData
// otherwise (see node_list.cpp).
int32_t buildNodeList(RsltTable* nodeTable, RsltAnchor* nodeAnchor);

}  // namespace vex

#endif  // VEX_UTIL_NODE_LIST_H
