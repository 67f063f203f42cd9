// The member agent's service: one statement's rows, read under the database lock, sent without it.
#include "host/link/agent/member_service.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>

#include "host/link/wire/member_text.h"
#include "host/link/wire/row_batch.h"

namespace vexmember {
namespace {

using vex::member::v1::RowBatch;
using vex::member::v1::Statement;
using vexhost::ResultColumn;

std::string withoutTrailingBlanks(std::string value) {
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
}

// Column `i` of the current row as its kind is delivered on the hub: CHAR values as their text (the
// hub pads them), INTEGER always as a number, an untyped column as what it holds.  False when its text
// is longer than kMaxValueBytes (a CHAR value is cut at its width first, as the hub would).
bool putValue(sqlite3_stmt* stmt, int i, const ResultColumn& column, RowBatchWriter* out) {
    auto text = [&](std::size_t limit) {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        auto length = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
        if (bytes == nullptr) length = 0;
        length = std::min(length, limit);
        if (length > MemberService::kMaxValueBytes) return false;
        out->text(std::string_view(bytes == nullptr ? "" : bytes, length));
        return true;
    };
    switch (column.kind) {
        case ResultColumn::Kind::kChar:
            if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
                out->null();
                return true;
            }
            return text(static_cast<std::size_t>(column.width));
        case ResultColumn::Kind::kInteger:
            out->integer(sqlite3_column_int64(stmt, i));
            return true;
        case ResultColumn::Kind::kFree:
            switch (sqlite3_column_type(stmt, i)) {
                case SQLITE_INTEGER:
                    out->integer(sqlite3_column_int64(stmt, i));
                    return true;
                case SQLITE_NULL:
                    out->null();
                    return true;
                default:
                    return text(static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
            }
    }
    out->null();
    return true;
}

}  // namespace

grpc::Status MemberService::fail(grpc::StatusCode code, const std::string& message) {
    ++failed_;
    return {code, message};
}

grpc::Status MemberService::Run(grpc::ServerContext* context, const Statement* request,
                                grpc::ServerWriter<RowBatch>* writer) {
    if (withoutTrailingBlanks(request->node()) != node_) {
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
    for (;;) {
        batch.Clear();
        batch.set_columns(columns);
        RowBatchWriter cells(&batch);
        int rc = SQLITE_ROW;
        while (batch.rows() < kBatchRows && cells.bytes() < kBatchBytes) {
            rc = db.step(*cursor);
            if (rc != SQLITE_ROW) break;
            for (int i = 0; i < columns; ++i) {
                if (!putValue(stmt, i, compiled.columns[static_cast<std::size_t>(i)], &cells)) {
                    return fail(grpc::StatusCode::RESOURCE_EXHAUSTED, "a value of column " + std::to_string(i + 1) +
                                                                          " is longer than " +
                                                                          std::to_string(kMaxValueBytes) + " bytes");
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
