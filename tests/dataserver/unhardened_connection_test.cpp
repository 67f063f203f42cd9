// A data server whose connection cannot be hardened is not opened: each opener answers null and names
// the limit that was refused, and what comes after (the path entry, a whole request of each plug-in)
// answers a failing status without reaching a database that has none of the host's limits.
//
// SQLite here refuses a limit because this executable's sqlite3_limit stands before SQLite's (the
// executable exports its symbols, and the dynamic linker looks there first): while a limit is
// refused, a change of it is not made, exactly as SQLite keeps a limit that is above its own maximum.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "frame/host_interface.h"
#include "gbpconn/conn_row.h"
#include "gbpool/pool_row.h"
#include "host/dataserver/data_server.h"
#include "host/dataserver/data_server_testing.h"
#include "host/dataserver/host_request.h"
#include "host/dataserver/plugin_loader.h"
#include "host/sqlservice/host_status.h"
#include "support/group_fixture.h"

namespace {

std::atomic<int> gRefusedLimit{-1};

}  // namespace

extern "C" int sqlite3_limit(sqlite3* db, int id, int newValue) {
    using LimitFn = int (*)(sqlite3*, int, int);
    static const auto real = reinterpret_cast<LimitFn>(dlsym(RTLD_NEXT, "sqlite3_limit"));
    if (id == gRefusedLimit.load()) return real(db, id, -1);  // the limit as it was, unchanged
    return real(db, id, newValue);
}

namespace {

// Refuses one limit for the life of the object.
class RefusedLimit {
public:
    explicit RefusedLimit(int id) { gRefusedLimit.store(id); }
    ~RefusedLimit() { gRefusedLimit.store(-1); }
    RefusedLimit(const RefusedLimit&) = delete;
    RefusedLimit& operator=(const RefusedLimit&) = delete;
};

TEST(UnhardenedConnectionTest, TheSeamRefusesOnlyWhileAsked) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
    {
        RefusedLimit refused(SQLITE_LIMIT_ATTACHED);
        sqlite3_limit(db.get(), SQLITE_LIMIT_ATTACHED, 0);
        EXPECT_NE(sqlite3_limit(db.get(), SQLITE_LIMIT_ATTACHED, -1), 0);
    }
    sqlite3_limit(db.get(), SQLITE_LIMIT_ATTACHED, 0);
    EXPECT_EQ(sqlite3_limit(db.get(), SQLITE_LIMIT_ATTACHED, -1), 0);
}

TEST(UnhardenedConnectionTest, EveryOpenerRefusesTheServerAndNamesTheLimit) {
    vextest::GroupScript group = vextest::demoGroup();
    struct Case {
        int limit;
        const char* message;
    };
    const Case cases[] = {
        {SQLITE_LIMIT_LENGTH, "cannot limit the value length"},
        {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, "cannot limit the pattern length"},
        {SQLITE_LIMIT_ATTACHED, "cannot limit the attached databases"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        RefusedLimit refused(c.limit);
        vexhost::Status status;
        EXPECT_EQ(vexhost::DataServer::open({.schema = group.schema(), .rows = group.rows()}, &status), nullptr);
        EXPECT_EQ(status.message(), c.message);
        status = {};
        EXPECT_EQ(vexhost::DataServer::open({.file = VEX_DEMO_DB}, &status), nullptr);
        EXPECT_EQ(status.message(), c.message);
        EXPECT_EQ(status.code(), vexhost::StatusCode::kFile);
    }
    // Nothing else stood in the way: without the refusal both open.
    vexhost::Status status;
    EXPECT_NE(vexhost::DataServer::open({.schema = group.schema(), .rows = group.rows()}, &status), nullptr)
        << status.message();
    EXPECT_NE(vexhost::DataServer::open({.file = VEX_DEMO_DB}, &status), nullptr) << status.message();
}

// After the refusal no server answers: the path entry fails with its status, and a whole request of
// each plug-in puts no row, its process answering 62 at once.  Then, opened with its limits, the same
// group answers the same requests with rows.
TEST(UnhardenedConnectionTest, LaterOperationsAnswerAFailingStatus) {
    vextest::GroupScript group = vextest::demoGroup();
    struct Table {
        const char* library;
        const char* name;
        int rowSize;
    };
    const Table tables[] = {{"libvexgbppl.so", "VEXGBPPL", static_cast<int>(sizeof(vex::PoolRow))},
                            {"libvexgbpcl.so", "VEXGBPCL", static_cast<int>(sizeof(vex::ConnRow))}};
    {
        RefusedLimit refused(SQLITE_LIMIT_ATTACHED);
        vexhost::Status status;
        std::unique_ptr<vexhost::DataServer> server =
            vexhost::DataServer::open({.schema = group.schema(), .rows = group.rows()}, &status);
        ASSERT_EQ(server, nullptr);

        HandleRef path{};
        EXPECT_EQ(hostreq_ord1("SRVR01", hostbase_ord6(), &path), vexhost::kHostUnknownServer);
        for (const Table& table : tables) {
            SCOPED_TRACE(table.name);
            auto plugin = vextest::loadPlugin(vextest::builtPlugin(table.library), table.name);
            ASSERT_NE(plugin, nullptr);
            vexhost::HostRequest request(table.name, {});
            vexhost::QueryResult result = vexhost::runQuery(*plugin, request, table.rowSize);
            EXPECT_EQ(result.startStatus, kStatusDone);
            EXPECT_EQ(result.processStatuses, std::vector<int32_t>{kStatusNoData});
            EXPECT_TRUE(result.rows.empty());
            EXPECT_EQ(result.terminateStatus, kStatusDone);
        }
    }
    std::unique_ptr<vexhost::DataServer> server = group.open();
    ASSERT_NE(server, nullptr);
    for (const Table& table : tables) {
        SCOPED_TRACE(table.name);
        auto plugin = vextest::loadPlugin(vextest::builtPlugin(table.library), table.name);
        ASSERT_NE(plugin, nullptr);
        vexhost::HostRequest request(table.name, {});
        vexhost::QueryResult result = vexhost::runQuery(*plugin, request, table.rowSize);
        EXPECT_FALSE(result.rows.empty());
        EXPECT_EQ(result.processStatuses.back(), kStatusNoData);
    }
    EXPECT_EQ(liveHandles(*server), 0);
}

}  // namespace
