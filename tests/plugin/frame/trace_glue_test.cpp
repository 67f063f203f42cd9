// The trace glue: flags taken once at entry (cached while the unit's sync value is unchanged), entry
// and exit events on every way out with the right kind, and messages by class.
#include <gtest/gtest.h>

#include "frame/tracer.h"
#include "support/trace_capture.h"

namespace {

VEX_TRACE_UNIT(gTestSync, kTestUnit, "VEXTEST", "level000", 0u);

constinit TraceFunctionRecord gStatusRecord{&kTestUnit, "traced", 6, __LINE__, &gTestSync.syncValue, 512, 0, 0, 0, 0};
constinit TraceFunctionRecord gVoidRecord{&kTestUnit, "plain", 5, __LINE__, &gTestSync.syncValue, 512, 0, 0, 0, 0};

int gEarlyLine = 0;
int gLateLine = 0;

int32_t traced(bool early) {
    vex::Tracer trace(gStatusRecord);
    VEX_TRACE(trace, vex::kTraceDetail, "detail %d\n", 1);
    VEX_TRACE(trace, vex::kTraceError, "error %s\n", "two");
    VEX_TRACE_ALWAYS(trace, "always");
    if (early) {
        gEarlyLine = __LINE__ + 1;
        return trace.leave(7);
    }
    gLateLine = __LINE__ + 1;
    return trace.leave(0);
}

void plain() {
    vex::Tracer trace(gVoidRecord);
}

TEST(TraceGlue, EntryAndExitOnEveryWayOut) {
    vextest::TraceCapture capture("VEXTEST=FLOW");
    EXPECT_EQ(traced(true), 7);
    EXPECT_EQ(traced(false), 0);
    plain();
    auto events = capture.events("traced");
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, RASTRC_EVENT_ENTRY);
    EXPECT_EQ(events[1].kind, RASTRC_EVENT_EXIT_STATUS);
    EXPECT_EQ(events[1].status, 7);
    EXPECT_EQ(events[1].line, gEarlyLine);
    EXPECT_EQ(events[2].kind, RASTRC_EVENT_ENTRY);
    EXPECT_EQ(events[3].kind, RASTRC_EVENT_EXIT_STATUS);
    EXPECT_EQ(events[3].status, 0);
    EXPECT_EQ(events[3].line, gLateLine);
    auto plainEvents = capture.events("plain");
    ASSERT_EQ(plainEvents.size(), 2u);
    EXPECT_EQ(plainEvents[0].kind, RASTRC_EVENT_ENTRY);
    EXPECT_EQ(plainEvents[1].kind, RASTRC_EVENT_EXIT);
    EXPECT_EQ(events[0].unit, "VEXTEST");
}

TEST(TraceGlue, MessagesOnlyForClassesSetExceptAlways) {
    struct Case {
        const char* settings;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"VEXTEST=NONE", {"always"}},
        {"VEXTEST=ERROR", {"error two\n", "always"}},
        {"VEXTEST=DETAIL", {"detail 1\n", "always"}},
        {"VEXTEST=ALL", {"detail 1\n", "error two\n", "always"}},
        {"VEXTEST=NONE;VEXTEST.traced=DETAIL", {"detail 1\n", "always"}},
    };
    for (const Case& c : cases) {
        vextest::TraceCapture capture(c.settings);
        traced(false);
        EXPECT_EQ(capture.messages("traced"), c.expected) << c.settings;
        EXPECT_TRUE(capture.events("traced").empty() || std::string(c.settings).find("ALL") != std::string::npos)
            << c.settings;
    }
}

TEST(TraceGlue, CachedFlagsUsedUntilSyncValueChanges) {
    vextest::TraceCapture capture("VEXTEST=FLOW");
    traced(false);  // synchronises the record
    uint32_t sync = gTestSync.syncValue.load();
    EXPECT_EQ(gStatusRecord.cachedSync.load(), sync);
    EXPECT_EQ(gStatusRecord.cachedFlags.load(), vex::kTraceFlow);

    // While the sync values agree the cached flags are used as they stand, even if they are stale.
    gStatusRecord.cachedFlags.store(0);
    capture.clear();
    traced(false);
    EXPECT_TRUE(capture.events("traced").empty());

    // A bump of the unit's sync value makes the next entry ask the trace library again.
    rastrc_bump_sync();
    EXPECT_NE(gTestSync.syncValue.load(), sync);
    traced(false);
    EXPECT_EQ(capture.events("traced").size(), 2u);
    EXPECT_EQ(gStatusRecord.cachedSync.load(), gTestSync.syncValue.load());

    // A change of the settings bumps the sync value too.
    rastrc_configure("VEXTEST=NONE");
    capture.clear();
    traced(false);
    EXPECT_TRUE(capture.events("traced").empty());
}

}  // namespace
