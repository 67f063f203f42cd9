// The request side of the host on its own, driven through the handles as a plug-in drives them: view
// storage and its limit, and the rows put, which the host copies at the time of the put.
#include "host/dataserver/host_request.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame/host_call.h"
#include "frame/host_interface.h"
#include "host/dataserver/data_server_testing.h"
#include "host/dataserver/host_ops.h"

namespace {

using vexhost::HostRequest;

HandleRef viewStorageOf(const HostRequest& request) {
    void* out = nullptr;
    EXPECT_EQ(vex::hostGet(request.ref(), kGetParmList, &out), 0);
    auto* parms = static_cast<DataServerParmList*>(out);
    return parms != nullptr && parms->viewStorage != nullptr ? *parms->viewStorage : HandleRef{};
}

// View storage is given up to kMaxViewStorage bytes, filled and writable; a larger size is refused with
// 24 and nothing handed out, a size below 1 with 4.
TEST(HostRequestTest, ViewStorageHasAnUpperLimit) {
    HostRequest request("VEX.ANY", {});
    const HandleRef storage = viewStorageOf(request);
    ASSERT_NE(storage.handle, nullptr);
    struct Case {
        int32_t size;
        int32_t status;
    };
    const Case cases[] = {
        {1, 0},
        {4096, 0},
        {vexhost::kMaxViewStorage, 0},
        {vexhost::kMaxViewStorage + 1, vexhost::kHostNoStorage},
        {INT32_MAX, vexhost::kHostNoStorage},
        {0, vexhost::kHostBadArgument},
        {-1, vexhost::kHostBadArgument},
        {INT32_MIN, vexhost::kHostBadArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        void* out = &request;  // a refused call leaves it alone
        EXPECT_EQ(vex::hostGetViewStorage(storage, c.size, &out), c.status);
        if (c.status != 0) {
            EXPECT_EQ(out, &request);
            continue;
        }
        ASSERT_NE(out, nullptr);
        auto* bytes = static_cast<unsigned char*>(out);
        EXPECT_EQ(bytes[0], 0xA5);
        EXPECT_EQ(bytes[c.size - 1], 0xA5);
        std::memset(bytes, 0, static_cast<std::size_t>(c.size));
    }
    EXPECT_EQ(viewStorageCallsOf(request), static_cast<int>(std::size(cases)));
}

// With a row size set, each row is copied when it is put: a plug-in that fills one buffer for several
// rows puts each row's own bytes.  Rows put before the size was set, and null rows, have no copy.
TEST(HostRequestTest, RowsAreCopiedWhenTheyArePut) {
    HostRequest request("VEX.ANY", {});
    const HandleRef ref = request.ref();
    char buffer[8];
    std::memcpy(buffer, "EARLY000", 8);
    ASSERT_EQ(vex::hostPut(ref, kPutRow, buffer), 0);
    request.setRowSize(8);
    for (const char* row : {"ROW1AAAA", "ROW2BBBB", "ROW3CCCC"}) {
        std::memcpy(buffer, row, 8);
        ASSERT_EQ(vex::hostPut(ref, kPutRow, buffer), 0);
    }
    ASSERT_EQ(vex::hostPut(ref, kPutRow, nullptr), 0);
    std::memcpy(buffer, "CHANGED!", 8);

    EXPECT_EQ(request.rowCount(), 5u);
    EXPECT_EQ(rowAddressesOf(request), (std::vector<const void*>{buffer, buffer, buffer, buffer, nullptr}));
    EXPECT_EQ(request.rowCopies(), (std::vector<std::string>{"", "ROW1AAAA", "ROW2BBBB", "ROW3CCCC", ""}));
    EXPECT_EQ(request.rowCopies(3), (std::vector<std::string>{"ROW3CCCC", ""}));
    EXPECT_TRUE(request.rowCopies(9).empty());
}

}  // namespace
