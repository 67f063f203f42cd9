// Collection and merge of group rows, written once for both tables.
//
// The collection routine walks the node list, sends every member node the table's statement (an AT
// clause naming the node), builds each fetched row in the WorkArea, gives it the group's origin node
// name and merges it into the group list.  The tables differ only in what their Table type gives:
//
//   Row                       the row the host reads
//   kCollectName, kSummarizeName   trace names of the two routines, in the table's unit
//   unit, sync                the table unit's trace records
//   kColumnCount, kColumns    the columns of the statement's result and the row field each fills
//   kKeyFields                the merge key, compared field by field in this order
//   kTimestampOffset, kIdnameOffset, kOriginnodeOffset   where the routines read and write
//   buildStatement(SqlText&, const NodeEntry&, const WorkArea<Row>&)   the member statement
//
// Result of the collection: 0 when, for any member, creating, opening or closing the request failed or a
// row had the wrong number of columns; 1 otherwise.  It never stops early: every member is asked.
#ifndef VEX_FRAME_GROUP_COLLECTION_H
#define VEX_FRAME_GROUP_COLLECTION_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/sql_text.h"
#include "frame/tracer.h"
#include "frame/work_area.h"
#include "sql/run_statement.h"
#include "sql/sql_request.h"
#include "util/column_copy.h"
#include "util/node_list.h"
#include "util/rslt.h"

namespace vex {

// One column of the result and the row field it fills.
struct ColumnField {
    std::size_t offset;
    std::size_t width;
    FieldFill fill;  // what stands behind a value shorter than the field
};

// One part of a merge key.
struct KeyField {
    std::size_t offset;
    std::size_t width;
};

inline constexpr std::size_t kTimestampWidth = 16;
inline constexpr std::size_t kStatementBufferSize = 1000;
inline constexpr char kGroupSuffix[] = ":RQLplex:DSGROUP";

template <typename Table>
bool sameGroupKey(const typename Table::Row& a, const typename Table::Row& b) {
    const char* left = reinterpret_cast<const char*>(&a);
    const char* right = reinterpret_cast<const char*>(&b);
    for (const KeyField& key : Table::kKeyFields) {
        if (std::memcmp(left + key.offset, right + key.offset, key.width) != 0) return false;
    }
    return true;
}

// Merges `row` into the group list: an entry with the same key keeps its columns and takes the row's
// TIMESTAMP when that is smaller; a new key gets a new entry at the front of the list.
template <typename Table>
void summarizeGroupRow(WorkArea<typename Table::Row>* work, const typename Table::Row* row) {
    using Row = typename Table::Row;
    VEX_TRACE_FUNCTION(traceRecord, Table::unit, Table::sync, Table::kSummarizeName);
    Tracer trace(traceRecord);

    const RsltAnchor* anchor = work->pGroupAnchor;
    for (ListLinks* link = rsltNext(anchor, nullptr); link != nullptr; link = rsltNext(anchor, link)) {
        auto* entry = reinterpret_cast<GroupEntry<Row>*>(link);
        if (!sameGroupKey<Table>(entry->row, *row)) continue;
        char* entryTime = reinterpret_cast<char*>(&entry->row) + Table::kTimestampOffset;
        const char* rowTime = reinterpret_cast<const char*>(row) + Table::kTimestampOffset;
        if (std::memcmp(entryTime, rowTime, kTimestampWidth) > 0) std::memcpy(entryTime, rowTime, kTimestampWidth);
        trace.leaving();
        return;
    }

    void* element = nullptr;
    if (RSLTget(work->pGroupResult, &element) != 0) {
        VEX_TRACE(trace, kTraceError, "Unable to obtain group result record ");
        trace.leaving();
        return;
    }
    auto* entry = static_cast<GroupEntry<Row>*>(element);
    std::memcpy(&entry->row, row, sizeof(Row));
    rsltInsertFront(work->pGroupAnchor, &entry->links);
    trace.leaving();
}

// Replaces the row's ORIGINNODE with the group's origin node name: the ORIGINNODE filter's value when
// there is one, else the group name from the row's IDNAME (its first 8 characters, up to the first
// blank or NUL) followed by ":RQLplex:DSGROUP", blank-padded to 32.
template <typename Table>
void rewriteOriginNode(WorkArea<typename Table::Row>* work) {
    char* row = reinterpret_cast<char*>(&work->fetchedRow);
    char* origin = row + Table::kOriginnodeOffset;
    if (work->originnodeFilter == 1) {
        std::memcpy(origin, work->originnodeValue, kOriginnodeWidth);
        return;
    }
    const char* idname = row + Table::kIdnameOffset;
    std::size_t length = 0;
    while (length < kIdnameWidth && idname[length] != ' ' && idname[length] != '\0') ++length;
    std::memset(origin, ' ', kOriginnodeWidth);
    std::memcpy(origin, idname, length);
    std::memcpy(origin + length, kGroupSuffix, sizeof kGroupSuffix - 1);
}

// Builds one fetched row in the WorkArea and merges it; false when its column count is wrong.
template <typename Table>
bool takeFetchedRow(Tracer& trace, const OutputSqlda* sqlda, WorkArea<typename Table::Row>* work) {
    int count = sqlda == nullptr ? 0 : sqlda->columnCount;
    if (count != Table::kColumnCount) {
        VEX_TRACE(trace, kTraceError, "Count of colums (%d) are not equal to SQLDA columns (%d)", Table::kColumnCount,
                  count);
        return false;
    }
    char* row = reinterpret_cast<char*>(&work->fetchedRow);
    for (int i = 0; i < Table::kColumnCount; ++i) {
        const ColumnField& field = Table::kColumns[i];
        copyColumn(sqlda, i, row + field.offset, field.width, field.fill);
    }
    rewriteOriginNode<Table>(work);
    summarizeGroupRow<Table>(work, &work->fetchedRow);
    return true;
}

// Runs the member statement in `request` and merges its rows; false when the result must become 0:
// the statement could not be created, opened or closed, or a row had the wrong column count.  A drop
// that fails is traced and changes nothing.
template <typename Table>
bool queryMember(Tracer& trace, SqlRequest& request, WorkArea<typename Table::Row>* work) {
    bool rowsTaken = true;
    const StatementOutcome outcome = runStatement(trace, request, [&](const OutputSqlda* sqlda) {
        if (!takeFetchedRow<Table>(trace, sqlda, work)) rowsTaken = false;
    });
    return outcome.closed && rowsTaken;
}

template <typename Table>
int32_t collectGroupRows(WorkArea<typename Table::Row>* work) {
    VEX_TRACE_FUNCTION(traceRecord, Table::unit, Table::sync, Table::kCollectName);
    Tracer trace(traceRecord);

    int32_t result = 1;
    char statement[kStatementBufferSize];
    const RsltAnchor* nodes = work->pNodeAnchor;
    for (work->pNodeCursor = static_cast<NodeEntry*>(static_cast<void*>(rsltNext(nodes, nullptr)));
         work->pNodeCursor != nullptr;
         work->pNodeCursor = static_cast<NodeEntry*>(static_cast<void*>(rsltNext(nodes, &work->pNodeCursor->links)))) {
        const NodeEntry& node = *work->pNodeCursor;
        VEX_TRACE(trace, kTraceDetail, "REALNODE=\\%32s\\\n", node.REALNODE);
        std::memset(statement, 0, sizeof statement);
        SqlText sql(statement, sizeof statement);
        Table::buildStatement(sql, node, *work);
        SqlRequest request{};  // a fresh block per member: nothing of the last member's handles stays
        request.sqlText = statement;
        VEX_TRACE(trace, kTraceDetail, "Vtable SQL= %s\n", statement);
        if (!queryMember<Table>(trace, request, work)) result = 0;
    }
    return trace.leave(result);
}

}  // namespace vex

#endif  // VEX_FRAME_GROUP_COLLECTION_H
