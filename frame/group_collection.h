// Collection and merge of group rows, written once for both tables (frame/table_description.h says
// what a table gives).
//
// The collection walks the node list, sends every member node the table's statement (an AT clause
// naming the node), builds each fetched row in the WorkArea, gives it the group's origin node name and
// merges it into the group list.  Each table names the two instantiations with its own routine names
// (gbpool/pool_table.h), which are also the names they trace.
#ifndef VEX_FRAME_GROUP_COLLECTION_H
#define VEX_FRAME_GROUP_COLLECTION_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/group_index.h"
#include "frame/messages.h"
#include "frame/sql_text.h"
#include "frame/table_description.h"
#include "frame/tracer.h"
#include "frame/work_area.h"
#include "sql/run_statement.h"
#include "sql/sql_request.h"
#include "util/node_list.h"
#include "util/rslt.h"

namespace vex {

// The collection's result, the 32-bit value the process handler tests.
enum CollectionResult : int32_t {
    kCollectionFailed = 0,    // for some member, create, open or close failed, or a row had the wrong column count
    kCollectionComplete = 1,  // every member answered in full
};

inline constexpr std::size_t kStatementBufferSize = 1000;
inline constexpr char kGroupSuffix[] = ":RQLplex:DSGROUP";

// Whether the longest statement `Table` can build fits the statement buffer: built here by the table's
// own builder with every filter on and every inserted field full of quotes (each written twice).  A
// builder adds text only for a filter that holds and for each character it inserts, so no request can
// give a longer statement.
template <typename Table>
constexpr bool longestStatementFits() {
    NodeEntry node{};
    WorkArea<typename Table::Row> work{};
    for (int i = 0; i < kNodeNameWidth; ++i) node.REALNODE[i] = node.ORIGINNODE[i] = '\'';
    for (int i = 0; i < kIdnameWidth; ++i) work.idnameValue[i] = '\'';
    for (int i = 0; i < kOriginnodeWidth; ++i) work.originnodeValue[i] = '\'';
    work.idnameFilter = 1;
    work.originnodeFilter = 1;
    char statement[kStatementBufferSize] = {};
    SqlText sql(statement, sizeof statement);
    Table::buildStatement(sql, node, work);
    return sql.ok();
}

// Gives the pass's index up: the rest of the pass merges by list search, and says so now, once.
inline void giveUpGroupIndex(Tracer& trace, GroupIndex** index) {
    releaseGroupIndex(index);
    *index = &gGroupIndexGivenUp;
    VEX_TRACE(trace, kTraceError, msg::kNoGroupIndex);
}

// The pass's index, made at its first merge; null while the pass merges by list search.
template <typename Row>
GroupIndex* passGroupIndex(Tracer& trace, WorkArea<Row>* work) {
    if (work->pGroupIndex == nullptr) {
        work->pGroupIndex = makeGroupIndex(kGroupIndexFirstCapacity);
        if (work->pGroupIndex == nullptr) giveUpGroupIndex(trace, &work->pGroupIndex);
    }
    return groupIndexUsable(work->pGroupIndex) ? work->pGroupIndex : nullptr;
}

// The group entry of `row`'s key, found by walking the list from the front; null when there is none.
template <TableDescription Table>
GroupEntry<typename Table::Row>* findInGroupList(const WorkArea<typename Table::Row>* work,
                                                 const typename Table::Row& row) {
    using Entry = GroupEntry<typename Table::Row>;
    for (Entry& entry : listElements<Entry>(work->pGroupAnchor))
        if (Table::Key::equal(entry.row, row)) return &entry;
    return nullptr;
}

// Merges `row`, whose key hashes to `hash`, into the group list: an entry with the same key keeps its
// columns and takes the row's TIMESTAMP when that is smaller; a new key gets a new entry at the front of
// the list.  A row for which no entry can be drawn is traced and lost.  The entry of a key is found
// through the pass's index, or, without one, by walking the list: every key has one entry, so both find
// the same.
template <TableDescription Table>
void summarizeKeyedRow(WorkArea<typename Table::Row>* work, const typename Table::Row* row, uint64_t hash) {
    using Entry = GroupEntry<typename Table::Row>;
    static_assert(alignof(Entry) >= alignof(void*) && sizeof(Entry) % alignof(void*) == 0,
                  "the index keeps its tags in the low bits of an entry's address");
    VEX_TRACE_FUNCTION(traceRecord, Table::unit, Table::sync, Table::kSummarizeName);
    Tracer trace(traceRecord);

    GroupIndex* index = passGroupIndex(trace, work);
    Entry* found =
        index != nullptr
            ? findInGroupIndex<Entry>(index, hash,
                                      [row](const Entry& candidate) { return Table::Key::equal(candidate.row, *row); })
            : findInGroupList<Table>(work, *row);
    if (found != nullptr) {
        char(&entryTime)[16] = found->row.*Table::kTimestamp;
        const char(&rowTime)[16] = row->*Table::kTimestamp;
        if (std::memcmp(entryTime, rowTime, sizeof entryTime) > 0) std::memcpy(entryTime, rowTime, sizeof entryTime);
        trace.leaving();
        return;
    }

    void* element = nullptr;
    if (RSLTget(work->pGroupResult, &element) != 0) {
        VEX_TRACE(trace, kTraceError, msg::kNoGroupEntry);
        trace.leaving();
        return;
    }
    auto* entry = static_cast<Entry*>(element);
    std::memcpy(&entry->row, row, sizeof entry->row);
    rsltInsertFront(work->pGroupAnchor, &entry->links);
    if (index != nullptr) {
        auto hashOf = [](void* indexed) { return Table::Key::hash(static_cast<Entry*>(indexed)->row); };
        auto bringIn = [](void* indexed) { Table::Key::prefetch(static_cast<Entry*>(indexed)->row); };
        if (roomInGroupIndex(&work->pGroupIndex, hashOf, bringIn))
            placeInGroupIndex(work->pGroupIndex, hash, entry);
        else
            giveUpGroupIndex(trace, &work->pGroupIndex);
    }
    trace.leaving();
}

// Merges `row` into the group list (summarizeKeyedRow), its key hashed here.
template <TableDescription Table>
void summarizeGroupRow(WorkArea<typename Table::Row>* work, const typename Table::Row* row) {
    summarizeKeyedRow<Table>(work, row, Table::Key::hash(*row));
}

// A fetched row whose merge waits for the next row's fetch.  A big group's index is far bigger than the
// caches, and a lookup made as soon as its row is built would wait on memory for most of its time; made
// one fetch later, the slot it starts at has been brought in meanwhile.  The rows are merged in the order
// they were fetched, each exactly once, so the group list is the one an immediate merge builds.
template <typename Row>
struct HeldRow {
    Row row{};
    uint64_t hash = 0;
    bool held = false;
};

// Merges the held row, if there is one, and holds none.
template <TableDescription Table>
void mergeHeldRow(WorkArea<typename Table::Row>* work, HeldRow<typename Table::Row>& held) {
    if (!held.held) return;
    held.held = false;
    summarizeKeyedRow<Table>(work, &held.row, held.hash);
}

// Merges the held row and holds the fetched row in its place, its index slot on the way in.
template <TableDescription Table>
void holdFetchedRow(WorkArea<typename Table::Row>* work, HeldRow<typename Table::Row>& held) {
    const uint64_t hash = Table::Key::hash(work->fetchedRow);
    if (groupIndexUsable(work->pGroupIndex)) prefetchGroupSlot(work->pGroupIndex, hash);
    mergeHeldRow<Table>(work, held);
    std::memcpy(&held.row, &work->fetchedRow, sizeof held.row);
    held.hash = hash;
    held.held = true;
}

// Replaces the row's ORIGINNODE with the group's origin node name: the ORIGINNODE filter's value when
// there is one, else the group name from the row's IDNAME (its first 8 characters, up to the first
// blank or NUL) followed by ":RQLplex:DSGROUP", blank-padded to 32.
template <TableDescription Table>
void rewriteOriginNode(WorkArea<typename Table::Row>* work) {
    char(&origin)[kOriginnodeWidth] = work->fetchedRow.*Table::kOriginnode;
    if (work->originnodeFilter == 1) {
        std::memcpy(origin, work->originnodeValue, sizeof origin);
        return;
    }
    const char(&idname)[kIdnameWidth] = work->fetchedRow.*Table::kIdname;
    std::size_t length = 0;
    while (length < sizeof idname && idname[length] != ' ' && idname[length] != '\0') ++length;
    std::memset(origin, ' ', sizeof origin);
    std::memcpy(origin, idname, length);
    std::memcpy(origin + length, kGroupSuffix, sizeof kGroupSuffix - 1);
}

// Whether the fetched row belongs to another group than the IDNAME filter's, for a table whose member
// statement does not narrow to that filter: a member reports the rows of every group it knows, and a
// row of another group must not reach the host under the filtered group's origin node name.
template <TableDescription Table>
bool otherGroupsRow(const WorkArea<typename Table::Row>* work) {
    if (!Table::kRowsCheckedForIdname || work->idnameFilter != 1) return false;
    return std::memcmp(work->fetchedRow.*Table::kIdname, work->idnameValue, kIdnameWidth) != 0;
}

// Builds one fetched row in the WorkArea and holds it for its merge (merging the row held before), or
// leaves out a row of another group (traced); false when its column count is wrong.
template <TableDescription Table>
bool takeFetchedRow(Tracer& trace, const OutputSqlda* sqlda, WorkArea<typename Table::Row>* work,
                    HeldRow<typename Table::Row>& held) {
    constexpr int kColumns = Table::Columns::kCount;
    int count = sqlda == nullptr ? 0 : sqlda->columnCount;
    if (count != kColumns) {
        VEX_TRACE(trace, kTraceError, msg::kColumnCountWrong, kColumns, count);
        return false;
    }
    Table::Columns::copyAll(sqlda, work->fetchedRow);
    if (otherGroupsRow<Table>(work)) {
        VEX_TRACE(trace, kTraceDetail, msg::kOtherGroupSkipped, work->fetchedRow.*Table::kIdname, work->idnameValue);
        return true;
    }
    rewriteOriginNode<Table>(work);
    holdFetchedRow<Table>(work, held);
    return true;
}

// Runs the member statement in `request` and merges its rows; false when the result must become
// kCollectionFailed: the statement could not be created, opened or closed, or a row had the wrong
// column count.  A drop that fails is traced and changes nothing.
template <TableDescription Table>
bool queryMember(Tracer& trace, SqlRequest& request, WorkArea<typename Table::Row>* work) {
    bool rowsTaken = true;
    HeldRow<typename Table::Row> held;
    const bool closed = runStatement(trace, request, [&](const OutputSqlda* sqlda) {
        if (!takeFetchedRow<Table>(trace, sqlda, work, held)) rowsTaken = false;
    });
    mergeHeldRow<Table>(work, held);  // the member's last row
    return closed && rowsTaken;
}

// The collection of one pass.  Expects the empty group list and the filled node list of the pass in
// the WorkArea, the filters read, and pNodeCursor null; asks every member node in node-list order,
// never stopping early, and leaves pNodeCursor null again.  The group list holds every row merged,
// whatever the result.
template <TableDescription Table>
CollectionResult collectGroupRows(WorkArea<typename Table::Row>* work) {
    static_assert(longestStatementFits<Table>(), "a member statement could outgrow the statement buffer");
    VEX_TRACE_FUNCTION(traceRecord, Table::unit, Table::sync, Table::kCollectName);
    Tracer trace(traceRecord);

    CollectionResult result = kCollectionComplete;
    char statement[kStatementBufferSize];
    const RsltAnchor* nodes = work->pNodeAnchor;
    for (work->pNodeCursor = nextElement<NodeEntry>(nodes, nullptr); work->pNodeCursor != nullptr;
         work->pNodeCursor = nextElement(nodes, work->pNodeCursor)) {
        const NodeEntry& node = *work->pNodeCursor;
        VEX_TRACE(trace, kTraceDetail, msg::kMemberNode, node.REALNODE);
        std::memset(statement, 0, sizeof statement);
        SqlText sql(statement, sizeof statement);
        Table::buildStatement(sql, node, *work);
        SqlRequest request{};  // a fresh block per member: nothing of the last member's handles stays
        request.sqlText = statement;
        VEX_TRACE(trace, kTraceDetail, msg::kMemberStatement, statement);
        if (!queryMember<Table>(trace, request, work)) result = kCollectionFailed;
    }
    return static_cast<CollectionResult>(trace.leave(result));
}

}  // namespace vex

#endif  // VEX_FRAME_GROUP_COLLECTION_H
