// Soak: 10,000 passes in one WorkArea and 10,000 whole requests on one table, with the heap blocks of
// the plug-in code, the host handles and the trace units it holds read after the first hundred and
// then every thousand: each must stay where it was after the first hundred, and every pass must give
// the rows of the first, byte for byte.  A long test (CTest label "long"), run apart from the quick
// suite.  One executable per table (support/chosen_table.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/dataserver/data_server.h"
#include "host/dataserver/data_server_testing.h"
#include "host/dataserver/host_request.h"
#include "host/rastrc/rastrc.h"
#include "support/chosen_table.h"
#include "support/group_fixture.h"
#include "support/table_driver.h"
#include "util/heap.h"

using SoakTable = vextest::ChosenTable;
using vextest::kChosenHostTable;
constexpr const char* kHostTable = kChosenHostTable;
#define VEX_SOAK_SUITE VEX_CHOSEN_SUITE(SoakTest)

namespace {

using Driver = vextest::TableDriver<SoakTable>;
constexpr int kRounds = 10000;
constexpr int kSettle = 100;  // the level is taken after this many rounds
constexpr int kEvery = 1000;  // and compared every this many after

// What the plug-in holds at one moment.
struct Level {
    long heapBlocks = 0;
    int hostHandles = 0;
    int traceUnits = 0;  // units the trace library holds (traceUnitsHeld)
    bool operator==(const Level&) const = default;
};

// The trace library holds a unit from its first synchronisation on.  Forgetting every unit counts
// what it holds; the bump of every sync value before it makes each unit in use synchronise, and be
// held, again before the next reading, so that each reading counts the units in use plus any the
// library kept beside them.
int traceUnitsHeld() {
    rastrc_bump_sync();
    return rastrc_forget_units(nullptr);
}

// Process calls until one answers other than 0; that status.  (Driver::pass looks at every row
// address put so far after each call, which ten thousand passes in one request cannot afford.)
int32_t onePass(const vexhost::HostRequest& request) {
    for (int call = 0; call < 1000; ++call)
        if (int32_t status = Driver::process(request); status != 0) return status;
    return 0;
}

Level read(const vexhost::DataServer& server) {
    return {vex::heapfault::outstanding(), liveHandles(server), traceUnitsHeld()};
}

std::string describe(const Level& level) {
    return "heap blocks " + std::to_string(level.heapBlocks) + ", host handles " + std::to_string(level.hostHandles) +
           ", trace units " + std::to_string(level.traceUnits);
}

// The demonstration group: two groups, several members, merged rows on both tables.
class VEX_SOAK_SUITE : public ::testing::Test {
protected:
    void SetUp() override {
        vex::heapfault::disarm();
        rastrc_set_output_enabled(0);
        server_ = vextest::demoGroup().open();
        ASSERT_NE(server_, nullptr);
    }
    void TearDown() override { rastrc_set_output_enabled(1); }

    // Reads the level at round `round` and checks it against the one after the first hundred.
    void gauge(int round, const std::string& what) {
        if (round == kSettle) {
            settled_ = read(*server_);
            std::printf("%s %s after %d: %s\n", kHostTable, what.c_str(), round, describe(settled_).c_str());
        } else if (round > kSettle && round % kEvery == 0) {
            Level now = read(*server_);
            EXPECT_EQ(now, settled_) << what << " " << round << ": " << describe(now);
            if (round == kRounds)
                std::printf("%s %s after %d: %s\n", kHostTable, what.c_str(), round, describe(now).c_str());
        } else if (round == kSettle - 1) {
            traceUnitsHeld();  // from here on each reading counts the units of one window
        }
    }

    std::unique_ptr<vexhost::DataServer> server_;
    Level settled_;
};

TEST_F(VEX_SOAK_SUITE, TenThousandPassesInOneWorkArea) {
    vexhost::HostRequest request(kHostTable, {});
    request.setRowSize(static_cast<int32_t>(sizeof(SoakTable::Row)));
    ASSERT_EQ(Driver::start(request), 0);
    std::vector<std::string> first;
    for (int pass = 1; pass <= kRounds; ++pass) {
        const std::size_t before = request.rowCount();
        ASSERT_EQ(onePass(request), 62) << "pass " << pass;
        std::vector<std::string> rows = request.rowCopies(before);
        if (pass == 1) {
            ASSERT_FALSE(rows.empty());
            first = rows;
        } else {
            ASSERT_EQ(rows, first) << "pass " << pass;
        }
        gauge(pass, "passes");
    }
    EXPECT_EQ(Driver::terminate(request), 0);
}

TEST_F(VEX_SOAK_SUITE, TenThousandRequests) {
    std::vector<std::string> first;
    for (int round = 1; round <= kRounds; ++round) {
        {
            vexhost::HostRequest request(kHostTable, {});
            request.setRowSize(static_cast<int32_t>(sizeof(SoakTable::Row)));
            ASSERT_EQ(Driver::start(request), 0);
            ASSERT_EQ(onePass(request), 62) << "request " << round;
            ASSERT_EQ(Driver::terminate(request), 0);
            if (round == 1) {
                first = request.rowCopies();
                ASSERT_FALSE(first.empty());
            } else {
                ASSERT_EQ(request.rowCopies(), first) << "request " << round;
            }
        }
        gauge(round, "requests");
    }
}

}  // namespace
