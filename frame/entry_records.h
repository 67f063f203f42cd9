// The static records through which the host reaches a table plug-in.
//
// cnt1entd hands the EntryRecord to the registration library (ordinal 54).  The EntryRecord points at
// the TableDescriptor that stands directly before it, and the TableDescriptor at the HandlerVector,
// whose slots 1, 4 and 7 are the start, process and terminate handlers and slot 10 the version handler.
// The BuildInfo record is reached through the build-information accessor that every TraceUnitRecord
// carries.
#ifndef VEX_FRAME_ENTRY_RECORDS_H
#define VEX_FRAME_ENTRY_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "frame/host_interface.h"

extern "C" {

// A request handler: the request's HandleRef as two arguments; returns a status.
using RequestHandler = int32_t (*)(uint32_t key, HostHandle* request);
// The version handler (slot 10).
using VersionHandler = void (*)(const char** version, const char** date, const char** time);

union HandlerSlot {
    RequestHandler request;
    VersionHandler version;
    void* none;  // an empty slot
};

struct HandlerVector {
    int32_t header0;        // 23
    int32_t header1;        // 130
    HandlerSlot slots[24];  // slots 1, 4, 7 and 10 filled, every other one null
};

struct TableDescriptor {
    char name[8];  // table plug-in name, not terminated
    char zero8[28];
    const HandlerVector* handlers;
};

struct EntryRecord;
// Ordinal 55 of the registration library: the plug-in stores its address and never calls it.  In this
// platform it looks a registered EntryRecord up by its 8-character table plug-in name.
using PlugregLookup = EntryRecord* (*)(const char* name);

struct EntryRecord {
    char name[8];        // the same table plug-in name, not terminated
    char registry[248];  // the registration library's; the plug-in never reads or writes it
    const TableDescriptor* descriptor;
    int32_t descriptorCount;  // 1
    PlugregLookup lookup;     // ordinal 55
};

// The TableDescriptor and the EntryRecord in one static record, so that the EntryRecord stands directly
// behind the TableDescriptor.
struct EntryBlock {
    TableDescriptor descriptor;
    EntryRecord entry;
};

struct BuildInfo {
    int32_t fieldCount;          // 18
    int32_t noticeCount;         // 3
    const char* const* fields;   // 18 terminated strings, none null
    const char* const* notices;  // 3 terminated strings, none null
};

// The registration library's ordinals.
int32_t plugreg_ord54(EntryRecord* entry, int32_t flags);
EntryRecord* plugreg_ord55(const char* name);

}  // extern "C"

namespace vex {
inline constexpr int kStartSlot = 1;
inline constexpr int kProcessSlot = 4;
inline constexpr int kTerminateSlot = 7;
inline constexpr int kVersionSlot = 10;
inline constexpr int32_t kBuildInfoFields = 18;
inline constexpr int32_t kBuildInfoNotices = 3;
}  // namespace vex

static_assert(offsetof(EntryBlock, entry) == sizeof(TableDescriptor));
#if defined(__i386__) || (defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4)
static_assert(sizeof(HandlerVector) == 104 && offsetof(HandlerVector, slots) == 8);
static_assert(sizeof(TableDescriptor) == 40 && offsetof(TableDescriptor, handlers) == 36);
static_assert(sizeof(EntryRecord) == 268 && offsetof(EntryRecord, descriptor) == 256 &&
              offsetof(EntryRecord, descriptorCount) == 260 && offsetof(EntryRecord, lookup) == 264);
static_assert(sizeof(BuildInfo) == 16);
#else
static_assert(sizeof(HandlerVector) == 200 && offsetof(HandlerVector, slots) == 8);
static_assert(sizeof(TableDescriptor) == 48 && offsetof(TableDescriptor, handlers) == 40);
static_assert(sizeof(EntryRecord) == 280 && offsetof(EntryRecord, descriptor) == 256 &&
              offsetof(EntryRecord, descriptorCount) == 264 && offsetof(EntryRecord, lookup) == 272);
static_assert(sizeof(BuildInfo) == 24);
#endif

#endif  // VEX_FRAME_ENTRY_RECORDS_H
