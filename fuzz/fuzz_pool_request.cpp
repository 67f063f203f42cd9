// Fuzz target: a whole request on the group buffer pool table against a host whose every answer comes
// from the input (request_fuzzer.h, scripted_host.h).
#include "fuzz/merge_keys.h"
#include "fuzz/request_fuzzer.h"
#include "gbpool/pool_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return vexfuzz::fuzzRequest<vex::PoolTable>(data, size, "VEX.GBPOOL",
                                                [](const vex::PoolRow& row) { return vexfuzz::mergeKey(row); });
}
