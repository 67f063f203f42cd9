// A table plug-in for the host's tests, "VEXTSTRW": its first process call puts three rows from one
// buffer, filling it anew before each put, as a plug-in that builds its rows in one place may; its
// second call answers 62.  Nothing else.
#include <cstring>
#include <initializer_list>

#include "frame/entry_records.h"
#include "frame/host_call.h"
#include "support/test_plugin_entry.h"

namespace {

int gProcessCalls = 0;
char gRow[8];

int32_t start(uint32_t, HostHandle*) {
    gProcessCalls = 0;
    return 0;
}

int32_t process(uint32_t key, HostHandle* request) {
    if (++gProcessCalls > 1) return 62;
    const HandleRef ref{key, request};
    for (const char* row : {"ROW1AAAA", "ROW2BBBB", "ROW3CCCC"}) {
        std::memcpy(gRow, row, sizeof gRow);
        if (int32_t status = vex::hostPut(ref, kPutRow, gRow); status != 0) return status;
    }
    std::memcpy(gRow, "REUSED!!", sizeof gRow);  // the buffer goes on being used after the last put
    return 0;
}

int32_t terminate(uint32_t, HostHandle*) {
    return 0;
}

HandlerVector gHandlers{};
EntryBlock gBlock{};

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t cnt1entd() {
    return vextest::registerTestPlugin("VEXTSTRW", gHandlers, gBlock, &start, &process, &terminate);
}
