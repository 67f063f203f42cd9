// The three request handlers of a table plug-in, written once for both tables.
//
// The host drives each request as: start once, process until it answers 62, terminate once, always
// with the request's HandleRef.  All state of the request lives in its WorkArea; the handlers keep none
// of their own, so requests may run on different host threads at once.
//
// What the Table type gives is checked by the TableDescription concept (table_description.h).
//
// The statuses they answer the host are those of frame/host_interface.h (kStatusDone and after).
#ifndef VEX_FRAME_REQUEST_HANDLERS_H
#define VEX_FRAME_REQUEST_HANDLERS_H

#include <cinttypes>
#include <cstdint>
#include <cstring>

#include "frame/group_collection.h"
#include "frame/host_call.h"
#include "frame/host_interface.h"
#include "frame/messages.h"
#include "frame/table_description.h"
#include "frame/tracer.h"
#include "frame/work_area.h"
#include "util/node_list.h"
#include "util/rslt.h"

namespace vex {

inline constexpr char kIdnameColumn[11] = "IDNAME    ";
inline constexpr char kOriginnodeColumn[11] = "ORIGINNODE";
inline constexpr int16_t kOperatorEqual = 1;

// The request's parameter list, or null when the host has none.  The status is not looked at.
inline DataServerParmList* requestParmList(const HandleRef& request) {
    DataServerParmList* parms = nullptr;
    hostGet(request, kGetParmList, reinterpret_cast<void**>(&parms));
    return parms;
}

// Copies a filter value into a blank-padded field of `width` characters: no more than its length, no
// more than the field, nothing for a negative length or a null value.
inline void copyFilterValue(const IndexFilter& filter, char* field, int width) {
    std::memset(field, ' ', static_cast<std::size_t>(width));
    if (filter.value == nullptr || filter.valueLength <= 0) return;
    int length = filter.valueLength < width ? filter.valueLength : width;
    std::memcpy(field, filter.value, static_cast<std::size_t>(length));
}

// Reads the query's filters into the WorkArea (a later filter on a column replaces an earlier one),
// then derives the IDNAME filter from the ORIGINNODE filter when only the latter was given.
template <typename Row>
void readFilters(Tracer& trace, const HandleRef& request, WorkArea<Row>* work) {
    std::memset(work->idnameValue, ' ', kIdnameWidth);
    work->idnameValue[kIdnameWidth] = '\0';
    std::memset(work->originnodeValue, ' ', kOriginnodeWidth);
    work->originnodeValue[kOriginnodeWidth] = '\0';
    work->idnameFilter = 0;
    work->originnodeFilter = 0;

    IndexFilter* filter = nullptr;
    while (hostGet(request, kGetIndexFilter, reinterpret_cast<void**>(&filter)) == 0 && filter != nullptr) {
        // Neither the column name nor the value is trusted to be terminated: both are printed bounded.
        int valueLength = filter->value == nullptr || filter->valueLength < 0 ? 0 : filter->valueLength;
        VEX_TRACE(trace, kTraceRequest, msg::kIndexFilter, filter->op, static_cast<int>(sizeof filter->column),
                  filter->column, valueLength, valueLength > 0 ? filter->value : "");
        if (filter->op != kOperatorEqual) continue;
        if (std::memcmp(filter->column, kIdnameColumn, sizeof kIdnameColumn) == 0) {
            work->idnameFilter = 1;
            copyFilterValue(*filter, work->idnameValue, kIdnameWidth);
        } else if (std::memcmp(filter->column, kOriginnodeColumn, sizeof kOriginnodeColumn) == 0) {
            work->originnodeFilter = 1;
            copyFilterValue(*filter, work->originnodeValue, kOriginnodeWidth);
        }
    }

    if (work->originnodeFilter == 1 && work->idnameFilter == 0) {
        std::memcpy(work->idnameValue, work->originnodeValue, kIdnameWidth);
        if (char* colon = static_cast<char*>(std::memchr(work->idnameValue, ':', kIdnameWidth)))
            std::memset(colon, ' ', static_cast<std::size_t>(work->idnameValue + kIdnameWidth - colon));
        work->idnameFilter = 1;
    }
}

// Destroys the tables of a pass, group table first, and leaves the WorkArea as a new pass finds it:
// no pass under way (rowCount 0), no cursor, no index, no anchor of a destroyed table.  Used by a new pass before
// it creates its tables and by terminate, so that a process call after terminate begins a new pass
// instead of walking freed tables.  A table that RSLTdestroy refuses stays referenced, with its
// anchor, so that a later release can try again.
template <typename Row>
void releasePassTables(WorkArea<Row>* work) {
    releaseGroupIndex(&work->pGroupIndex);  // it points into the group table
    if (work->pGroupResult != nullptr) RSLTdestroy(&work->pGroupResult);
    if (work->pAtNodeResult != nullptr) RSLTdestroy(&work->pAtNodeResult);
    if (work->pGroupResult == nullptr) work->pGroupAnchor = nullptr;
    if (work->pAtNodeResult == nullptr) work->pNodeAnchor = nullptr;
    work->pRowCursor = nullptr;
    work->pNodeCursor = nullptr;
    work->rowCount = 0;
}

template <TableDescription Table>
struct RequestHandlers {
    using Row = typename Table::Row;
    using Work = WorkArea<Row>;
    using Entry = GroupEntry<Row>;

    // Start: obtains the WorkArea from the host's view storage, zero-fills it, writes the eye-catcher
    // and puts it to the host (code 3).  Leaves no tables and no pass, so that the first process call
    // collects.  Tolerates a host without parameter list (60) or without storage (64): nothing is put.
    static int32_t start(uint32_t key, HostHandle* handle) {
        VEX_TRACE_FUNCTION(traceRecord, Table::unit, Table::sync, Table::kStartName);
        Tracer trace(traceRecord);
        const HandleRef request{key, handle};

        DataServerParmList* parms = requestParmList(request);
        if (parms == nullptr) {
            VEX_TRACE(trace, kTraceError, msg::kNoParmList);
            return trace.leave(kStatusNoParmList);
        }
        VEX_TRACE(trace, kTraceRequest, msg::kInvokedForTable, parms->tableName != nullptr ? parms->tableName : "");

        void* storage = nullptr;
        if (parms->viewStorage == nullptr ||
            hostGetViewStorage(*parms->viewStorage, static_cast<int32_t>(sizeof(Work)), &storage) != 0 ||
            storage == nullptr) {
            return trace.leave(kStatusNoStorage);
        }
        VEX_TRACE(trace, kTraceDetail, msg::kGotViewStorage, traceAddress(storage), static_cast<int>(sizeof(Work)));

        std::memset(storage, 0, sizeof(Work));
        auto* work = static_cast<Work*>(storage);
        std::memcpy(work->eyeCatcher, Table::kEyeCatcher, sizeof work->eyeCatcher);
        hostPut(request, kPutWorkArea, storage);
        work->rowCount = 0;
        return trace.leave(kStatusDone);
    }

    // Process: a call that finds no pass under way gathers one (filters, tables, node list,
    // collection); every call puts the next row of the group list (0) or, at its end, ends the pass
    // (62).  Tolerates no parameter list (60), no WorkArea (71), a gathering that fails (62 or 64,
    // with no row put and no pass left under way) and a refused put (counted as put).
    static int32_t process(uint32_t key, HostHandle* handle) {
        VEX_TRACE_FUNCTION(traceRecord, Table::unit, Table::sync, Table::kProcessName);
        Tracer trace(traceRecord);
        const HandleRef request{key, handle};

        int32_t status = kStatusDone;
        Work* work = requestWorkArea(trace, request, &status);
        if (work == nullptr) return trace.leave(status);

        if (work->rowCount == 0) {
            status = gather(trace, request, work);
            if (status != kStatusDone) return trace.leave(status);
        }

        Entry* next = nextElement(work->pGroupAnchor, work->pRowCursor);
        work->pRowCursor = next;
        if (next == nullptr) {
            work->rowCount = 0;
            return trace.leave(kStatusNoData);
        }
        VEX_TRACE(trace, kTraceCursor, msg::kRowPut, traceAddress(work->pGroupAnchor), traceAddress(next));
        work->rowCount += 1;
        hostPut(request, kPutRow, &next->row);  // a refused put still counts as put
        return trace.leave(kStatusDone);
    }

    // Terminate: releases the tables of the request through the same release as a new pass, so that
    // the WorkArea refers to no destroyed table and a later process call would begin a new pass.  The
    // WorkArea itself stays the host's.  Tolerates no parameter list (60), no WorkArea (71), and any
    // number of calls: one with nothing to release destroys nothing.
    static int32_t terminate(uint32_t key, HostHandle* handle) {
        VEX_TRACE_FUNCTION(traceRecord, Table::unit, Table::sync, Table::kTerminateName);
        Tracer trace(traceRecord);
        const HandleRef request{key, handle};

        int32_t status = kStatusDone;
        Work* work = requestWorkArea(trace, request, &status);
        if (work == nullptr) return trace.leave(status);
        releasePassTables(work);
        return trace.leave(kStatusDone);
    }

private:
    // The WorkArea that start put to the host, as the parameter list gives it back; null, with the
    // traced status to answer, when there is no parameter list or it holds no work area.
    static Work* requestWorkArea(Tracer& trace, const HandleRef& request, int32_t* status) {
        DataServerParmList* parms = requestParmList(request);
        if (parms == nullptr) {
            VEX_TRACE(trace, kTraceError, msg::kNoParmList);
            *status = kStatusNoParmList;
            return nullptr;
        }
        auto* work = static_cast<Work*>(parms->pWorkA);
        if (work == nullptr) {
            VEX_TRACE(trace, kTraceError, msg::kNoWorkArea);
            *status = kStatusNoWorkArea;
        }
        return work;
    }

    // The gathering of a pass: filters, tables, node list, collection.  kStatusDone when the group
    // list is ready to be handed out; otherwise the status the call ends with.  rowCount stays 0.
    static int32_t gather(Tracer& trace, const HandleRef& request, Work* work) {
        readFilters(trace, request, work);
        releasePassTables(work);

        if (RSLTinit(&work->pGroupResult, static_cast<int32_t>(sizeof(Entry)), kGroupEntriesPerBlock) != 0) {
            VEX_TRACE(trace, kTraceError, msg::kNoGroupTable);
            return kStatusNoStorage;
        }
        work->pGroupAnchor = &work->pGroupResult->Anchor;
        if (RSLTinit(&work->pAtNodeResult, static_cast<int32_t>(sizeof(NodeEntry)), kNodesPerBlock) != 0) {
            VEX_TRACE_ALWAYS(trace, msg::kNoNodeTable);
            return kStatusNoStorage;
        }
        work->pNodeAnchor = &work->pAtNodeResult->Anchor;
        if (buildNodeList(work->pAtNodeResult, work->pNodeAnchor) == kNodeListNoData) {
            VEX_TRACE(trace, kTraceError, msg::kNoNodeData);
            return kStatusNoData;
        }
        if (collectGroupRows<Table>(work) == kCollectionFailed) return kStatusNoData;
        return kStatusDone;
    }
};

}  // namespace vex

#endif  // VEX_FRAME_REQUEST_HANDLERS_H
