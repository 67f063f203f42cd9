// Request handles that the loaded plug-ins must not call through: a null handle, a null
// implementation, a null operation table, a null slot, a key that differs in its low 16 bits.  Each
// answers as a handle with a differing key does (status 2, nothing called), so every handler finds no
// parameter list.  A handle whose key matches in the low 16 bits is called, whatever the high bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame/entry_records.h"
#include "frame/host_interface.h"
#include "host/dataserver/data_server_testing.h"
#include "support/loaded_tables.h"
#include "support/trace_capture.h"

namespace {

using vextest::kBothTables;
using vextest::TableTraits;

int gServiceCalls = 0;

// A get that is called, counts itself and gives nothing: the handler then has no parameter list.
int32_t countingGet(uint32_t, HostHandle*, int32_t, void**) {
    ++gServiceCalls;
    return 4;
}
int32_t countingOther(uint32_t, HostHandle*) {
    ++gServiceCalls;
    return 4;
}

constexpr uint16_t kKey = 0x1234;

// One fabricated request handle: which of its parts is missing or wrong.
struct HandleCase {
    const char* title;
    bool nullHandle;
    bool nullImpl;
    bool nullServiceTable;
    bool nullGetSlot;
    uint32_t keyWord;
    int callsPerHandler;  // calls that reach the host's operations
};
const HandleCase kHandleCases[] = {
    {"null handle", true, false, false, false, kKey, 0},
    {"null implementation", false, true, false, false, kKey, 0},
    {"null service table", false, false, true, false, kKey, 0},
    {"null get slot", false, false, false, true, kKey, 0},
    {"key differs in the low 16 bits", false, false, false, false, kKey ^ 0x0100u, 0},
    {"key differs in the high 16 bits only", false, false, false, false, kKey | 0x00770000u, 1},
    {"matching key", false, false, false, false, kKey, 1},
};

TEST(HandleCheck, HandlesThatCannotBeCalledAnswerAsAMismatchedKey) {
    auto pool = vextest::loadPlugin(vextest::builtPlugin(vextest::kPoolTraits.library), vextest::kPoolTraits.unit);
    auto conn = vextest::loadPlugin(vextest::builtPlugin(vextest::kConnTraits.library), vextest::kConnTraits.unit);
    ASSERT_TRUE(pool && conn);
    const vexhost::Plugin* plugins[] = {pool.get(), conn.get()};

    HostOpSlot slots[6] = {};
    for (HostOpSlot& slot : slots) slot = reinterpret_cast<HostOpSlot>(&countingOther);
    HostOpSlot withoutGet[6] = {};
    for (HostOpSlot& slot : withoutGet) slot = reinterpret_cast<HostOpSlot>(&countingOther);
    slots[3] = reinterpret_cast<HostOpSlot>(&countingGet);
    withoutGet[3] = nullptr;

    for (const HandleCase& c : kHandleCases) {
        HostImpl impl{};
        impl.sqlOps = slots;  // a request handle's operations are in its service table
        impl.serviceOps = c.nullServiceTable ? nullptr : c.nullGetSlot ? withoutGet : slots;
        HostHandle handle{};
        handle.key = kKey;
        handle.impl = c.nullImpl ? nullptr : &impl;
        HostHandle* request = c.nullHandle ? nullptr : &handle;

        for (std::size_t p = 0; p < 2; ++p) {
            const TableTraits& table = kBothTables[p];
            const HandlerVector* handlers = entryOf(*plugins[p])->descriptor->handlers;
            for (int slot : {vex::kStartSlot, vex::kProcessSlot, vex::kTerminateSlot}) {
                SCOPED_TRACE(std::string(c.title) + ", " + table.unit + ", slot " + std::to_string(slot));
                vextest::TraceCapture capture((std::string(table.unit) + "=ERROR").c_str());
                gServiceCalls = 0;
                EXPECT_EQ(handlers->slots[slot].request(c.keyWord, request), 60);
                EXPECT_EQ(gServiceCalls, c.callsPerHandler);
                EXPECT_EQ(capture.count("Data server parameter list not found.\n"), 1);
            }
        }
    }
}

}  // namespace
