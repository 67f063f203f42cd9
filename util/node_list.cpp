// buildNodeList, traced in the unit "VEXMUTL".
//
// Result: 1 (go on with the collection) when the statement was created and opened and at least one
// entry was stored; 0 (no node data) when the statement could not be created or opened, or when no row
// gave an entry.  A close or drop that fails after entries were stored does not make the entries wrong,
// so the result stays 1 and their nodes are still asked; the failure is traced.
//
// Node names are 32-character fields: a longer column value is cut at 32, a shorter one is padded with
// blanks to 32 (element storage is not cleared, so padding is what keeps earlier bytes out of the name),
// and the 33rd byte is always the terminating NUL.
#include "util/node_list.h"

#include <cstring>

#include "frame/messages.h"
#include "frame/tracer.h"
#include "sql/run_statement.h"
#include "sql/sql_request.h"
#include "util/column_copy.h"
#include "util/util_unit.h"

namespace vex {

namespace {
constexpr int kNodeStatusColumns = 2;

void storeName(const OutputSqlda* sqlda, int column, char (&field)[kNodeNameWidth + 1]) {
    copyColumn(sqlda, column, field, kNodeNameWidth, FieldFill::kBlank);
    field[kNodeNameWidth] = '\0';
}
}  // namespace

int32_t buildNodeList(RsltTable* nodeTable, RsltAnchor* nodeAnchor) {
    VEX_TRACE_FUNCTION(traceRecord, kUtilUnit, gUtilSync, "buildNodeList");
    Tracer trace(traceRecord);

    // The statement stays in this frame until the request has been dropped.
    char statement[sizeof kNodeStatusStatement];
    std::memcpy(statement, kNodeStatusStatement, sizeof statement);
    VEX_TRACE(trace, kTraceNodes, msg::kNodeStatusSql, statement);

    SqlRequest request{};
    request.sqlText = statement;
    int stored = 0;
    runStatement(trace, request, [&](const OutputSqlda* sqlda) {
        if (sqlda == nullptr || sqlda->columnCount < kNodeStatusColumns) {
            VEX_TRACE(trace, kTraceError, msg::kNodeRowShort, kNodeStatusColumns);
            return;
        }
        void* element = nullptr;
        if (RSLTget(nodeTable, &element) != 0) return;  // RSLTget has traced it
        auto* node = static_cast<NodeEntry*>(element);
        storeName(sqlda, 0, node->REALNODE);
        storeName(sqlda, 1, node->ORIGINNODE);
        node->Reserved = 0;
        rsltInsertFront(nodeAnchor, &node->links);
        ++stored;
        VEX_TRACE(trace, kTraceNodes, msg::kNodeRead, node->REALNODE, node->ORIGINNODE);
    });
    // Entries already stored stay good whatever failed after them (a close or a drop).
    return trace.leave(stored > 0 ? kNodeListReady : kNodeListNoData);
}

}  // namespace vex
