// Every host operation of a request answered in turn with each way a host can hand out what cannot
// be used: a null handle, a handle with a null implementation, one with a null operation table, one
// with a wrong key, and an error status.  The host is the scripted host of the request fuzzer
// (fuzz/scripted_host.h), fed the two-member seed of the table's corpus with one fault added: it
// checks the protocol (no call on a dropped handle, every handle handed out properly dropped), the
// request fuzzer checks the statuses and the rows, and the next clean request must get every row of
// the first, byte for byte.  The real host cannot hand out null handles; fault_loop.h does the rest
// on it.  One executable per table (support/chosen_table.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/merge_keys.h"
#include "fuzz/request_fuzzer.h"
#include "support/chosen_table.h"

using SweepTable = vextest::ChosenTable;
constexpr const char* kHostTable = vextest::kChosenHostTable;

namespace {

using vexfuzz::HostOp;

// Answer bytes of the scripted host's fault section (scripted_host.h, answerOf).
struct Kind {
    const char* name;
    uint8_t answer;
};
constexpr Kind kKinds[] = {
    {"error status", 0x01},        {"mismatched key", 0x60},       {"null handle", 0x80},
    {"null implementation", 0xA0}, {"null operation table", 0xC0},
};

vexfuzz::RequestSummary request(const std::vector<uint8_t>& input) {
    vexfuzz::RequestSummary summary;
    vexfuzz::fuzzRequest<SweepTable>(
        input.data(), input.size(), kHostTable, [](const SweepTable::Row& row) { return vexfuzz::mergeKey(row); },
        &summary);
    return summary;
}

// The seed with one fault: the nth call of `op` answered with `answer`.
std::vector<uint8_t> withFault(std::vector<uint8_t> seed, HostOp op, int nth, uint8_t answer) {
    // The seed has no filters (byte 0) and no faults (byte 1): the fault section becomes one entry.
    seed[1] = 1;
    const uint8_t fault[] = {static_cast<uint8_t>(op), static_cast<uint8_t>(nth), answer};
    seed.insert(seed.begin() + 2, std::begin(fault), std::end(fault));
    return seed;
}

TEST(VEX_CHOSEN_SUITE(HandleSweep), EveryOperationAnsweredWithEachUnusableHandle) {
    const std::string seedPath =
        std::string(VEX_SOURCE_DIR "/fuzz/corpus/fuzz_") + vextest::kChosenName + "_request/two_members_merge";
    std::ifstream in(seedPath, std::ios::binary);
    const std::vector<uint8_t> seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(seed.size(), 3u) << seedPath;
    ASSERT_EQ(seed[0], 0) << "the seed has filters";
    ASSERT_EQ(seed[1], 0) << "the seed has faults";

    const vexfuzz::RequestSummary clean = request(seed);
    ASSERT_FALSE(clean.rows.empty());
    int operations = 0;
    int runs = 0;
    for (int op = 0; op < static_cast<int>(HostOp::kCount); ++op) {
        const int calls = clean.calls[op];
        ASSERT_LT(calls, 256) << "an nth the fault section cannot hold";
        operations += calls;
        for (int nth = 1; nth <= calls; ++nth) {
            for (const Kind& kind : kKinds) {
                SCOPED_TRACE("operation " + std::to_string(op) + " #" + std::to_string(nth) + ", " + kind.name);
                request(withFault(seed, static_cast<HostOp>(op), nth, kind.answer));
                EXPECT_EQ(request(seed).rows, clean.rows) << "the next clean request";
                ++runs;
            }
        }
    }
    std::printf("%s: %d host operations in a clean request, %d runs\n", kHostTable, operations, runs);
}

}  // namespace
