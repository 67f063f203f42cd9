// The hub session opened from a program that lies where neither plug-ins nor data are found (this
// test's own directory, which the build keeps apart): the failures a tool in its built or installed
// place never meets, and the order of the steps of the opening.
#include "host/tools/hub/hub_session.h"

#include <gtest/gtest.h>

#include <string>

#include "host/tools/hub/tool_place.h"

namespace {

using vextools::HubOptions;
using vextools::HubSession;

HubOptions demoOptions() {
    HubOptions options;
    options.plugins = VEX_PLUGIN_DIR;
    options.db = VEX_DEMO_DB;
    return options;
}

TEST(HubSession, ALoneToolFindsNeitherPluginsNorTheDemonstrationGroup) {
    const std::string self = vextools::ownDirectory();
    struct Case {
        HubOptions options;
        int status;
        std::string message;
    };
    HubOptions demo;
    demo.demo = true;
    HubOptions demoWithPlugins = demo;
    demoWithPlugins.plugins = VEX_PLUGIN_DIR;
    HubOptions noGroup;
    noGroup.plugins = VEX_PLUGIN_DIR;
    const Case cases[] = {
        {demo, vextools::kHubFailed, "cannot find the plug-in libraries beside " + self + "; give --plugins DIR"},
        {demoWithPlugins, vextools::kHubNoDatabase, "cannot find the demonstration group database; give --db FILE"},
        {noGroup, vextools::kHubBadCommandLine,
         "no group database: give --db FILE, or --demo for the demonstration group"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        HubSession::Opened opened = HubSession::open(c.options);
        EXPECT_EQ(opened.session, nullptr);
        EXPECT_EQ(opened.failure.status, c.status);
        EXPECT_EQ(opened.failure.message, c.message);
    }
}

// The tool's own checks run after the trace settings and before anything of the group is opened: a
// bad trace setting is told first, and a refused command line opens no database (the one named here
// does not exist, and its failure is not the one told).
TEST(HubSession, TheToolsChecksComeBetweenTheTraceAndTheGroup) {
    HubOptions options = demoOptions();
    options.db = "/nonexistent/group.db";
    int checks = 0;
    options.check = [&]() -> std::optional<vextools::HubFailure> {
        ++checks;
        return vextools::HubFailure{vextools::kHubBadCommandLine, "the tool's refusal"};
    };
    HubOptions badTrace = options;
    badTrace.trace = "VEXGBPPL";
    HubSession::Opened traced = HubSession::open(badTrace);
    EXPECT_EQ(traced.session, nullptr);
    EXPECT_EQ(traced.failure.status, vextools::kHubBadCommandLine);
    EXPECT_EQ(traced.failure.message, "invalid trace settings, entry 1 'VEXGBPPL': not UNIT=CLASSES");
    EXPECT_EQ(checks, 0);

    HubSession::Opened refused = HubSession::open(options);
    EXPECT_EQ(refused.session, nullptr);
    EXPECT_EQ(refused.failure.message, "the tool's refusal");
    EXPECT_EQ(checks, 1);

    options.check = nullptr;
    HubSession::Opened missing = HubSession::open(options);
    EXPECT_EQ(missing.failure.status, vextools::kHubNoDatabase);
    EXPECT_EQ(missing.failure.message,
              "cannot open the group database: cannot open /nonexistent/group.db: No such file or directory");
}

// Without a group the plug-ins are loaded over no data server and no connection is made; with one,
// the tool's connection has the group tables, and they answer from the group's members.
TEST(HubSession, OpensThePluginsAloneOrTheirGroup) {
    HubOptions alone = demoOptions();
    alone.db.clear();
    alone.group = false;
    HubSession::Opened plugins = HubSession::open(alone);
    ASSERT_NE(plugins.session, nullptr) << plugins.failure.message;
    EXPECT_EQ(plugins.session->connection(), nullptr);
    EXPECT_EQ(plugins.session->server(), nullptr);
    EXPECT_EQ(plugins.session->tables().tables().size(), 2u);

    HubSession::Opened group = HubSession::open(demoOptions());
    ASSERT_NE(group.session, nullptr) << group.failure.message;
    ASSERT_NE(group.session->server(), nullptr);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(group.session->connection(),
                                 "SELECT (SELECT count(*) FROM VEXGBPPL), (SELECT count(*) FROM VEXGBPCL)", -1, &stmt,
                                 nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(group.session->connection());
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW) << sqlite3_errmsg(group.session->connection());
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 6);
    EXPECT_EQ(sqlite3_column_int(stmt, 1), 13);
    sqlite3_finalize(stmt);
}

// A group opened anew (--watch, its file replaced) keeps what the tool hooked to its tables: the line
// and the reports of its requests go on with the new tables.
TEST(HubSession, AReopenedGroupKeepsTheToolsHooks) {
    HubSession::Opened group = HubSession::open(demoOptions());
    ASSERT_NE(group.session, nullptr) << group.failure.message;
    int ended = 0;
    int asked = 0;
    int calls = 0;
    vexvtab::GroupTables& first = group.session->tables();
    first.onRequestEnd = [&](const vexvtab::RequestSummary&) { ++ended; };
    first.onMemberAsked = [&](const std::string&, const std::string&, int, int) { ++asked; };
    first.onPluginCall = [&](bool begins) { calls += begins ? 1 : 0; };
    ASSERT_EQ(group.session->reopen(), std::nullopt);
    ASSERT_NE(&group.session->tables(), &first);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(group.session->connection(), "SELECT count(*) FROM VEXGBPPL", -1, &stmt, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    sqlite3_finalize(stmt);
    EXPECT_EQ(ended, 1);
    EXPECT_GT(asked, 0);
    EXPECT_GT(calls, 1);
}

}  // namespace
