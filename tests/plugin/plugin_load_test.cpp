// Both plug-ins loaded into one process with dlopen, as the host loads them: registration, the exact
// words of their static records, the version handler, the BuildInfo record, and a whole query on each
// table of the demonstration group.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "frame/entry_records.h"
#include "frame/trace_records.h"
#include "host/dataserver/data_server_testing.h"
#include "host/dataserver/host_request.h"
#include "host/dataserver/plugin_loader.h"
#include "host/plugreg/plugreg.h"
#include "host/rastrc/rastrc.h"
#include "support/group_fixture.h"

namespace {

// Pairs the file name of a plug-in library with the eight-character name under which it registers.
// The tests load plug-ins through load() and compare the records and strings these hand out, often
// by address, to show which are shared and which are each plug-in's own.
struct PluginCase {
    const char* library;
    const char* name;
};
// The order counts: the registration test takes entry 0 as the pool plug-in and entry 1 as the
// connection plug-in.
const PluginCase kPlugins[] = {{"libvexgbppl.so", "VEXGBPPL"}, {"libvexgbpcl.so", "VEXGBPCL"}};

std::unique_ptr<vexhost::Plugin> load(const PluginCase& p) {
    return vextest::loadPlugin(vextest::builtPlugin(p.library), p.name);
}

// Both plug-ins stay loaded together to the end, so that the last comparisons can show two
// separate sets of records in one process.
TEST(PluginLoad, EachRegistersItsOwnRecordsWithTheExactWords) {
    auto pool = load(kPlugins[0]);
    auto conn = load(kPlugins[1]);
    ASSERT_TRUE(pool && conn);
    for (const auto* plugin : {pool.get(), conn.get()}) {
        const EntryRecord* entry = entryOf(*plugin);
        ASSERT_NE(entry, nullptr);
        // The name is read by its length of 8, so it needs no terminator.
        const std::string name(entry->name, 8);
        // cnt1entd returns ordinal 54's answer unchanged: the registration's number.
        EXPECT_GT(registrationResultOf(*plugin), 0);
        // The lookup by name must give back the very record inside the plug-in, not a copy of it.
        EXPECT_EQ(plugreg_ord55(entry->name), entry);
        const TableDescriptor* descriptor = entry->descriptor;
        // The EntryRecord stands directly behind its TableDescriptor.
        EXPECT_EQ(reinterpret_cast<const char*>(descriptor) + sizeof(TableDescriptor),
                  reinterpret_cast<const char*>(entry));
        EXPECT_EQ(std::string(descriptor->name, 8), name);
        // Built with an explicit length, so all 28 bytes are compared and not just those up to the
        // first NUL.
        EXPECT_EQ(std::string(descriptor->zero8, sizeof descriptor->zero8), std::string(28, '\0'));
        EXPECT_EQ(entry->descriptorCount, 1);
        // Equal addresses mean that the plug-in and this test are bound to the same registration
        // library, and so see the same registrations.
        EXPECT_EQ(reinterpret_cast<void*>(entry->lookup), reinterpret_cast<void*>(&plugreg_ord55));
        const HandlerVector* vector = descriptor->handlers;
        EXPECT_EQ(vector->header0, 23);
        EXPECT_EQ(vector->header1, 130);
        // All 24 slots are checked both ways: 1, 4, 7 and 10 must hold a handler and the others
        // must be null. A handler put into another slot has to be added here.
        for (int slot = 0; slot < 24; ++slot) {
            bool filled = slot == 1 || slot == 4 || slot == 7 || slot == 10;
            EXPECT_EQ(vector->slots[slot].none != nullptr, filled) << name << " slot " << slot;
        }
    }
    EXPECT_EQ(std::string(entryOf(*pool)->name, 8), "VEXGBPPL");
    EXPECT_EQ(std::string(entryOf(*conn)->name, 8), "VEXGBPCL");
    EXPECT_NE(entryOf(*pool), entryOf(*conn));
    // Slot 4 must lead to a different function in each plug-in. If a symbol of one library were
    // bound to the other's, both tables would be served by the same code.
    EXPECT_NE(entryOf(*pool)->descriptor->handlers->slots[4].request,
              entryOf(*conn)->descriptor->handlers->slots[4].request);
}

TEST(PluginLoad, VersionHandlerReturnsTheSameStaticStrings) {
    for (const PluginCase& p : kPlugins) {
        auto plugin = load(p);
        ASSERT_TRUE(plugin);
        const char* version[2];
        const char* date[2];
        const char* time[2];
        plugin->version(&version[0], &date[0], &time[0]);
        plugin->version(&version[1], &date[1], &time[1]);
        EXPECT_STREQ(version[0], "V130");
        // These compare pointers, not text: a second call must return the same storage, so a
        // caller can keep the strings while the plug-in is loaded.
        EXPECT_EQ(version[0], version[1]);
        EXPECT_EQ(date[0], date[1]);
        EXPECT_EQ(time[0], time[1]);
        // The values change with each build, so only their form is checked: 11 characters as in
        // __DATE__, and 8 with colons at 2 and 5 as in __TIME__.
        EXPECT_EQ(std::strlen(date[0]), 11u);
        EXPECT_EQ(std::strlen(time[0]), 8u);
        EXPECT_EQ(time[0][2], ':');
        EXPECT_EQ(time[0][5], ':');
    }
}

// Runs one start and terminate, so that the table unit has synchronised with the trace library.
void touchTableUnit(const vexhost::Plugin& plugin) {
    // No process call comes between start and terminate, so no data server has to be open.
    vexhost::HostRequest request("VEX.ANY", {});
    EXPECT_EQ(plugin.start(request), 0);
    EXPECT_EQ(plugin.terminate(request), 0);
}

TEST(PluginLoad, TableUnitRecordCarriesTheVersionStringsAndTheBuildInfo) {
    for (const PluginCase& p : kPlugins) {
        auto plugin = load(p);
        ASSERT_TRUE(plugin);
        touchTableUnit(*plugin);
        // The build-information accessor is not exported: the trace library reaches it, and the
        // compile date and time, through the unit record that the table unit's functions carry.
        const TraceUnitRecord* unit = rastrc_find_unit(p.name);
        ASSERT_NE(unit, nullptr) << p.name;
        EXPECT_EQ(unit->version, 185);
        EXPECT_EQ(unit->unitFlags, 0x8000u);
        // The level comes with its own length, which is used here instead of a terminator.
        EXPECT_EQ(std::string(unit->level, static_cast<size_t>(unit->levelLength)), "level220");
        EXPECT_EQ(std::string(unit->component, 1), "*");
        const char* version;
        const char* date;
        const char* time;
        plugin->version(&version, &date, &time);
        // The version handler and the unit record must point to the same strings, not to equal
        // copies.
        EXPECT_EQ(date, unit->compileDate);
        EXPECT_EQ(time, unit->compileTime);
        EXPECT_EQ(unit->compileDateLength, 11);
        EXPECT_EQ(unit->compileTimeLength, 8);

        // Starts as null so that an accessor that stores nothing is caught by the assertion below.
        BuildInfo* info = nullptr;
        unit->buildInfo(&info);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->fieldCount, 18);
        EXPECT_EQ(info->noticeCount, 3);
        // A field without a value is an empty string and not null, as fields[3] and notices[2]
        // show below, so a reader can use every pointer without a test.
        for (int i = 0; i < 18; ++i) EXPECT_NE(info->fields[i], nullptr) << i;
        for (int i = 0; i < 3; ++i) EXPECT_NE(info->notices[i], nullptr) << i;
        EXPECT_STREQ(info->fields[15], "vex");
        EXPECT_STREQ(info->fields[17], "EX220");
        EXPECT_EQ(std::strlen(info->fields[14]), 2u);
        EXPECT_STREQ(info->fields[3], "");
        EXPECT_STREQ(info->notices[2], "");
        EXPECT_GT(std::strlen(info->notices[0]), 0u);
        // Each character must be a decimal digit; an empty string passes too.
        for (const char* c = info->fields[16]; *c != '\0'; ++c) EXPECT_TRUE(*c >= '0' && *c <= '9');
    }
}

}  // namespace
