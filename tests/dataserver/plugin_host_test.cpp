// The host's side of loaded plug-ins: rows reach a request's result as they were when they were put,
// and a plug-in that is unloaded leaves nothing behind in the trace library or the registry that a
// later settings change or lookup could reach.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gbpconn/conn_row.h"
#include "gbpool/pool_row.h"
#include "host/dataserver/data_server_testing.h"
#include "host/dataserver/host_request.h"
#include "host/dataserver/plugin_loader.h"
#include "host/plugreg/plugreg.h"
#include "host/rastrc/rastrc.h"
#include "support/group_fixture.h"

namespace {

using vexhost::HostRequest;
using vexhost::Plugin;
using vexhost::QueryResult;
using vextest::loadPlugin;

// A plug-in that fills one buffer for each of the rows it puts in a process call gets each row into
// the result as it was put, not as the buffer is when the call returns.
TEST(PluginHostTest, QueryKeepsEachRowAsItWasPut) {
    auto plugin = loadPlugin(VEX_ROW_REUSE_PLUGIN, "VEXTSTRW");
    ASSERT_NE(plugin, nullptr);
    HostRequest request("VEX.TEST", {});
    QueryResult result = vexhost::runQuery(*plugin, request, 8);
    EXPECT_EQ(result.startStatus, 0);
    EXPECT_EQ(result.processStatuses, (std::vector<int32_t>{0, 62}));
    EXPECT_EQ(result.terminateStatus, 0);
    EXPECT_EQ(result.rows, (std::vector<std::string>{"ROW1AAAA", "ROW2BBBB", "ROW3CCCC"}));
}

// Load, query, unload: the library is gone, the trace library no longer knows its unit and the
// registry no longer has its record, so that changing the trace settings (which bumps the sync word
// of every unit known) touches nothing of it.  Loaded again, it works as the first time.
TEST(PluginHostTest, UnloadedPluginLeavesNothingBehind) {
    auto server = vextest::demoGroup().open();
    ASSERT_NE(server, nullptr);

    std::vector<std::string> firstRows;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto plugin = loadPlugin(vextest::builtPlugin("libvexgbppl.so"), "VEXGBPPL");
        ASSERT_NE(plugin, nullptr);
        HostRequest request("VEXGBPPL", {});
        QueryResult result = vexhost::runQuery(*plugin, request, sizeof(vex::PoolRow));
        ASSERT_FALSE(result.rows.empty());
        EXPECT_EQ(result.processStatuses.back(), 62);
        if (round == 0) firstRows = result.rows;
        EXPECT_EQ(result.rows, firstRows);
        ASSERT_NE(rastrc_find_unit("VEXGBPPL"), nullptr) << "the table unit synchronised";
        ASSERT_EQ(plugreg_ord55("VEXGBPPL"), entryOf(*plugin));

        const void* entry = entryOf(*plugin);
        plugin.reset();
        Dl_info info{};
        ASSERT_EQ(dladdr(entry, &info), 0) << "the library is still mapped, so this shows nothing";
        EXPECT_EQ(plugreg_ord55("VEXGBPPL"), nullptr);
        EXPECT_EQ(rastrc_find_unit("VEXGBPPL"), nullptr);
        rastrc_bump_sync();
        EXPECT_EQ(rastrc_configure("*=ALL"), 0);
        rastrc_set_classes("VEXGBPPL", nullptr, 0);
        rastrc_reset();
    }
    EXPECT_EQ(liveHandles(*server), 0);
}

// Two Plugins of the same library: destroying the first leaves the library mapped, its unit known and
// its record registered, and the second still answers; the second's end unloads it.
TEST(PluginHostTest, SecondHolderKeepsTheLibraryUntilItGoes) {
    auto server = vextest::demoGroup().open();
    ASSERT_NE(server, nullptr);

    const std::string path = vextest::builtPlugin("libvexgbpcl.so");
    auto first = loadPlugin(path, "VEXGBPCL");
    auto second = loadPlugin(path, "VEXGBPCL");
    ASSERT_TRUE(first && second);
    HostRequest warmUp("VEXGBPCL", {});
    ASSERT_EQ(vexhost::runQuery(*first, warmUp, sizeof(vex::ConnRow)).processStatuses.back(), 62);
    ASSERT_NE(rastrc_find_unit("VEXGBPCL"), nullptr);
    const void* entry = entryOf(*second);

    first.reset();
    Dl_info info{};
    EXPECT_NE(dladdr(entry, &info), 0) << "still held by the second Plugin";
    EXPECT_EQ(plugreg_ord55("VEXGBPCL"), entry);
    EXPECT_NE(rastrc_find_unit("VEXGBPCL"), nullptr);
    rastrc_bump_sync();
    HostRequest request("VEXGBPCL", {});
    EXPECT_EQ(vexhost::runQuery(*second, request, sizeof(vex::ConnRow)).processStatuses.back(), 62);

    second.reset();
    EXPECT_EQ(dladdr(entry, &info), 0);
    EXPECT_EQ(plugreg_ord55("VEXGBPCL"), nullptr);
    EXPECT_EQ(rastrc_find_unit("VEXGBPCL"), nullptr);
    EXPECT_EQ(liveHandles(*server), 0);
}

}  // namespace
