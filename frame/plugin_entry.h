// The entry point and static records of a table plug-in.
//
// Usage, once in the table unit of each plug-in (after its Table type is complete):
//
//     VEX_TABLE_PLUGIN(PoolTable)
//
// defines the HandlerVector, the TableDescriptor with the EntryRecord directly behind it, the version
// handler and cnt1entd, the library's only export.  cnt1entd hands the EntryRecord to the
// registration library and returns its answer unchanged; it does no other work and traces nothing.
// The Table type must satisfy TableDescription (table_description.h); the macro checks it.
#ifndef VEX_FRAME_PLUGIN_ENTRY_H
#define VEX_FRAME_PLUGIN_ENTRY_H

#include "frame/entry_records.h"
#include "frame/request_handlers.h"
#include "frame/table_description.h"

namespace vex {

inline constexpr char kPluginVersion[] = "V130";

// Slot 10: the version, and the table unit's compile date and time, the very strings of its
// TraceUnitRecord.  Static strings: the caller must not free or change them.
template <TableDescription Table>
void versionHandler(const char** version, const char** date, const char** time) {
    *version = kPluginVersion;
    *date = Table::unit.compileDate;
    *time = Table::unit.compileTime;
}

template <TableDescription Table>
constexpr HandlerVector makeHandlerVector() {
    return HandlerVector{
        23,
        130,
        {
            {.none = nullptr},                                // 0
            {.request = &RequestHandlers<Table>::start},      // 1  start request
            {.none = nullptr},                                // 2
            {.none = nullptr},                                // 3
            {.request = &RequestHandlers<Table>::process},    // 4  process request
            {.none = nullptr},                                // 5
            {.none = nullptr},                                // 6
            {.request = &RequestHandlers<Table>::terminate},  // 7  terminate request
            {.none = nullptr},                                // 8
            {.none = nullptr},                                // 9
            {.version = &versionHandler<Table>},              // 10 version
            {.none = nullptr},                                // 11
            {.none = nullptr},                                // 12
            {.none = nullptr},                                // 13
            {.none = nullptr},                                // 14
            {.none = nullptr},                                // 15
            {.none = nullptr},                                // 16
            {.none = nullptr},                                // 17
            {.none = nullptr},                                // 18
            {.none = nullptr},                                // 19
            {.none = nullptr},                                // 20
            {.none = nullptr},                                // 21
            {.none = nullptr},                                // 22
            {.none = nullptr},                                // 23
        },
    };
}

}  // namespace vex

#define VEX_TABLE_PLUGIN(Table)                                                                        \
    static_assert(::vex::TableDescription<Table>, "not a table description");                          \
    namespace {                                                                                        \
    constinit const HandlerVector gHandlerVector = ::vex::makeHandlerVector<Table>();                  \
    constinit EntryBlock gEntryBlock{                                                                  \
        {{Table::kPluginName[0], Table::kPluginName[1], Table::kPluginName[2], Table::kPluginName[3],  \
          Table::kPluginName[4], Table::kPluginName[5], Table::kPluginName[6], Table::kPluginName[7]}, \
         {},                                                                                           \
         &gHandlerVector},                                                                             \
        {{Table::kPluginName[0], Table::kPluginName[1], Table::kPluginName[2], Table::kPluginName[3],  \
          Table::kPluginName[4], Table::kPluginName[5], Table::kPluginName[6], Table::kPluginName[7]}, \
         {},                                                                                           \
         &gEntryBlock.descriptor,                                                                      \
         1,                                                                                            \
         &plugreg_ord55}};                                                                             \
    }                                                                                                  \
    extern "C" __attribute__((visibility("default"))) int32_t cnt1entd(void) {                         \
        return plugreg_ord54(&gEntryBlock.entry, 0);                                                   \
    }                                                                                                  \
    static_assert(true, "")

#endif  // VEX_FRAME_PLUGIN_ENTRY_H
