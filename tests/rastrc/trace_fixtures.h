// Trace records built by hand for the trace library's tests, laid out as VEX_TRACE_UNIT and
// VEX_TRACE_FUNCTION lay out a plug-in's, and a sink that keeps copies of what it receives.
//
// The names are handed over as pointer and length into longer text, so a library that reads past the
// length (or expects a terminator) shows up as a wrong name.
#ifndef VEX_TESTS_PLATFORM_TRACE_FIXTURES_H
#define VEX_TESTS_PLATFORM_TRACE_FIXTURES_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame/entry_records.h"
#include "frame/trace_records.h"
#include "host/rastrc/rastrc.h"
#include "support/trace_capture.h"

namespace vextest {

inline const char* const kTestFields[vex::kBuildInfoFields] = {"Dec 20 2026",
                                                               "09:30:15",
                                                               "generated/buildstamp.cpp",
                                                               "",
                                                               "x86_64",
                                                               "x86_64",
                                                               "builder",
                                                               "",
                                                               "",
                                                               "",
                                                               "buildhost",
                                                               "",
                                                               "Linux",
                                                               "Linux",
                                                               "DV",
                                                               "vex",
                                                               "20261220",
                                                               "EX220"};
inline const char* const kTestNotices[vex::kBuildInfoNotices] = {"First notice line", "Second notice line", ""};
inline BuildInfo gTestBuildInfo{vex::kBuildInfoFields, vex::kBuildInfoNotices, kTestFields, kTestNotices};

// The tests' stand-in for a plug-in's build-information accessor.
extern "C" inline void testBuildInfoAccessor(BuildInfo** out) {
    *out = &gTestBuildInfo;
}

// A traced unit: its sync anchor and its TraceUnitRecord.  `name` is copied and followed by junk that
// the record's length leaves out.
struct TestUnit {
    explicit TestUnit(const std::string& unitName, BuildInfoAccessor accessor = &testBuildInfoAccessor)
        : storage(unitName + "junk"),
          record{vex::kTraceUnitVersion,
                 0x8000,
                 storage.c_str(),
                 static_cast<int32_t>(unitName.size()),
                 "Dec 22 2026",
                 11,
                 "10:00:00",
                 8,
                 "level220",
                 8,
                 "*",
                 1,
                 0,
                 0,
                 accessor,
                 0} {}
    TestUnit(const TestUnit&) = delete;
    TestUnit& operator=(const TestUnit&) = delete;

    uint32_t sync() const { return anchor.syncValue.load(); }

    TraceSyncAnchor anchor{1, 0};
    std::string storage;
    TraceUnitRecord record;
};

// A traced function of a TestUnit.
struct TestFunction {
    TestFunction(TestUnit& unit, const std::string& traceName, int32_t startLine = 100)
        : storage(traceName + "Junk"),
          record{&unit.record,
                 storage.c_str(),
                 static_cast<int32_t>(traceName.size()),
                 startLine,
                 &unit.anchor.syncValue,
                 vex::kTraceFunctionKind,
                 0,
                 0,
                 0,
                 0} {}
    TestFunction(const TestFunction&) = delete;
    TestFunction& operator=(const TestFunction&) = delete;

    // The flags a function takes at entry, as the plug-ins' Tracer takes them.
    uint32_t enter() {
        if (record.cachedSync.load(std::memory_order_relaxed) == record.unitSync->load(std::memory_order_relaxed))
            return record.cachedFlags.load(std::memory_order_relaxed);
        return RAS1_Sync(&record);
    }

    std::string storage;
    TraceFunctionRecord record;
};

// A copy of one RastrcRecord.
using SeenRecord = vextest::TraceEntry;

struct RecordingSink {
    static void receive(const RastrcRecord* record, void* context) {
        auto* self = static_cast<RecordingSink*>(context);
        std::lock_guard lock(self->mutex);
        self->records.push_back(
            {record->unit, record->function, record->line, record->kind, record->status, record->text});
    }

    std::vector<SeenRecord> taken() {
        std::lock_guard lock(mutex);
        return records;
    }

    std::mutex mutex;
    std::vector<SeenRecord> records;
};

}  // namespace vextest

#endif  // VEX_TESTS_PLATFORM_TRACE_FIXTURES_H
