// A stand-in for the pool table's plug-in, registered as "VEXGBPPL", for the module's tests of
// handler statuses: start answers its status; each process call puts one row of 136 bytes (the
// ORIGINNODE field holds "ROW n") until the set number of rows is reached, then answers the end
// status; terminate answers its status.  vextest_statuses sets the four, vextest_puts how the rows are
// put; every request starts anew.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/entry_records.h"
#include "frame/host_call.h"
#include "support/test_plugin_entry.h"

namespace {

struct Script {
    int32_t start = 0;
    int rows = 2;
    int32_t end = 62;
    int32_t terminate = 0;
} gScript;

// In the static TLS block, not the dynamic TLS of a loaded library: the leak checker of this
// machine's sanitizers (GCC 12, glibc 2.36) crashed at exit while it walked that dynamic TLS, after a
// request of 100,001 rows, depending on the layout of the process ("Tracer caught signal 11").
[[gnu::tls_model("initial-exec")]] thread_local int tCalls = 0;
[[gnu::tls_model("initial-exec")]] thread_local char tRow[136];

// How each process call that answers 0 puts its row (vextest_puts): 1, the row; 0, nothing; 2, the row
// twice; -1, a null row.  And whether start puts a row of its own, which is none of the request's rows.
int gPutsPerCall = 1;
int gStartPuts = 0;
[[gnu::tls_model("initial-exec")]] thread_local char tStartRow[136];

int32_t start(uint32_t key, HostHandle* request) {
    tCalls = 0;
    if (gStartPuts != 0) {
        std::memset(tStartRow, ' ', sizeof tStartRow);
        std::memcpy(tStartRow, "FROM START", 10);
        vex::hostPut(HandleRef{key, request}, kPutRow, tStartRow);
    }
    return gScript.start;
}

int32_t process(uint32_t key, HostHandle* request) {
    if (tCalls >= gScript.rows) return gScript.end;
    ++tCalls;
    std::memset(tRow, ' ', sizeof tRow);
    char name[16];
    int length = std::snprintf(name, sizeof name, "ROW %d", tCalls);
    std::memcpy(tRow, name, static_cast<std::size_t>(length));
    const HandleRef ref{key, request};
    if (gPutsPerCall < 0) return vex::hostPut(ref, kPutRow, nullptr);
    for (int i = 0; i < gPutsPerCall; ++i) vex::hostPut(ref, kPutRow, tRow);
    return 0;
}

int32_t terminate(uint32_t, HostHandle*) {
    return gScript.terminate;
}

HandlerVector gHandlers{};
EntryBlock gBlock{};

}  // namespace

extern "C" __attribute__((visibility("default"))) void vextest_statuses(int32_t start, int rows, int32_t end,
                                                                        int32_t terminate) {
    gScript = Script{start, rows, end, terminate};
}

extern "C" __attribute__((visibility("default"))) void vextest_puts(int perCall, int fromStart) {
    gPutsPerCall = perCall;
    gStartPuts = fromStart;
}

// VEXTEST_STATUSES="start,rows,end,terminate" sets them for a program that loads the stand-in itself.
extern "C" __attribute__((visibility("default"))) int32_t cnt1entd() {
    if (const char* given = std::getenv("VEXTEST_STATUSES")) {
        Script script;
        if (std::sscanf(given, "%d,%d,%d,%d", &script.start, &script.rows, &script.end, &script.terminate) == 4)
            gScript = script;
    }
    return vextest::registerTestPlugin("VEXGBPPL", gHandlers, gBlock, &start, &process, &terminate);
}
