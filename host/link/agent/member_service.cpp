// The member agent's service: one statement's rows, each statement on a connection of its own, within its caller's
// bounds.
#include "host/link/agent/member_service.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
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

namespace {

// A leased connection, given back to its opening's pool when the statement is done with it.
class LeasedConnection {
public:
    LeasedConnection(std::shared_ptr<OpenedDatabase> opened, std::unique_ptr<vexhost::GroupDatabase> connection)
        : opened_(std::move(opened)), connection_(std::move(connection)) {}
    ~LeasedConnection() {
        if (connection_ != nullptr) opened_->giveBack(std::move(connection_));
    }
    LeasedConnection(const LeasedConnection&) = delete;
    LeasedConnection& operator=(const LeasedConnection&) = delete;
    vexhost::GroupDatabase& operator*() const { return *connection_; }

private:
    std::shared_ptr<OpenedDatabase> opened_;
    std::unique_ptr<vexhost::GroupDatabase> connection_;
};

// The connection a call's statement steps on, watched by the guard for as long as this lives.
class Watched {
public:
    Watched(CallGuard::Ticket& ticket, sqlite3* db) : ticket_(ticket) { ticket_.watch(db); }
    ~Watched() { ticket_.watch(nullptr); }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

private:
    CallGuard::Ticket& ticket_;
};

}  // namespace

grpc::Status MemberService::Run(grpc::ServerContext* context, const Statement* request,
                                grpc::ServerWriter<RowBatch>* writer) {
    std::string error;
    if (!hubCertificateAllowed(*context, clients_, &error)) return fail(grpc::StatusCode::PERMISSION_DENIED, error);
    const std::unique_ptr<CallGuard::Ticket> ticket = guard_.admit(CallGuard::callerOf(*context), context);
    if (ticket == nullptr) {
        return fail(grpc::StatusCode::RESOURCE_EXHAUSTED,
                    "too many calls under way from this caller, or in all: try again when one has ended");
    }
    if (vexhost::withoutTrailingBlanks(request->node()) != node_) {
        return fail(grpc::StatusCode::NOT_FOUND,
                    "unknown node '" + request->node() + "' (this member is '" + node_ + "')");
    }
    std::shared_ptr<OpenedDatabase> opened = database_.current(&error);
    if (opened == nullptr) return fail(grpc::StatusCode::UNAVAILABLE, error);
    std::unique_ptr<vexhost::GroupDatabase> leased = opened->lease(&error);
    if (leased == nullptr) return fail(grpc::StatusCode::UNAVAILABLE, error);
    LeasedConnection connection(opened, std::move(leased));
    vexhost::GroupDatabase& db = *connection;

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
    const Watched watched(*ticket, sqlite3_db_handle(stmt));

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
        if (const std::string stopped = ticket->stopReason(); !stopped.empty()) {
            if (context->IsCancelled()) return fail(grpc::StatusCode::CANCELLED, stopped);
            return fail(guard_.stopping() ? grpc::StatusCode::UNAVAILABLE : grpc::StatusCode::RESOURCE_EXHAUSTED,
                        stopped);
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
            // The connection is this call's own: a batch travels while other calls' statements step.
            const bool cancelled = context->IsCancelled();
            const bool written = !cancelled && writer->Write(batch);
            if (cancelled) return fail(grpc::StatusCode::CANCELLED, "the hub cancelled the statement");
            if (!written) return fail(grpc::StatusCode::CANCELLED, "the hub went away");
        }
        if (last) break;
    }
    ++served_;
    return grpc::Status::OK;
}

}  // namespace vexmember
