// Fuzz target: the plug-in's handling of host-supplied lengths and pointers.
//
// The input is cut into index filters (operator, length word, column name, value pointer) and into one
// fetched pool row (a length and a data pointer per column).  Every buffer holds exactly as many bytes
// as the host claims, so a read past a claimed length is caught by the address sanitizer; a write past
// a field is caught by the checks below, which compare the WorkArea around the fields written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "frame/group_collection.h"
#include "frame/request_handlers.h"
#include "gbpool/pool_table.h"
#include "host/common/op_table.h"
#include "host/rastrc/rastrc.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    int16_t word() { return static_cast<int16_t>(byte() | (byte() << 8)); }
};

struct FilterHost {
    std::vector<IndexFilter> filters;
    std::vector<std::unique_ptr<char[]>> values;
    size_t next = 0;
};
FilterHost* gHost = nullptr;

int32_t fuzzGet(uint32_t, HostHandle*, int32_t code, void** out) {
    if (code != kGetIndexFilter || gHost->next >= gHost->filters.size()) return 4;
    *out = &gHost->filters[gHost->next++];
    return 0;
}

// Exactly `length` bytes (none for a length below 1), filled from the input.
const char* claimedBuffer(Input& in, std::vector<std::unique_ptr<char[]>>& keep, int length) {
    if (length < 1) return nullptr;
    keep.push_back(std::make_unique<char[]>(static_cast<size_t>(length)));
    for (int i = 0; i < length; ++i) keep.back()[static_cast<size_t>(i)] = static_cast<char>(in.byte());
    return keep.back().get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Work = vex::WorkArea<vex::PoolRow>;
    static const bool kTracing = [] {
        // Every class on, so that the trace lines read the filter values too; nothing is printed.
        rastrc_set_output_enabled(0);
        return rastrc_configure("*=ALL") == 0;
    }();
    (void)kTracing;
    Input in{data, size};

    FilterHost host;
    int filterCount = in.byte() % 5;
    for (int i = 0; i < filterCount; ++i) {
        IndexFilter f{};
        f.op = static_cast<int16_t>(in.byte() % 3);
        f.valueLength = static_cast<int16_t>(in.word() % 80);
        static const char* const kNames[] = {"IDNAME    ", "ORIGINNODE", "IDNAME", "XYZ"};
        const char* name = kNames[in.byte() % 4];
        std::memcpy(f.column, name, std::min(std::strlen(name), sizeof f.column - 1));
        f.value = (in.byte() & 1) ? claimedBuffer(in, host.values, f.valueLength) : nullptr;
        host.filters.push_back(f);
    }
    gHost = &host;

    static const vexhost::OpTable kServiceOps = vexhost::opTable({
        vexhost::filled(kServiceGet, &fuzzGet),
    });
    HostImpl impl{{}, nullptr, {}, kServiceOps.data()};
    HostHandle handle{{}, 7, {}, &impl};
    const HandleRef request{7, &handle};

    static constinit TraceFunctionRecord record{
        &vex::PoolTable::unit, "fuzz", 4, 1, &vex::PoolTable::sync.syncValue, 512, 0, 0, 0, 0};
    vex::Tracer trace(record);
    auto work = std::make_unique<Work>();
    std::memset(work.get(), 0x5A, sizeof(Work));
    work->rowCount = 12345;
    vex::readFilters(trace, request, work.get());
    if (work->idnameValue[vex::kIdnameWidth] != '\0' || work->originnodeValue[vex::kOriginnodeWidth] != '\0' ||
        work->rowCount != 12345)
        __builtin_trap();

    struct Sqlda {
        OutputSqlda head;
        OutputSqldaColumn columns[vex::PoolTable::Columns::kCount];
    } sqlda{};
    sqlda.head.columnCount = vex::PoolTable::Columns::kCount;
    std::vector<std::unique_ptr<char[]>> buffers;
    for (auto& column : sqlda.columns) {
        column.dataLength = static_cast<int16_t>(static_cast<int8_t>(in.byte()));
        column.data = (in.byte() & 1) ? claimedBuffer(in, buffers, column.dataLength) : nullptr;
    }
    const int32_t idnameFilter = work->idnameFilter;
    vex::PoolTable::Columns::copyAll(&sqlda.head, work->fetchedRow);
    vex::rewriteOriginNode<vex::PoolTable>(work.get());
    // The fill behind IDNAME and everything after the row must be as they were.
    if (work->fetchedRow.fill[0] != 0x5A || work->rowCount != 12345 || work->idnameFilter != idnameFilter)
        __builtin_trap();
    return 0;
}
