// Every text the plug-ins write to the trace, in one place and verbatim.
//
// Hosts, operators' log scans and the tests match on these texts character for character, so they
// are kept exactly as they have always been written: the misspellings ("colums", "Tableat",
// "verifyN"), the leading and trailing blanks and the missing line feeds included.  Do not correct
// them.  They are constants rather than literals at the call sites so that a change to one is a change
// here, in plain view; the compiler still checks each use against its conversions.
#ifndef VEX_FRAME_MESSAGES_H
#define VEX_FRAME_MESSAGES_H

#include <cinttypes>

namespace vex::msg {

// Request handlers.
inline constexpr char kNoParmList[] = "Data server parameter list not found.\n";
inline constexpr char kInvokedForTable[] = "Invoked for table %s\n";
inline constexpr char kGotViewStorage[] = "Got View storage at %8" PRIXPTR " of size %d\n";
inline constexpr char kNoWorkArea[] = "Unable to locate pWorkA work area.\n";
// The column name and the value are printed bounded by their lengths: neither is terminated.
inline constexpr char kIndexFilter[] = "Index Filter %d %.*s %.*s \n";
inline constexpr char kNoGroupTable[] = "Unable to allocate Storage for Group result\n";
inline constexpr char kNoNodeTable[] = "Unable to allocate Storage for AtNode result\n";
inline constexpr char kNoNodeData[] = "buildNodeList returned no data\n";
inline constexpr char kRowPut[] = "filt Anchor at %8" PRIXPTR ". filtlm link at %8" PRIxPTR ".\n";

// Collection and merge.
inline constexpr char kMemberNode[] = "REALNODE=\\%32s\\\n";
inline constexpr char kMemberStatement[] = "Vtable SQL= %s\n";
inline constexpr char kColumnCountWrong[] = "Count of colums (%d) are not equal to SQLDA columns (%d)";
inline constexpr char kNoGroupEntry[] = "Unable to obtain group result record ";
// The merge's hash index could not be had: the pass merges by searching the group list, as it
// always could (said once per pass).
inline constexpr char kNoGroupIndex[] = "Unable to allocate Storage for Group index: merging by list search\n";
// A fetched row of another group than the IDNAME filter's, left out before the merge.
inline constexpr char kOtherGroupSkipped[] = "Row of IDNAME %.8s skipped: the filter is IDNAME %.8s\n";

// One statement's steps, as the caller of the SQL layer reports them.
inline constexpr char kCreateFailed[] = "Unable to create select request path %d\n";
inline constexpr char kOpenFailed[] = "Unable to open request for input %d\n";
inline constexpr char kCloseFailed[] = "Unable to close request for input %d\n";
inline constexpr char kDropFailed[] = "Unable to drop request %d\n";

// The SQL layer.
inline constexpr char kCreatingPath[] = "Creating path for SQL\n %s\n";
inline constexpr char kCreatePathFailed[] = "Create Path failed with %d\n";
inline constexpr char kCreatePlanFailed[] = "Create Access Plan failed with %d\n";
inline constexpr char kCreateRequestFailed[] = "Create Request failed with %d.\n";
inline constexpr char kInputSqldaFailed[] = " GetInputSQLDA failed with %d\n";
inline constexpr char kCreateRequestDone[] = "Create Request successful\n";
inline constexpr char kOpenRequestFailed[] = " OpenRequest returned with %d\n";
inline constexpr char kOutputSqldaFailed[] = " GetOutputSQLDA request returned with %d\n";
inline constexpr char kFetchStatus[] = "Fetch return status(%d)\n";
inline constexpr char kCloseRequestFailed[] = " CloseRequest returned with %d\n";
inline constexpr char kDropNotCreated[] = "Drop request incorrectly called with closed path \n";
inline constexpr char kDropRequestFailed[] = "Drop reqHdl failed with %d\n";
inline constexpr char kDropPlanFailed[] = "Drop planHdl failed with %d\n";
inline constexpr char kDropPathFailed[] = "Drop pathHdl failed with %d\n";

// Result tables.
inline constexpr char kTableAllocFailed[] = "RSLT Table alloc failed\n";
inline constexpr char kTableInit[] = "Init RSLT Tableat %8" PRIxPTR "\n";
inline constexpr char kElementSize[] = "ElementSize %d\n";
inline constexpr char kPrimarySize[] = "PrimarySize %d\n";
inline constexpr char kBlockSize[] = "  BlockSize %d\n";
inline constexpr char kBlockAlloc[] = "RSLT Table block alloc of %d bytes\n";
inline constexpr char kBlockAllocFailed[] = "RSLT block allocation failed\n";
inline constexpr char kElementTaken[] = "RSLT Element %d at %8" PRIxPTR " in block %8" PRIxPTR "\n";
inline constexpr char kDestroyAnchor[] = "RSLT anchor at %8" PRIxPTR "\n";
inline constexpr char kTotalElements[] = "     Total Elements: %d\n";
inline constexpr char kTotalBlocks[] = "     Total Blocks:   %d\n";
inline constexpr char kDestroyBlockSize[] = "     Block Size:     %d\n";
inline constexpr char kDestroyRefused[] = "RSLT Destroy failed verifyN";
inline constexpr char kFreeingBlock[] = "RSLT Freeing block at %8" PRIxPTR " for %d bytes\n";
inline constexpr char kFreeingHeader[] = "Freeing RSLT block at %8" PRIxPTR "\n";
inline constexpr char kDestroyDone[] = "RSLTDestroy done...\n";

// Node lists.
inline constexpr char kNodeStatusSql[] = "NodeSTS SQL= %s\n";
inline constexpr char kNodeRowShort[] = "Node status row without its %d columns\n";
inline constexpr char kNodeRead[] = "REALNODE  =\\%.32s\\\tORIGINNODE=\\%.32s\\\n";

}  // namespace vex::msg

#endif  // VEX_FRAME_MESSAGES_H
