// Tests of the trace library: class selection, synchronisation of the cached words, events and messages
// as the sink and the output see them, and tracing from many threads while the settings change.
#include "host/rastrc/rastrc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/tracer.h"
#include "rastrc/trace_fixtures.h"
#include "support/locale_fixture.h"

namespace {

using vextest::SeenRecord;
using vextest::TestFunction;
using vextest::TestUnit;

// The library is process-wide: every test starts from no settings, no units seen, no line output and
// a recording sink, and leaves it so.
class RastrcTest : public ::testing::Test {
protected:
    // The units go before the reset because a reset advances the sync value of every unit still
    // known. With none known it writes to no unit. Output is switched off last, so a test that
    // does not call traceToFile sees its records through the sink alone.
    void SetUp() override {
        rastrc_forget_units(nullptr);
        rastrc_reset();
        rastrc_set_output_file(nullptr);
        rastrc_set_output_enabled(0);
        rastrc_set_sink(&vextest::RecordingSink::receive, &sink_);
    }
    // The sink goes first, since the library holds a raw pointer to sink_, which dies with the
    // fixture. Forgetting must come before the reset: the test body's units are already destroyed
    // here, and the reset would otherwise write to their sync values.
    void TearDown() override {
        rastrc_set_sink(nullptr, nullptr);
        rastrc_forget_units(nullptr);  // the units below die with the test
        rastrc_reset();
        rastrc_set_output_file(nullptr);
        rastrc_set_output_enabled(1);
        // path_ is empty unless traceToFile ran. The library has been moved off the file above,
        // before its name is removed.
        if (!path_.empty()) std::remove(path_.c_str());
    }

    // Sends the lines to a fresh temporary file.
    void traceToFile() {
        // mkstemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char name[] = "/tmp/rastrc_test_XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        // Stored before the switch is asserted, so that TearDown removes the file even when the
        // library refuses it.
        path_ = name;
        ASSERT_EQ(rastrc_set_output_file(path_.c_str()), 0);
        // SetUp left output off. Switching it on only after the file is set keeps lines from
        // reaching the previous output.
        rastrc_set_output_enabled(1);
    }

    // Writes `message` alone into the emptied file from line 42 of `function`, and checks the lines it
    // became: after `place` the first line holds bodies[0]; each later body, "+" and its text, is a
    // continuation line indented to where the first body began.
    void expectMessageLines(TestFunction& function, const std::string& place, const char* message,
                            const std::vector<std::string>& bodies) {
        // The file is emptied by path while the library still has it as its output. This relies on
        // the library appending: the next line then lands at the start, not behind a gap of zero
        // bytes.
        ASSERT_EQ(truncate(path_.c_str(), 0), 0);
        // RAS1_Printf does not synchronise the function, so no unit line appears and the file
        // holds this message alone. The message is passed through "%s" so that it is taken as
        // data, not as a format.
        RAS1_Printf(&function.record, 42, "%s", message);
        const std::vector<std::string> lines = fileLines();
        // A failed ASSERT leaves only this helper, and the caller goes on with its next case. The
        // check also guards the indexing of lines and bodies below.
        ASSERT_EQ(lines.size(), bodies.size());
        const size_t marker = lines[0].find(place);
        ASSERT_NE(marker, std::string::npos);
        // The indent is measured, since the thread number's width varies. With a 24-character
        // time, thread 1234 and the 20 characters of "VEXTEST fetchRow:42 ", it is 25 + 5 + 20 =
        // 50.
        const size_t indent = marker + place.size();
        EXPECT_EQ(lines[0].substr(indent), bodies[0]);
        // substr(1) drops the "+" mark. A body of "+" alone therefore expects a line of nothing
        // but the indent, not an empty line.
        for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i], std::string(indent, ' ') + bodies[i].substr(1));
    }

    // Opens the file afresh on each call, so callers see what has been written so far. It is read
    // while the library still has it as output, which works only if lines are flushed as they are
    // written. A final line feed yields no extra empty line.
    std::vector<std::string> fileLines() const {
        std::ifstream in(path_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Its address is handed to the library as the sink's context, so it has to outlive the time
    // the sink is set.
    vextest::RecordingSink sink_;
    std::string path_;
};

// ---------------------------------------------------------------------------------------------------
// Class selection

struct Probe {
    const char* unit;
    const char* function;
    uint32_t expected;
};

// One settings text and the flags that several functions must get under it. Probing a second unit
// or function shows that a setting does not spread further than it should.
struct SelectionCase {
    const char* settings;
    std::vector<Probe> probes;
};

TEST_F(RastrcTest, SelectsClassesPerUnitAndFunction) {
    using namespace vex;
    // The six classes together make 0xDD, which has exactly six bits set. 0x02 and 0x20 belong to
    // no class.
    const uint32_t all = kTraceError | kTraceFlow | kTraceNodes | kTraceRequest | kTraceCursor | kTraceDetail;
    // The cases fix the order of precedence: UNIT.function, then UNIT, then *.function, then *,
    // and ERROR where nothing matches. Of two settings for the same name the later wins, so
    // "VEXTEST=FLOW;VEXTEST=REQUEST" gives REQUEST. Numbers may be hexadecimal or decimal, and
    // 0x02 is taken here although no class has that bit; only rastrc_check_settings refuses it.
    const SelectionCase cases[] = {
        {"", {{"VEXTEST", "fetchRow", kTraceError}, {"VEXOTHER", "other", kTraceError}}},
        {"VEXTEST=FLOW", {{"VEXTEST", "fetchRow", kTraceFlow}, {"VEXOTHER", "fetchRow", kTraceError}}},
        {"VEXTEST=FLOW;VEXTEST.fetchRow=DETAIL",
         {{"VEXTEST", "fetchRow", kTraceDetail}, {"VEXTEST", "other", kTraceFlow}}},
        {"VEXTEST.fetchRow=DETAIL", {{"VEXTEST", "fetchRow", kTraceDetail}, {"VEXTEST", "other", kTraceError}}},
        {"*=ALL", {{"VEXTEST", "fetchRow", all}, {"VEXOTHER", "other", all}}},
        {"*=ALL;VEXTEST=NONE", {{"VEXTEST", "fetchRow", 0}, {"VEXOTHER", "other", all}}},
        // A unit's own setting wins over a function setting of "*".
        {"*.fetchRow=CURSOR;VEXTEST=ERROR",
         {{"VEXTEST", "fetchRow", kTraceError},
          {"VEXOTHER", "fetchRow", kTraceCursor},
          {"VEXOTHER", "x", kTraceError}}},
        // Unit and class names match whatever their case.
        {"vextest=error+flow", {{"VEXTEST", "fetchRow", kTraceError | kTraceFlow}}},
        {"VEXTEST=Cursor", {{"VexTest", "fetchRow", kTraceCursor}}},
        {"VEXTEST=0x15;VEXOTHER=200", {{"VEXTEST", "fetchRow", 0x15}, {"VEXOTHER", "other", 200}}},
        {"VEXTEST=NODES+0x02", {{"VEXTEST", "fetchRow", kTraceNodes | 0x02}}},
        {" VEXTEST = FLOW , Nodes ; VEXTEST . other = CURSOR ;",
         {{"VEXTEST", "fetchRow", kTraceFlow | kTraceNodes}, {"VEXTEST", "other", kTraceCursor}}},
        {"VEXTEST=FLOW;VEXTEST=REQUEST", {{"VEXTEST", "fetchRow", kTraceRequest}}},
        // Function names match exactly.
        {"VEXTEST.FetchRow=ALL", {{"VEXTEST", "fetchRow", kTraceError}, {"VEXTEST", "FetchRow", all}}},
        // A unit name is the whole name, not a prefix.
        {"VEXTES=ALL", {{"VEXTEST", "fetchRow", kTraceError}}},
    };
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.settings);
        // There is no reset between cases because configuring replaces all earlier settings. The
        // fourth case shows it: VEXTEST.other falls back to ERROR although the case before had set
        // VEXTEST=FLOW.
        ASSERT_EQ(rastrc_configure(c.settings), 0);
        for (const Probe& p : c.probes) {
            SCOPED_TRACE(std::string(p.unit) + "." + p.function);
            TestUnit unit(p.unit);
            TestFunction function(unit, p.function);
            EXPECT_EQ(RAS1_Sync(&function.record), p.expected);
            EXPECT_EQ(function.record.cachedFlags.load(), p.expected);
        }
        // The probes' units are gone by now. Left known to the library, they would have their sync
        // values written by the next configure.
        rastrc_forget_units(nullptr);
    }
}

// Unit and class names match whatever their case by ASCII, in any C locale: in a Turkish one the C
// library would fold "detail" to "DETA\xDDL", and the unit "vexi" to another name than "VEXI".
TEST_F(RastrcTest, NamesMatchWhateverTheCaseInAnyLocale) {
    VEX_IN_TURKISH_CTYPE(turkish);
    ASSERT_EQ(rastrc_configure("vexi=detail+error;VEXI.list=flow"), 0);
    TestUnit upper("VEXI");
    TestUnit lower("vexi");
    TestFunction fetch(upper, "fetchRow");
    TestFunction list(lower, "list");
    // The two spellings name one unit: "VEXI" takes the entry written "vexi", and the lower-case
    // record takes the function entry written "VEXI.list".
    EXPECT_EQ(fetch.enter(), vex::kTraceDetail | vex::kTraceError);
    EXPECT_EQ(list.enter(), vex::kTraceFlow);
    // Both records match this name. The one synchronised first is returned, and fetch entered
    // before list.
    EXPECT_EQ(rastrc_find_unit("vexi"), &upper.record);
    rastrc_set_classes("vexi", nullptr, vex::kTraceCursor);
    EXPECT_EQ(fetch.enter(), vex::kTraceCursor);
}

TEST_F(RastrcTest, SetClassesAddsToTheSettings) {
    TestUnit unit("VEXTEST");
    TestFunction fetch(unit, "fetchRow");
    TestFunction other(unit, "other");
    rastrc_set_classes("VEXTEST", nullptr, vex::kTraceFlow);
    // This keeps the FLOW set above, unlike a configure, which would discard it. The function
    // setting then outranks the unit's for fetchRow alone.
    rastrc_set_classes("vextest", "fetchRow", vex::kTraceCursor);
    EXPECT_EQ(fetch.enter(), vex::kTraceCursor);
    EXPECT_EQ(other.enter(), vex::kTraceFlow);

    rastrc_set_classes("*", nullptr, 0);
    rastrc_set_classes(nullptr, nullptr, 0x12345);  // no unit: no setting
    // The odd value would show up if it were stored: an empty unit taken as "*" would give
    // VEXOTHER.fetchRow 0x12345 instead of the 0 expected below.
    rastrc_set_classes("", "fetchRow", 0x12345);
    TestUnit another("VEXOTHER");
    TestFunction elsewhere(another, "fetchRow");
    EXPECT_EQ(elsewhere.enter(), 0u);
    // The "*" setting of 0 does not reach this function, whose own setting is more specific.
    EXPECT_EQ(fetch.enter(), vex::kTraceCursor);

    rastrc_reset();
    EXPECT_EQ(fetch.enter(), vex::kTraceError);
    EXPECT_EQ(elsewhere.enter(), vex::kTraceError);
}

TEST_F(RastrcTest, RejectsSettingsThatDoNotParseAndKeepsTheOldOnes) {
    ASSERT_EQ(rastrc_configure("VEXTEST=FLOW"), 0);
    TestUnit unit("VEXTEST");
    TestFunction function(unit, "fetchRow");
    ASSERT_EQ(function.enter(), vex::kTraceFlow);
    // Taken after the function has entered, so the unit is known to the library and a wrongly
    // applied text would advance this value.
    const uint32_t syncBefore = unit.sync();

    // Parsing is all or nothing: "VEXTEST=ALL;junk" starts with a good entry, yet VEXTEST must
    // stay at FLOW. A trailing comma is refused, though a single trailing semicolon is accepted
    // elsewhere. 4294967296 and 0x100000000 are both one more than 32 bits can hold.
    const char* const bad[] = {
        "VEXTEST",
        "=FLOW",
        "VEXTEST=",
        "VEXTEST=BOGUS",
        "VEXTEST=FLOW,",
        "VEXTEST=+FLOW",
        "VEXTEST.=FLOW",
        ".fetchRow=FLOW",
        "VEX TEST=FLOW",
        "VEXTEST.fetch Row=FLOW",
        "VEXTEST=12abc",
        "VEXTEST=-1",
        "VEXTEST=0x",
        "VEXTEST=0x100000000",
        "VEXTEST=4294967296",
        "VEXTEST=ALL;junk",
        "VEXTEST=FLOW NODES",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(rastrc_configure(text), -1);
    }
    // Null is refused, whereas an empty text is valid and simply leaves every unit at ERROR.
    EXPECT_EQ(rastrc_configure(nullptr), -1);

    EXPECT_EQ(unit.sync(), syncBefore) << "a rejected text must not look like a change";
    EXPECT_EQ(function.enter(), vex::kTraceFlow);
    EXPECT_EQ(rastrc_configure("VEXTEST=0xFFFFFFFF"), 0) << "the largest 32-bit number is accepted";
    EXPECT_EQ(function.enter(), 0xFFFFFFFFu);
}

// The check names the entry at fault and why, and with a unit list refuses the others; it changes
// nothing, and the message never overruns its buffer.
TEST_F(RastrcTest, CheckNamesTheBadEntryAndRefusesUnknownUnits) {
    ASSERT_EQ(rastrc_configure("VEXTEST=FLOW"), 0);
    TestUnit unit("VEXTEST");
    const uint32_t syncBefore = unit.sync();
    // The list ends at the null pointer, not at a count, so a name added here belongs before it.
    const char* const units[] = {"VEXTEST", "VEXMSQL", nullptr};
    struct Case {
        const char* text;
        const char* const* units;
        const char* message;
    };
    // An empty message marks a text that must pass. Without a unit list any unit name passes.
    // Entries are counted from 1, and an empty one counts too: in "*=ERROR;;" it is entry 2, while
    // a single final semicolon adds none. The quoted entry is trimmed of outer blanks. 0x999 fails
    // because 0x800 and 0x100 lie outside 0xDD; its low byte, 0x99, would pass.
    const Case cases[] = {
        {"VEXTEST=FLOW; vexmsql.fetch=ALL; *=ERROR", units, ""},
        {"NOSUCH=ALL", nullptr, ""},
        {"VEXTEST=FLOW;NOSUCH=ALL", units, "entry 2 'NOSUCH=ALL': unknown unit NOSUCH (VEXTEST, VEXMSQL or *)"},
        {" nosuch.f = ALL ", units, "entry 1 'nosuch.f = ALL': unknown unit NOSUCH (VEXTEST, VEXMSQL or *)"},
        {"VEXTEST=ALL;junk", units, "entry 2 'junk': not UNIT=CLASSES"},
        {"=FLOW", units, "entry 1 '=FLOW': no unit before '='"},
        {"VEX TEST=FLOW", units, "entry 1 'VEX TEST=FLOW': a blank inside a name"},
        {"VEXTEST=FLOW,", units, "entry 1 'VEXTEST=FLOW,': a class is missing"},
        {"VEXTEST=0x100000000", units, "entry 1 'VEXTEST=0x100000000': '0x100000000' is not a 32-bit number"},
        {"VEXTEST=0xDD;", units, ""},
        {"*=ERROR;;", units, "entry 2: empty (';' twice, or first)"},
        {";VEXTEST=ALL", units, "entry 1: empty (';' twice, or first)"},
        {"VEXTEST=FLOW; vexmsql.f=0x999", units,
         "entry 2 'vexmsql.f=0x999': 0x999 names bits that no class has (ALL is 0xDD)"},
        {"VEXTEST=0x2", units, "entry 1 'VEXTEST=0x2': 0x2 names bits that no class has (ALL is 0xDD)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char message[256];
        // Filled with non-zero bytes so that a passing check has to write the empty string itself.
        std::memset(message, 'x', sizeof message);
        EXPECT_EQ(rastrc_check_settings(c.text, c.units, message, sizeof message), *c.message == '\0' ? 0 : -1);
        EXPECT_STREQ(message, c.message);
    }
    // Seven characters and the terminator fit, which cuts "entry 1 'NOSUCH=ALL'..." right after
    // "entry 1".
    char small[8];
    EXPECT_EQ(rastrc_check_settings("NOSUCH=ALL", units, small, sizeof small), -1);
    EXPECT_STREQ(small, "entry 1");
    // A caller that wants only the verdict may pass no buffer with size 0.
    EXPECT_EQ(rastrc_check_settings(nullptr, units, nullptr, 0), -1);
    EXPECT_EQ(unit.sync(), syncBefore) << "a check is not a change";
}

// ---------------------------------------------------------------------------------------------------
// Synchronisation

TEST_F(RastrcTest, SyncStoresTheFlagsAndTheUnitSyncValue) {
    ASSERT_EQ(rastrc_configure("VEXTEST=REQUEST"), 0);
    TestUnit unit("VEXTEST");
    // A unit starts at 1, so 7 shows that the function's cached value is copied from its unit's
    // anchor and is not a constant.
    unit.anchor.syncValue.store(7);
    TestFunction function(unit, "fetchRow");

    EXPECT_EQ(RAS1_Sync(&function.record), vex::kTraceRequest);
    EXPECT_EQ(function.record.cachedFlags.load(), vex::kTraceRequest);
    EXPECT_EQ(function.record.cachedSync.load(), 7u);
    EXPECT_EQ(unit.sync(), 7u) << "synchronising does not change the unit's sync value";
}

TEST_F(RastrcTest, EverySettingsChangeBumpsEachUnitSeen) {
    TestUnit seen("VEXTEST");
    TestFunction function(seen, "fetchRow");
    TestUnit unseen("VEXOTHER");
    ASSERT_EQ(function.enter(), vex::kTraceError);

    struct Change {
        const char* name;
        // A plain function pointer suffices because the lambdas below capture nothing.
        void (*apply)();
        uint32_t flagsAfter;
    };
    // The order matters, as each change builds on the one before. The function setting of NODES
    // outranks the unit's FLOW, bump_sync then leaves the flags at NODES, and only the reset
    // brings back ERROR.
    const Change changes[] = {
        {"configure", [] { ASSERT_EQ(rastrc_configure("VEXTEST=FLOW"), 0); }, vex::kTraceFlow},
        {"set_classes", [] { rastrc_set_classes("VEXTEST", "fetchRow", vex::kTraceNodes); }, vex::kTraceNodes},
        {"bump_sync", [] { rastrc_bump_sync(); }, vex::kTraceNodes},
        {"reset", [] { rastrc_reset(); }, vex::kTraceError},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const uint32_t before = seen.sync();
        change.apply();
        // Exactly one step per change, even for bump_sync, which alters no setting. The function's
        // cached value lags behind until its next entry, and that difference is what makes it
        // fetch its flags again.
        EXPECT_EQ(seen.sync(), before + 1);
        EXPECT_NE(function.record.cachedSync.load(), seen.sync()) << "the next entry must synchronise";
        EXPECT_EQ(function.enter(), change.flagsAfter);
        EXPECT_EQ(function.record.cachedSync.load(), seen.sync());
    }
    EXPECT_EQ(unseen.sync(), 1u) << "a unit the library has not seen is left alone";
}

TEST_F(RastrcTest, SyncValueNeverBecomesZero) {
    // A function record that never synchronised holds 0 in its cached sync value; a unit sync value of 0
    // would let it take its zero flags without synchronising.
    TestUnit unit("VEXTEST");
    // One step below the wrap: adding 1 gives 0, which has to be skipped, so the next value is 1.
    unit.anchor.syncValue.store(0xFFFFFFFFu);
    TestFunction function(unit, "fetchRow");
    // Without this the library would not know the unit, and the bump below would pass it by.
    RAS1_Sync(&function.record);
    rastrc_bump_sync();
    EXPECT_EQ(unit.sync(), 1u);
}

constinit TraceSyncAnchor gStaticAnchor{1, 0};
// Static storage places this record in the executable's own image, which is how the library can
// tell which loaded object it belongs to. Each text is followed by its length, as in "VEXSTAT", 7,
// so the two must be changed together.
const TraceUnitRecord gStaticUnit{
    vex::kTraceUnitVersion,          0, "VEXSTAT", 7, "Dec 22 2026", 11, "10:00:00", 8, "level200", 8, "*", 1, 0, 0,
    &vextest::testBuildInfoAccessor, 0};

TEST_F(RastrcTest, ForgetsTheUnitsOfOneLoadedObject) {
    // This executable's data holds the static unit; the heap unit lies in no loaded object.
    TraceFunctionRecord staticFunction{&gStaticUnit, "stat", 4, 1, &gStaticAnchor.syncValue, 512, 0, 0, 0, 0};
    TestUnit heapUnit("VEXTEST");
    TestFunction heapFunction(heapUnit, "fetchRow");
    // The function record itself is a local variable. What counts for forgetting is where the unit
    // record lies, and that is in static data.
    RAS1_Sync(&staticFunction);
    RAS1_Sync(&heapFunction.record);

    EXPECT_EQ(rastrc_forget_units(heapUnit.storage.c_str()), 0) << "an address in no loaded object";
    // The result is the number of units forgotten. The heap unit is known too but is not counted,
    // as it lies outside the executable.
    EXPECT_EQ(rastrc_forget_units(&gStaticUnit), 1);
    EXPECT_EQ(rastrc_forget_units(&gStaticUnit), 0) << "already forgotten";

    const uint32_t staticBefore = gStaticAnchor.syncValue.load();
    const uint32_t heapBefore = heapUnit.sync();
    rastrc_bump_sync();
    // A forgotten unit no longer hears of changes. Its functions would keep their cached flags
    // until something synchronises them again.
    EXPECT_EQ(gStaticAnchor.syncValue.load(), staticBefore);
    EXPECT_EQ(heapUnit.sync(), heapBefore + 1);

    // Null means every unit here, and the heap unit is the one left. plugreg_forget_module
    // differs: given null, it forgets nothing.
    EXPECT_EQ(rastrc_forget_units(nullptr), 1);
    rastrc_bump_sync();
    EXPECT_EQ(heapUnit.sync(), heapBefore + 1);
}

// ---------------------------------------------------------------------------------------------------
// Events and messages

// Each call and the line number it should report stand on one line.
// clang-format off
int32_t tracedWithStatus(TraceFunctionRecord& record, int32_t status, int32_t lines[4]) {
    // Fills lines with the places of the entry, the two messages that are written and the exit, in
    // that order. The DETAIL message gets no slot because its class is off in the calling test.
    vex::Tracer trace(record); lines[0] = __LINE__;
    VEX_TRACE(trace, vex::kTraceError, "failed with %d on %s\n", status, "VEXNODE"); lines[1] = __LINE__;
    VEX_TRACE(trace, vex::kTraceDetail, "detail is off\n");
    VEX_TRACE_ALWAYS(trace, "always %.3s", "written"); lines[2] = __LINE__;
    // The line is noted one ahead because no statement can run after the return below. The two
    // lines must stay adjacent.
    lines[3] = __LINE__ + 1;
    return trace.leave(status);
}

// Never calls leave, so the exit is written when the tracer goes out of scope, and it has neither
// a status nor a line.
void tracedWithoutStatus(TraceFunctionRecord& record, int32_t* entryLine) {
    vex::Tracer trace(record); *entryLine = __LINE__;
}
// clang-format on

TEST_F(RastrcTest, TracerEventsAndMessagesReachTheSink) {
    // FLOW lets the entry and exit events through and ERROR the first message. DETAIL stays off,
    // so its message must be missing from the sink.
    ASSERT_EQ(rastrc_configure("VEXTEST=FLOW+ERROR"), 0);
    TestUnit unit("VEXTEST");
    TestFunction withStatus(unit, "vexsqlp");
    TestFunction withoutStatus(unit, "RSLTinit");

    int32_t lines[4] = {};
    EXPECT_EQ(tracedWithStatus(withStatus.record, -62, lines), -62);
    int32_t plainEntry = 0;
    tracedWithoutStatus(withoutStatus.record, &plainEntry);

    const std::vector<SeenRecord> seen = sink_.taken();
    // Four records come from the first function and two from the second. The check also keeps the
    // loop below within the expected table.
    ASSERT_EQ(seen.size(), 6u);
    const struct {
        const char* function;
        int32_t line;
        int32_t kind;
        int32_t status;
        const char* text;
    } expected[] = {
        {"vexsqlp", lines[0], RASTRC_EVENT_ENTRY, 0, ""},
        {"vexsqlp", lines[1], RASTRC_MESSAGE, 0, "failed with -62 on VEXNODE\n"},
        {"vexsqlp", lines[2], RASTRC_MESSAGE, 0, "always wri"},
        {"vexsqlp", lines[3], RASTRC_EVENT_EXIT_STATUS, -62, ""},
        {"RSLTinit", plainEntry, RASTRC_EVENT_ENTRY, 0, ""},
        {"RSLTinit", 0, RASTRC_EVENT_EXIT, 0, ""},  // no leaving(): the exit names line 0
    };
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].unit, "VEXTEST");
        EXPECT_EQ(seen[i].function, expected[i].function);
        EXPECT_EQ(seen[i].line, expected[i].line);
        EXPECT_EQ(seen[i].kind, expected[i].kind);
        EXPECT_EQ(seen[i].status, expected[i].status);
        EXPECT_EQ(seen[i].text, expected[i].text);
    }
}

TEST_F(RastrcTest, DirectCallsReachTheSinkExactly) {
    TestUnit unit("VEXTEST");
    TestFunction function(unit, "fetchRow");
    const std::string longText(10000, 'x');

    // The function has not synchronised and yet its calls are delivered: these two calls do not
    // test classes themselves. That is left to the caller, as VEX_TRACE does before it formats
    // anything.
    RAS1_Event(&function.record, 11, vex::kEventExitStatus, INT32_MIN);
    RAS1_Event(&function.record, 12, 7);  // not an event kind: nothing is written
    // The long text shows that a message is not cut to a fixed buffer. %8X pads 0xBEEF on the left
    // to "    BEEF", and %-4d pads 5 on the right to "5   ".
    RAS1_Printf(&function.record, 13, "%s|%8X|%-4d|", longText.c_str(), 0xBEEFu, 5);
    // A null format writes nothing, while the empty text on the next line is still a message and
    // reaches the sink.
    RAS1_Printf(&function.record, 14, nullptr);
    RAS1_Printf(&function.record, 15, "%s", "");
    RAS1_Printf(nullptr, 16, "no record %d", 1);

    const std::vector<SeenRecord> seen = sink_.taken();
    // Six calls leave four records; the unknown event kind and the null format drop out. The null
    // record still gets through, with empty names.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].kind, RASTRC_EVENT_EXIT_STATUS);
    EXPECT_EQ(seen[0].status, INT32_MIN);
    EXPECT_EQ(seen[0].line, 11);
    EXPECT_EQ(seen[1].line, 13);
    EXPECT_EQ(seen[1].text, longText + "|    BEEF|5   |");
    EXPECT_EQ(seen[2].line, 15);
    EXPECT_EQ(seen[2].text, "");
    EXPECT_EQ(seen[3].unit, "");
    EXPECT_EQ(seen[3].function, "");
    EXPECT_EQ(seen[3].text, "no record 1");
}

TEST_F(RastrcTest, WritesOneLinePerEventWithTimeThreadUnitAndPlace) {
    ASSERT_EQ(rastrc_configure("VEXTEST=ALL"), 0);
    traceToFile();
    TestUnit unit("VEXTEST");
    TestFunction function(unit, "fetchRow");
    TestFunction second(unit, "other");
    const std::time_t before = std::time(nullptr);

    // The first entry synchronises the unit and writes its description line. The second function
    // shares the unit, so it adds none, which leaves one unit line ahead of the five events.
    ASSERT_NE(function.enter(), 0u);
    ASSERT_NE(second.enter(), 0u);
    RAS1_Event(&function.record, 20, vex::kEventEntry);
    RAS1_Printf(&function.record, 21, "rows %d\n", 3);
    RAS1_Printf(&function.record, 22, "no line feed");
    RAS1_Event(&function.record, 23, vex::kEventExitStatus, -5);
    RAS1_Event(&second.record, 24, vex::kEventExit);

    const std::vector<std::string> lines = fileLines();
    ASSERT_EQ(lines.size(), 6u) << "one unit line, then one line per event";
    // The groups are the time to whole seconds, the thread number and the rest. The milliseconds
    // are matched but left out of the first group, since strptime below reads only whole seconds.
    const std::regex shape(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)\.\d{3}Z (\d+) (.*))");
    const std::string expected[] = {
        "Unit VEXTEST level220 Dec 22 2026 10:00:00; build EX220 20261220 Dec 20 2026 09:30:15",
        "VEXTEST fetchRow:20 Entry",
        "VEXTEST fetchRow:21 rows 3",
        "VEXTEST fetchRow:22 no line feed",
        "VEXTEST fetchRow:23 Exit status=-5",
        "VEXTEST other:24 Exit",
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(lines[i], parts, shape));
        EXPECT_EQ(parts[3].str(), expected[i]);
        EXPECT_EQ(parts[2].str(), std::to_string(gettid()));
        // Zeroed first because strptime sets only the fields its format names.
        std::tm when{};
        ASSERT_NE(strptime(parts[1].str().c_str(), "%Y-%m-%dT%H:%M:%S", &when), nullptr);
        // timegm reads the fields as UTC. mktime would apply the local time zone and shift the
        // result wherever that is not UTC.
        const std::time_t written = timegm(&when);
        EXPECT_GE(written, before - 1) << "the time is UTC";
        EXPECT_LE(written, std::time(nullptr) + 1);
    }
}

TEST_F(RastrcTest, MessageLinesAfterALineFeedAreIndented) {
    traceToFile();
    TestUnit unit("VEXTEST");
    TestFunction function(unit, "fetchRow");
    const std::string place = "VEXTEST fetchRow:42 ";
    // One final line feed ends the message and adds no line; a further one does. So "one\n" is a
    // single line, "one\n\n" gains a blank continuation, and "\n" alone is one line with an empty
    // body.
    const struct {
        const char* message;
        std::vector<std::string> bodies;  // "+" and the rest: a continuation line
    } cases[] = {
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"one\ntwo\n", {"one", "+two"}},
        {"one\n\nthree", {"one", "+", "+three"}},
        {"one\n\n", {"one", "+"}},
        {"\n", {""}},
        {"\tcol1\n  col2", {"\tcol1", "+  col2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        expectMessageLines(function, place, c.message, c.bodies);
    }
}

// A control character in a message or a name could make the output look like other lines (a carriage
// return moves back over what the line said) or drive a terminal: all but the tab and the line feed are
// written as \xHH.  The sink still receives the exact text.
TEST_F(RastrcTest, ControlCharactersAreWrittenAsEscapes) {
    traceToFile();
    TestUnit unit("VEXTEST");
    TestFunction function(unit, "fetchRow");
    const std::string place = "VEXTEST fetchRow:42 ";
    // A byte above 127 is kept only as part of valid UTF-8 that is no control: C3 A9 stays, C2 9B
    // is U+009B and is escaped, and E2 82 lacks its third byte. Since backslashes are kept, a
    // literal \x41 in a message looks just like an escape in the file. Some literals are split
    // because a hex escape swallows following hex digits: "\x9B2J" would read as \x9B2.
    const struct {
        const char* message;
        std::vector<std::string> bodies;  // "+" and the rest: a continuation line
    } cases[] = {
        {"a\rb", {"a\\x0Db"}},
        {"done\r2026-12-22T10:00:00.000Z 1 VEXTEST other:1 Exit",
         {"done\\x0D2026-12-22T10:00:00.000Z 1 VEXTEST other:1 Exit"}},
        {"one\r\ntwo", {"one\\x0D", "+two"}},
        {"bell\a esc\x1B[2J del\x7F vt\v ff\f", {"bell\\x07 esc\\x1B[2J del\\x7F vt\\x0B ff\\x0C"}},
        {"\x01\x1F", {"\\x01\\x1F"}},
        {"tab\tkept", {"tab\tkept"}},
        {"caf\xC3\xA9 \\x41", {"caf\xC3\xA9 \\x41"}},  // letters above 127 and backslashes stay as they are
        {"csi \xC2\x9B"
         "2J",
         {"csi \\xC2\\x9B2J"}},  // U+009B, a C1 control
        {"lone \x9B"
         "2J",
         {"lone \\x9B2J"}},                              // the same as one byte, not UTF-8
        {"latin-1 \xE9t\xE9", {"latin-1 \\xE9t\\xE9"}},  // not UTF-8
        {"cut \xE2\x82", {"cut \\xE2\\x82"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        expectMessageLines(function, place, c.message, c.bodies);
        // taken() leaves the records in the sink, as the two calls in a row show. They pile up
        // over the cases, so the latest is at the back.
        ASSERT_FALSE(sink_.taken().empty());
        EXPECT_EQ(sink_.taken().back().text, c.message);
    }

    // The same in the unit and function names a plug-in's records carry.
    ASSERT_EQ(truncate(path_.c_str(), 0), 0);
    TestUnit odd("VEX\rODD");
    TestFunction oddFunction(odd, "fetch\x1BRow");
    RAS1_Printf(&oddFunction.record, 7, "message");
    const std::vector<std::string> lines = fileLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" VEX\\x0DODD fetch\\x1BRow:7 message"), std::string::npos) << lines[0];
    EXPECT_EQ(sink_.taken().back().unit, "VEX\rODD");
    EXPECT_EQ(sink_.taken().back().function, "fetch\x1BRow");
}

TEST_F(RastrcTest, OutputSwitchesAndFiles) {
    traceToFile();
    TestUnit unit("VEXTEST");
    TestFunction function(unit, "fetchRow");

    // Switching output off does not drop the file: once it is on again, lines go there without the
    // file being set anew.
    rastrc_set_output_enabled(0);
    RAS1_Printf(&function.record, 1, "while off");
    EXPECT_TRUE(fileLines().empty());
    rastrc_set_output_enabled(1);
    EXPECT_EQ(rastrc_set_output_file("/nonexistent-dir/rastrc.log"), -1);
    RAS1_Printf(&function.record, 2, "after a failed switch");
    const std::vector<std::string> lines = fileLines();
    ASSERT_EQ(lines.size(), 1u) << "the earlier file stays the output";
    EXPECT_NE(lines[0].find("after a failed switch"), std::string::npos);
    EXPECT_EQ(sink_.taken().size(), 2u) << "the sink receives records whatever the output";

    // A file is appended to, never truncated.
    ASSERT_EQ(rastrc_set_output_file(path_.c_str()), 0);
    RAS1_Printf(&function.record, 3, "appended");
    // The line written after the failed switch is still there, joined by this one, though the same
    // file was opened a second time.
    EXPECT_EQ(fileLines().size(), 2u);
}

// ---------------------------------------------------------------------------------------------------
// Unit description

void noBuildInfo(BuildInfo** out) {
    *out = nullptr;
}

// Only two fields, so a reader has to respect the count in gTwoFields and not assume the full set.
const char* const kTwoFields[] = {"Jan 01 2027", "00:00:01"};
BuildInfo gTwoFields{2, 0, kTwoFields, nullptr};
void twoFields(BuildInfo** out) {
    *out = &gTwoFields;
}

const char* kSparseFields[vex::kBuildInfoFields] = {};
BuildInfo gSparse{vex::kBuildInfoFields, 0, kSparseFields, nullptr};
void sparseFields(BuildInfo** out) {
    // An empty field and a null one must both be skipped without leaving stray blanks, so the
    // description ends in just "build EX221". The indexes need kBuildInfoFields to be above 17.
    kSparseFields[16] = "";
    kSparseFields[17] = "EX221";  // the others stay null
    *out = &gSparse;
}

TEST_F(RastrcTest, DescribesAUnitWithWhateverBuildInformationItHas) {
    const struct {
        BuildInfoAccessor accessor;
        const char* expected;
    } cases[] = {
        {&vextest::testBuildInfoAccessor,
         "VEXTEST level220 Dec 22 2026 10:00:00; build EX220 20261220 Dec 20 2026 09:30:15"},
        {nullptr, "VEXTEST level220 Dec 22 2026 10:00:00; no build information"},
        {&noBuildInfo, "VEXTEST level220 Dec 22 2026 10:00:00; no build information"},
        {&twoFields, "VEXTEST level220 Dec 22 2026 10:00:00; build Jan 01 2027 00:00:01"},
        {&sparseFields, "VEXTEST level220 Dec 22 2026 10:00:00; build EX221"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        TestUnit unit("VEXTEST", c.accessor);
        // With no buffer the call only measures. The result leaves out the terminator, hence the +
        // 1 when the buffer is allocated.
        const int length = rastrc_describe_unit(&unit.record, nullptr, 0);
        ASSERT_EQ(length, static_cast<int>(std::strlen(c.expected)));
        // Exactly the size needed, filled with '#' so that a missing terminator does not pass for
        // an empty byte.
        std::vector<char> buffer(static_cast<size_t>(length) + 1, '#');
        EXPECT_EQ(rastrc_describe_unit(&unit.record, buffer.data(), buffer.size()), length);
        EXPECT_STREQ(buffer.data(), c.expected);
    }

    TestUnit unit("VEXTEST");
    char small[8];
    std::memset(small, '#', sizeof small);
    // The full length is returned even when the text is cut, so a result of at least the buffer
    // size tells the caller that it was. Here 7 characters and the terminator fit: "VEXTEST".
    EXPECT_GT(rastrc_describe_unit(&unit.record, small, sizeof small), 7);
    EXPECT_STREQ(small, "VEXTEST");
    EXPECT_EQ(rastrc_describe_unit(nullptr, small, sizeof small), -1);
}

TEST_F(RastrcTest, DescribesEachUnitOnceUntilItIsForgotten) {
    traceToFile();
    TestUnit unit("VEXTEST");
    TestFunction first(unit, "fetchRow");
    TestFunction second(unit, "other");
    RAS1_Sync(&first.record);
    RAS1_Sync(&second.record);
    RAS1_Sync(&first.record);
    rastrc_forget_units(nullptr);
    // The three calls before the forgetting gave one line between them, whichever function made
    // them. This one meets the unit as new and gives the second.
    RAS1_Sync(&second.record);

    int unitLines = 0;
    for (const std::string& line : fileLines())
        unitLines += line.find(" Unit VEXTEST level220 ") != std::string::npos ? 1 : 0;
    EXPECT_EQ(unitLines, 2);
}

// ---------------------------------------------------------------------------------------------------
// Threads

TEST_F(RastrcTest, TracesFromManyThreadsWhileTheSettingsChange) {
    traceToFile();
    TestUnit units[] = {TestUnit("VEXTEST"), TestUnit("VEXOTHER")};
    // The order is fixed by the loops below: the three VEXTEST functions, then the three VEXOTHER
    // ones. The table of final flags further down relies on it. The functions refer to their units
    // and, being declared later, are destroyed before them.
    std::vector<std::unique_ptr<TestFunction>> functions;
    for (TestUnit& unit : units)
        for (const char* name : {"fetchRow", "buildNodeList", "RSLTget"})
            functions.push_back(std::make_unique<TestFunction>(unit, name));

    constexpr int kWorkers = 6;
    // A minimum for each worker: one that is past this count stops as soon as the settings stop
    // changing.
    constexpr int kRounds = 1500;
    std::atomic<bool> changing{true};
    std::atomic<int> started{0};
    std::atomic<int> printed{0};
    std::thread changer([&] {
        while (started < kWorkers) std::this_thread::yield();  // change while they trace, not before
        for (int i = 0; i < 300; ++i) {
            EXPECT_EQ(rastrc_configure(i % 2 ? "VEXTEST=FLOW;VEXOTHER=NONE" : "*=ALL;VEXTEST.RSLTget=NONE"), 0);
            // Needed in each round because the configure above discards it. Between the two calls
            // workers may see VEXOTHER.fetchRow without its own setting.
            rastrc_set_classes("VEXOTHER", "fetchRow", vex::kTraceCursor);
        }
        // This replaces the last CURSOR setting for VEXOTHER.fetchRow as well, so that function
        // must end at DETAIL.
        EXPECT_EQ(rastrc_configure("VEXTEST=CURSOR;VEXOTHER=DETAIL;VEXOTHER.RSLTget=NODES"), 0);
        // Cleared only after the final settings are in place, so workers go on entering functions
        // during the last change too.
        changing = false;
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        // w is captured by value, since the loop goes on changing it while the thread runs.
        workers.emplace_back([&, w] {
            ++started;
            // Every worker goes on until the settings stop changing, then a little longer.
            for (int round = 0; changing || round < kRounds; ++round) {
                // Starting points are staggered by worker: in round 4, worker 1 uses index (4 + 1)
                // % 6 = 5, VEXOTHER's RSLTget. Workers run at their own pace, so they still meet
                // on the same record and synchronise it at the same time.
                TestFunction& function = *functions[static_cast<size_t>(round + w) % functions.size()];
                // Printing only in each fourth round keeps the file small while every round still
                // exercises the entry. printed counts just the messages sent, which the totals
                // below depend on.
                if (function.enter() != 0 && round % 4 == 0) {
                    RAS1_Printf(&function.record, round, "worker %d round %d\nsecond line", w, round);
                    ++printed;
                }
            }
        });
    }
    changer.join();
    for (std::thread& worker : workers) worker.join();

    // Whatever the interleaving, every function's next entry sees the final settings.
    const uint32_t final[] = {vex::kTraceCursor, vex::kTraceCursor, vex::kTraceCursor,
                              vex::kTraceDetail, vex::kTraceDetail, vex::kTraceNodes};
    for (size_t i = 0; i < functions.size(); ++i) {
        SCOPED_TRACE(functions[i]->storage);
        EXPECT_EQ(functions[i]->enter(), final[i]);
    }

    // A message of two lines is one record at the sink. The count is final here because all
    // workers have been joined.
    EXPECT_EQ(sink_.taken().size(), static_cast<size_t>(printed.load()));
    // Two lines per message and one per unit, none torn: each first line whole, each second line blank-led.
    const std::vector<std::string> lines = fileLines();
    // The last 2 are the lines describing the two units. Nothing forgets a unit during the run, so
    // neither is described again whatever the settings do.
    ASSERT_EQ(lines.size(), 2u * static_cast<size_t>(printed.load()) + 2u);
    // The single \d for the worker is enough for numbers 0 to 5; more than ten workers would need
    // \d+.
    const std::regex first(R"(\S+ \d+ (Unit .*|VEX(TEST|OTHER) \w+:\d+ worker \d round \d+))");
    const std::regex second(R"( +second line)");
    bool expectSecond = false;
    for (const std::string& line : lines) {
        if (expectSecond) {
            ASSERT_TRUE(std::regex_match(line, second)) << line;
            expectSecond = false;
        } else {
            ASSERT_TRUE(std::regex_match(line, first)) << line;
            // A message line must be followed at once by its own second line, so another thread's
            // line in between fails the test. A unit line stands alone and leaves the next line to
            // be a first one.
            expectSecond = line.find(" Unit ") == std::string::npos;
        }
    }
}

}  // namespace
