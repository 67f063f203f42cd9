// The member agent's service: one statement's rows, read under the database lock, sent without it.
#include "host/link/agent/member_service.h"

#include <sqlite3.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/ascii_text.h"
#include "host/link/wire/member_text.h"
#include "host/link/wire/row_batch.h"

namespace vexmember {
namespace {

using vex::member::v1::RowBatch;
using vex::member::v1::Statement;
using vexhost::ColumnValue;
using vexhost::ResultColumn;

// Column `i` of the current row as the hub delivers it (vexhost::deliverValue): the value read and cut
// as on the hub, a CHAR value's bytes sent without their trailing blanks (the hub pads them again, so a
// padded field costs the link nothing), an integer as its number.  `delivered` is the column's bytes, kept from row to
// row.  False and `*refusal` for a value that its column cannot hold.
bool putValue(sqlite3_stmt* stmt, int i, const ResultColumn& column, std::string* delivered, RowBatchWriter* out,
              std::string* refusal) {
    const ColumnValue value = vexhost::readColumn(stmt, i, column);
    if (!vexhost::deliverValue(value, column, vexhost::Overlong::kCut, delivered, refusal)) return false;
    switch (value.kind) {
        case ColumnValue::Kind::kNull:
            out->null();
            break;
        case ColumnValue::Kind::kInteger:
            out->integer(value.integer);
            break;
        case ColumnValue::Kind::kText:
            out->text(column.kind == ResultColumn::Kind::kChar ? vexhost::withoutTrailingBlanks(*delivered)
                                                               : std::string_view(*delivered));
            break;
    }
    return true;
}

}  // namespace

grpc::Status MemberService::fail(grpc::StatusCode code, const std::string& message) {
    ++failed_;
    return {code, message};
}

grpc::Status MemberService::Run(grpc::ServerContext* context, const Statement* request,
                                grpc::ServerWriter<RowBatch>* writer) {
    if (vexhost::withoutTrailingBlanks(request->node()) != node_) {
        return fail(grpc::StatusCode::NOT_FOUND,
                    "unknown node '" + request->node() + "' (this member is '" + node_ + "')");
    }
    std::string error;
    std::shared_ptr<OpenedDatabase> opened = database_.current(&error);
    if (opened == nullptr) return fail(grpc::StatusCode::UNAVAILABLE, error);

    std::unique_lock<std::mutex> lock(opened->mutex);
    vexhost::GroupDatabase& db = *opened->db;
    std::string text;
    if (!atOwnNode(request->sql(), node_, db.catalog(), &text, &error)) {
        return fail(grpc::StatusCode::INVALID_ARGUMENT, error);
    }
    vexhost::CompiledStatement compiled;
    if (db.compile(text, &compiled, &error) != 0) return fail(grpc::StatusCode::INVALID_ARGUMENT, error);
    std::unique_ptr<vexhost::PreparedStatement> cursor = db.prepare(compiled, &error);
    if (cursor == nullptr || !vexhost::GroupDatabase::rewind(*cursor)) {
        return fail(grpc::StatusCode::INTERNAL, error.empty() ? "the statement could not be bound" : error);
    }
    const int columns = static_cast<int>(compiled.columns.size());
    sqlite3_stmt* stmt = cursor->stmt.get();

    RowBatch batch;
    std::vector<std::string> delivered(static_cast<std::size_t>(columns));
    std::string refusal;
    for (;;) {
        batch.Clear();
        batch.set_columns(columns);
        RowBatchWriter cells(&batch);
        int rc = SQLITE_ROW;
        while (batch.rows() < kBatchRows && cells.bytes() < kBatchBytes) {
            rc = db.step(*cursor);
            if (rc != SQLITE_ROW) break;
            for (int i = 0; i < columns; ++i) {
                const auto at = static_cast<std::size_t>(i);
                if (!putValue(stmt, i, compiled.columns[at], &delivered[at], &cells, &refusal)) {
                    return fail(grpc::StatusCode::INTERNAL, "column " + std::to_string(i + 1) + " " + refusal);
                }
            }
            cells.endRow();
        }
        if (rc == SQLITE_INTERRUPT) {
            return fail(grpc::StatusCode::DEADLINE_EXCEEDED, db.stopReason() + " in one fetch");
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            return fail(grpc::StatusCode::INTERNAL, sqlite3_errmsg(sqlite3_db_handle(stmt)));
        }
        const bool last = rc == SQLITE_DONE;
        batch.set_last(last);
        if (batch.rows() > 0 || last) {
            // The rows are this batch's own: the lock is not needed while it travels.
            // The cursor is reset under the lock when it goes, so the lock is taken back on every path.
            lock.unlock();
            const bool cancelled = context->IsCancelled();
            const bool written = !cancelled && writer->Write(batch);
            lock.lock();
            if (cancelled) return fail(grpc::StatusCode::CANCELLED, "the hub cancelled the statement");
            if (!written) return fail(grpc::StatusCode::CANCELLED, "the hub went away");
        }
        if (last) break;
    }
    ++served_;
    return grpc::Status::OK;
}

}  // namespace vexmember
