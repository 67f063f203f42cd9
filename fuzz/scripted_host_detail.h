// What the three parts of the scripted host (scripted_host.h) share: the kinds of handle, the statuses
// a script can choose, the host's record of a handle and the trap on a breach of the protocol.
//   scripted_host.cpp             the script's sections, the answers and the handles handed out
//   scripted_host_operations.cpp  the operations, each answered as the script says
//   scripted_host_tables.cpp      the op tables and the path entries that reach the operations
#ifndef VEX_FUZZ_SCRIPTED_HOST_DETAIL_H
#define VEX_FUZZ_SCRIPTED_HOST_DETAIL_H

#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/scripted_host.h"
#include "host/sqlservice/host_status.h"

namespace vexfuzz {

enum Kind : int { kPath, kPlan, kRequest, kOutput, kHostRequest, kViewStorage, kKinds };

// The host's own statuses, and two it never gives (-1, and 2 for a key mismatch past its handle).
inline constexpr int32_t kStatuses[8] = {vexhost::kHostBadArgument,
                                         vexhost::kHostSqlError,
                                         vexhost::kHostUnknownNode,
                                         vexhost::kHostWrongState,
                                         vexhost::kHostNoStorage,
                                         vexhost::kHostNoMoreRows,
                                         -1,
                                         2};
inline constexpr int32_t kPathValue = 0x48001234;

struct ScriptedHost::Handle {
    HostHandle handle{};
    int kind = kPath;
    bool owed = false;  // handed out properly and not refused a drop: the plug-in must drop it
    bool dropped = false;
    // A plan: its statement's select-list length.  A request: its plan, output and state.
    int columns = 0;
    Handle* plan = nullptr;
    Handle* output = nullptr;
    bool open = false;
    // An output: its request, the SQLDA and the current row's values (valid until the next fetch).
    Handle* request = nullptr;
    std::unique_ptr<char[]> sqlda;
    int sqldaColumns = 0;
    bool ended = false;
    std::vector<std::unique_ptr<char[]>> values;
};

// Reports what the plug-in did wrong and stops the program, for the fuzzer to keep the input.
[[noreturn]] void breach(const char* what);
// The host of the request under way; a breach when there is none.
ScriptedHost& active();
// The operation tables a handle of `kind` carries when handed out as `how` says: none for kNullImpl,
// a HostImpl without tables for kNullTable.
HostImpl* implFor(int kind, Answer how);

}  // namespace vexfuzz

#endif  // VEX_FUZZ_SCRIPTED_HOST_DETAIL_H
