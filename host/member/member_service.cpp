// The member agent's service: one statement's rows, read under the database lock, sent without it.
#include "host/member/member_service.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>

#include "host/member/member_text.h"
#include "host/member/row_batch.h"

namespace vexmember {
namespace {

using vex::member::v1::RowBatch;
using vex::member::v1::Statement;
using vexhost::ResultColumn;

// Only ' ' is stripped, so a blank-padded "HUB1    " compares equal to "HUB1"; tabs stay, and a
// value of nothing but blanks becomes empty.
std::string withoutTrailingBlanks(std::string value) {
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
}

// Column `i` of the current row as its kind is delivered on the hub: CHAR values as their text (the
// hub pads them), INTEGER always as a number, an untyped column as what it holds.  False when its text
// is longer than kMaxValueBytes (a CHAR value is cut at its width first, as the hub would).
bool putValue(sqlite3_stmt* stmt, int i, const ResultColumn& column, RowBatchWriter* out) {
    auto text = [&](std::size_t limit) {
        // The text is fetched before its length: sqlite3_column_text may convert the value, and
        // sqlite3_column_bytes then counts the bytes of the converted form.
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        auto length = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
        if (bytes == nullptr) length = 0;
        // The cut comes before the size check, so an overlong value in a CHAR column of width 8 is
        // sent as its first 8 bytes and is not refused.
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
            // SQLite converts whatever is stored: the text "42" goes out as 42, while NULL and
            // text that does not start with a number go out as 0.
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
    // Reached only for a kind that no case names; a cell is still written, so the row keeps its
    // number of columns.
    out->null();
    return true;
}

}  // namespace

// Run takes every error return through here and counts served_ only at its end, so a call that
// returns adds to exactly one of the two counters.
grpc::Status MemberService::fail(grpc::StatusCode code, const std::string& message) {
    ++failed_;
    return {code, message};
}

namespace {

// A leased connection, given back to its opening's pool when the statement is done with it.
class LeasedConnection {
public:
    // Sharing ownership of the opening keeps its pool alive until the destructor has given the
    // connection back, on early returns too.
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
    // Run declares its Watched after the connection and the cursor, so this runs first: the guard
    // lets go of the handle before the statement is finalized and before another call can lease
    // the connection.
    ~Watched() { ticket_.watch(nullptr); }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

private:
    CallGuard::Ticket& ticket_;
};

}  // namespace

// The caller's certificate and the admission are settled before the database is touched. A failure
// after the first batch does not take back the rows already sent; only a batch marked last tells
// the hub that the result is complete.
grpc::Status MemberService::Run(grpc::ServerContext* context, const Statement* request,
                                grpc::ServerWriter<RowBatch>* writer) {
    std::string error;
    if (!hubCertificateAllowed(*context, clients_, &error)) return fail(grpc::StatusCode::PERMISSION_DENIED, error);
    // Declared before the connection, the ticket is destroyed after it, so the call's admission
    // lasts until its connection is back in the pool.
    const std::unique_ptr<CallGuard::Ticket> ticket = guard_.admit(CallGuard::callerOf(*context), context);
    if (ticket == nullptr) {
        return fail(grpc::StatusCode::RESOURCE_EXHAUSTED,
                    "too many calls under way from this caller, or in all: try again when one has ended");
    }
    if (withoutTrailingBlanks(request->node()) != node_) {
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
    // This needs the leased connection's catalog, which is why it follows the lease. What is
    // compiled below is the text it hands back, not the request's own SQL.
    if (!atOwnNode(request->sql(), node_, db.catalog(), &text, &error)) {
        return fail(grpc::StatusCode::INVALID_ARGUMENT, error);
    }
    vexhost::CompiledStatement compiled;
    if (db.compile(text, &compiled, &error) != 0) return fail(grpc::StatusCode::INVALID_ARGUMENT, error);
    std::unique_ptr<vexhost::PreparedStatement> cursor = db.prepare(compiled, &error);
    // rewind is given no error string, so when it fails `error` may be empty and the fixed message
    // stands in.
    if (cursor == nullptr || !vexhost::GroupDatabase::rewind(*cursor)) {
        return fail(grpc::StatusCode::INTERNAL, error.empty() ? "the statement could not be bound" : error);
    }
    const int columns = static_cast<int>(compiled.columns.size());
    sqlite3_stmt* stmt = cursor->stmt.get();
    const Watched watched(*ticket, sqlite3_db_handle(stmt));

    RowBatch batch;
    for (;;) {
        // One message object serves all batches. Clear also drops the column count, so that is set
        // again, and a new writer goes with each batch.
        batch.Clear();
        batch.set_columns(columns);
        RowBatchWriter cells(&batch);
        int rc = SQLITE_ROW;
        // Both limits are tested between rows, so a row is never split and a batch may pass
        // kBatchBytes by as much as its last row.
        while (batch.rows() < kBatchRows && cells.bytes() < kBatchBytes) {
            rc = db.step(*cursor);
            if (rc != SQLITE_ROW) break;
            for (int i = 0; i < columns; ++i) {
                // Giving up here also drops the rows gathered in this batch; batches written
                // earlier have already gone out.
                if (!putValue(stmt, i, compiled.columns[static_cast<std::size_t>(i)], &cells)) {
                    return fail(grpc::StatusCode::RESOURCE_EXHAUSTED, "a value of column " + std::to_string(i + 1) +
                                                                          " is longer than " +
                                                                          std::to_string(kMaxValueBytes) + " bytes");
                }
            }
            cells.endRow();
        }
        // Asked before `rc` is looked at, so a call with a stop reason on its ticket is not
        // reported as an overlong fetch below, and its unsent batch is dropped even if the
        // statement had just finished.
        if (const std::string stopped = ticket->stopReason(); !stopped.empty()) {
            if (context->IsCancelled()) return fail(grpc::StatusCode::CANCELLED, stopped);
            return fail(guard_.stopping() ? grpc::StatusCode::UNAVAILABLE : grpc::StatusCode::RESOURCE_EXHAUSTED,
                        stopped);
        }
        if (rc == SQLITE_INTERRUPT) {
            return fail(grpc::StatusCode::DEADLINE_EXCEEDED, db.stopReason() + " in one fetch");
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            // The message is copied into the status before the connection goes back to the pool,
            // where another statement could overwrite SQLite's text.
            return fail(grpc::StatusCode::INTERNAL, sqlite3_errmsg(sqlite3_db_handle(stmt)));
        }
        // When the rows end exactly at a batch limit, `rc` is still SQLITE_ROW; the next round
        // steps to SQLITE_DONE at once and sends a batch of no rows marked last. An empty result
        // likewise sends one such batch, with its column count.
        const bool last = rc == SQLITE_DONE;
        batch.set_last(last);
        if (batch.rows() > 0 || last) {
            // The connection is this call's own: a batch travels while other calls' statements step.
            const bool cancelled = context->IsCancelled();
            // The flag is read once, so the two checks below agree on why nothing was written. A
            // false Write means that the stream is broken and later batches could not arrive
            // either.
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
