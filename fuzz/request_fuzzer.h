// Whole requests on one table against the scripted host (scripted_host.h): start, one to three passes
// of process calls, terminate, every answer of the host taken from the fuzz input.
//
// Besides what the sanitizers see (a read or write outside what the host gave, a leak, undefined
// behaviour) each request traps when:
//   - a handler answers a status it never gives (start 0, 60, 64; process 0, 60, 62, 64, 71;
//     terminate 0, 60, 71);
//   - a row put does not carry the group's origin node name: the ORIGINNODE filter's value as the
//     plug-in read it, else the row's IDNAME up to its first blank followed by ":RQLplex:DSGROUP",
//     blank-padded to 32;
//   - two rows of one pass have the same merge key;
//   - a terminate that failed to reach the WorkArea, asked again without faults, does not answer 0
//     (or 71 when no WorkArea was ever put);
//   - the host's protocol checks fire (a call on a dropped handle, a handle never dropped).
#ifndef VEX_FUZZ_REQUEST_FUZZER_H
#define VEX_FUZZ_REQUEST_FUZZER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "frame/host_interface.h"
#include "frame/request_handlers.h"
#include "fuzz/scripted_host.h"
#include "host/rastrc/rastrc.h"

namespace vexfuzz {

[[noreturn]] inline void finding(const char* what) {
    std::fprintf(stderr, "request fuzzer: %s\n", what);
    __builtin_trap();
}

inline bool allowed(int32_t status, std::initializer_list<int32_t> statuses) {
    for (int32_t s : statuses)
        if (s == status) return true;
    return false;
}

// The ORIGINNODE value that the filters read give the rows, or false when they give none: the last
// equality filter on the column, its value cut at 32 and blank-padded.
inline bool originFilter(const std::vector<const IndexFilter*>& filters, char (&value)[32]) {
    bool given = false;
    for (const IndexFilter* f : filters) {
        if (f->op != 1 || std::memcmp(f->column, "ORIGINNODE", sizeof f->column) != 0) continue;
        given = true;
        std::memset(value, ' ', sizeof value);
        if (f->value != nullptr && f->valueLength > 0)
            std::memcpy(value, f->value, f->valueLength < 32 ? static_cast<size_t>(f->valueLength) : 32);
    }
    return given;
}

// The origin node name a row without the filter gets from its IDNAME.
inline std::string groupOrigin(const char (&idname)[8]) {
    size_t length = 0;
    while (length < sizeof idname && idname[length] != ' ' && idname[length] != '\0') ++length;
    std::string origin = std::string(idname, length) + ":RQLplex:DSGROUP";
    origin.resize(32, ' ');
    return origin;
}

template <typename Table, typename KeyOf>
void checkPassRows(const ScriptedHost& host, KeyOf keyOf) {
    using Row = typename Table::Row;
    char filterValue[32];
    const bool filtered = originFilter(host.filtersRead(), filterValue);
    std::set<std::string> keys;
    for (const std::string& bytes : host.rows()) {
        Row row;
        std::memcpy(&row, bytes.data(), sizeof row);
        const std::string origin(row.ORIGINNODE, sizeof row.ORIGINNODE);
        const std::string expected = filtered ? std::string(filterValue, 32) : groupOrigin(row.IDNAME);
        if (origin != expected) finding("a row's ORIGINNODE is not the group's origin node name");
        if (!keys.insert(keyOf(row)).second) finding("two rows of one pass have the same merge key");
    }
}

// What one request did, for callers that look further than the checks above.
struct RequestSummary {
    int calls[static_cast<int>(HostOp::kCount)] = {};  // per operation
    std::vector<std::string> rows;                     // the rows of every pass, in order
};

template <typename Table, typename KeyOf>
int fuzzRequest(const uint8_t* data, size_t size, const char* tableName, KeyOf keyOf,
                RequestSummary* summary = nullptr) {
    using Handlers = vex::RequestHandlers<Table>;
    static const bool kTracing = [] {
        // Every class on, so that every trace line formats what the host gave; nothing is printed.
        rastrc_set_output_enabled(0);
        return rastrc_configure("*=ALL") == 0;
    }();
    (void)kTracing;

    Script script(data, size);
    ScriptedHost host(script, tableName, static_cast<int32_t>(sizeof(typename Table::Row)));
    const int passes = 1 + script.byte() % 3;
    const HandleRef request = host.request();

    if (!allowed(Handlers::start(request.keyWord, request.handle), {kStatusDone, kStatusNoParmList, kStatusNoStorage}))
        finding("start answered a status it never gives");
    for (int pass = 0; pass < passes; ++pass) {
        host.clearRows();
        for (int call = 0; call < 100000; ++call) {
            int32_t status = Handlers::process(request.keyWord, request.handle);
            if (!allowed(status, {kStatusDone, kStatusNoParmList, kStatusNoData, kStatusNoStorage, kStatusNoWorkArea}))
                finding("process answered a status it never gives");
            if (status != kStatusDone) break;
        }
        checkPassRows<Table>(host, keyOf);
        if (summary != nullptr) summary->rows.insert(summary->rows.end(), host.rows().begin(), host.rows().end());
    }
    int32_t status = Handlers::terminate(request.keyWord, request.handle);
    if (!allowed(status, {kStatusDone, kStatusNoParmList, kStatusNoWorkArea}))
        finding("terminate answered a status it never gives");
    if (status != kStatusDone) {
        // The plug-in keeps nothing outside its WorkArea: a terminate that could not reach it (no
        // parameter list, or one without pWorkA) cannot release the pass's tables.  The host asks
        // again, answering properly this time, and then nothing may be left.
        host.stopFaults();
        status = Handlers::terminate(request.keyWord, request.handle);
        if (status != (host.workArea() != nullptr ? kStatusDone : kStatusNoWorkArea))
            finding("a second terminate did not end the request");
    }
    host.checkAllDropped();
    if (summary != nullptr)
        for (int op = 0; op < static_cast<int>(HostOp::kCount); ++op)
            summary->calls[op] = host.calls(static_cast<HostOp>(op));
    return 0;
}

}  // namespace vexfuzz

#endif  // VEX_FUZZ_REQUEST_FUZZER_H
