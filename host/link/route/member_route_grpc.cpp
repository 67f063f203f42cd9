// The hub's route to its member agents: channels, the streamed rows of a statement, health checks.
#include "host/link/route/member_route_grpc.h"

#include <grpc/support/log.h>
#include <grpcpp/grpcpp.h>

#include <condition_variable>

#include "grpc/health/v1/health.grpc.pb.h"
#include "host/link/wire/member.grpc.pb.h"
#include "host/link/wire/member_text.h"
#include "host/link/wire/row_batch.h"
#include "host/sqlservice/host_status.h"

namespace vexremote {

struct GrpcMemberRoute::Member {
    std::string node;
    std::string address;
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<vex::member::v1::Member::Stub> stub;
    std::unique_ptr<grpc::health::v1::Health::Stub> healthStub;
    std::chrono::milliseconds healthTimeout{500};
    std::chrono::milliseconds healthTtl{1000};
    bool tls = false;  // whether the hub offers its certificate

    mutable std::mutex mutex;  // guards the four below
    std::string health;
    std::string lastError;
    bool online = false;
    std::chrono::steady_clock::time_point checkedAt{};

    void noteError(const std::string& error) {
        std::lock_guard<std::mutex> lock(mutex);
        lastError = error;
    }
};

namespace {

// The most bytes of one row batch: what an agent sends at most (vexmember's kMaxSendBytes).
constexpr int kMaxBatchBytes = 4 * 1024 * 1024;

constexpr int kStreamWindowBytes = 1024 * 1024;

std::string describe(const grpc::Status& status) {
    static const char* const kNames[] = {
        "OK",        "CANCELLED",      "UNKNOWN",           "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED",
        "NOT_FOUND", "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION",
        "ABORTED",   "OUT_OF_RANGE",   "UNIMPLEMENTED",     "INTERNAL",           "UNAVAILABLE",
        "DATA_LOSS", "UNAUTHENTICATED"};
    auto code = static_cast<std::size_t>(status.error_code());
    std::string name = code < std::size(kNames) ? kNames[code] : "status " + std::to_string(code);
    return name + ": " + status.error_message();
}

// Why a health check that waited for a connection until its deadline failed, in the words an operator
// acts on.  A check that waits for a connection only says "Deadline Exceeded"; while the channel cannot
// connect, one call that does not wait gets the connection's own failure, which tells a refused
// connection, an agent certificate that the hub's authority did not sign and an agent that closed the
// handshake apart.  A channel that connected and still got no answer has an agent that does not answer.
// Whether the connection was made and went unanswered (the channel still connecting) or its handshake
// timed out, the agent holds its port and answers nothing: one cause, one text.
constexpr char kNoAnswer[] =
    "DEADLINE_EXCEEDED: the agent takes connections but does not answer (stopped, or too busy)";

std::string whyCheckFailed(GrpcMemberRoute::Member& member, const grpc::Status& status) {
    if (status.error_code() != grpc::StatusCode::DEADLINE_EXCEEDED) return describe(status);
    if (member.channel->GetState(false) != GRPC_CHANNEL_TRANSIENT_FAILURE) {
        return kNoAnswer;
    }
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + member.healthTimeout);
    grpc::health::v1::HealthCheckRequest request;
    grpc::health::v1::HealthCheckResponse response;
    const grpc::Status now = member.healthStub->Check(&context, request, &response);
    const std::string& message = now.error_message();
    auto says = [&](const char* text) { return message.find(text) != std::string::npos; };
    std::string why;
    if (says("Connection refused")) {
        why = "connection refused (no agent listens at " + member.address + ")";
    } else if (says("before receiving SETTINGS frame")) {
        return kNoAnswer;
    } else if (says("certificate verify failed")) {
        why = "TLS: the agent's certificate is not signed by the hub's authority (--member-ca)";
    } else if (says("Socket closed") && !member.tls) {
        why =
            "the agent closed the connection: it takes TLS, and the hub gave no certificate (--member-cert, "
            "--member-key, --member-ca)";
    } else if (says("Socket closed")) {
        why = "TLS: the agent closed the handshake: it refuses the hub's certificate (--member-cert)";
    } else if (now.ok()) {
        return describe(status);  // connected in the meantime: the first answer stands
    } else {
        return describe(now);
    }
    return "UNAVAILABLE: " + why;
}

// The rows of one statement at one agent, read batch by batch.
class GrpcMemberStream final : public vexhost::MemberStream {
public:
    GrpcMemberStream(std::shared_ptr<GrpcMemberRoute::Member> member, const std::string& text,
                     std::chrono::milliseconds deadline)
        : owner_(std::move(member)), member_(*owner_) {
        vex::member::v1::Statement request;
        std::string node;
        std::string rest;
        if (!vexmember::takeAtClause(text, &node, &rest, &startError_)) return;
        request.set_node(node);
        request.set_sql(rest);
        context_.set_deadline(std::chrono::system_clock::now() + deadline);
        reader_ = member_.stub->Run(&context_, request);
    }

    ~GrpcMemberStream() override {
        if (reader_ == nullptr || finished_) return;
        // A stream left before its end: the call is cancelled, and its last messages drained, so that
        // nothing of it outlives the statement.
        context_.TryCancel();
        vex::member::v1::RowBatch drop;
        for (int i = 0; i < 1024 && reader_->Read(&drop); ++i) {
        }
        (void)reader_->Finish();
    }

    GrpcMemberStream(const GrpcMemberStream&) = delete;
    GrpcMemberStream& operator=(const GrpcMemberStream&) = delete;

    int32_t next(std::vector<vexhost::ColumnValue>* row, std::string* error) override {
        if (reader_ == nullptr) return failWith(vexhost::kHostSqlError, startError_, error);
        if (failed_ != 0) return failWith(failed_, reason_, error);
        while (rows_.atEnd()) {
            if (finished_) return vexhost::kHostNoMoreRows;
            if (!reader_->Read(&batch_)) {
                finished_ = true;
                grpc::Status status = reader_->Finish();
                if (status.ok() && sawLast_) return vexhost::kHostNoMoreRows;
                if (status.ok()) {
                    status = grpc::Status(grpc::StatusCode::DATA_LOSS,
                                          "the rows ended before their last batch (cut off, or not readable)");
                }
                return fail(status.error_code() == grpc::StatusCode::NOT_FOUND ? vexhost::kHostUnknownNode
                                                                               : vexhost::kHostSqlError,
                            describe(status), error);
            }
            if (sawLast_) return fail(vexhost::kHostSqlError, "batches after the last one", error);
            std::string why;
            if (!rows_.open(batch_, &why)) return fail(vexhost::kHostSqlError, why, error);
            sawLast_ = batch_.last();
        }
        rows_.next(row);
        return vexhost::kHostOk;
    }

private:
    static int32_t failWith(int32_t status, const std::string& reason, std::string* error) {
        *error = reason;
        return status;
    }

    // Ends the stream with `status`: the reason names the agent's address and is kept as the member's
    // last error.
    int32_t fail(int32_t status, const std::string& why, std::string* error) {
        failed_ = status;  // the call, if still open, is cancelled when the stream goes
        reason_ = "at " + member_.address + ": " + why;
        member_.noteError(reason_);
        return failWith(failed_, reason_, error);
    }

    std::shared_ptr<GrpcMemberRoute::Member> owner_;  // its channel outlives the call
    GrpcMemberRoute::Member& member_;
    grpc::ClientContext context_;
    std::unique_ptr<grpc::ClientReader<vex::member::v1::RowBatch>> reader_;
    vex::member::v1::RowBatch batch_;
    vexmember::RowBatchReader rows_;
    bool finished_ = false;
    bool sawLast_ = false;
    int32_t failed_ = 0;
    std::string reason_;
    std::string startError_;
};

}  // namespace

namespace {

// gRPC's own log lines are its internals (a failed handshake, a reconnect): what failed reaches the hub's
// user as the member's status and reason, each once, in the tool's own words.
void dropGrpcLog(gpr_log_func_args* /*args*/) {}

}  // namespace

std::shared_ptr<GrpcMemberRoute> GrpcMemberRoute::create(
    const std::vector<std::pair<std::string, std::string>>& endpoints, const RouteOptions& options,
    std::string* error) {
    return make(endpoints, options, error);
}

std::unique_ptr<GrpcMemberRoute> GrpcMemberRoute::make(
    const std::vector<std::pair<std::string, std::string>>& endpoints, const RouteOptions& options,
    std::string* error) {
    std::shared_ptr<grpc::ChannelCredentials> credentials = grpc::InsecureChannelCredentials();
    if (!options.tls.empty()) {
        credentials = vexmember::channelCredentials(options.tls, error);
        if (credentials == nullptr) return nullptr;
    }
    gpr_set_log_function(dropGrpcLog);
    grpc::ChannelArguments arguments;
    arguments.SetMaxReceiveMessageSize(kMaxBatchBytes);
    arguments.SetMaxSendMessageSize(64 * 1024);
    // An agent that comes back is seen within a second, not after the default backoff of minutes.
    arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 100);
    arguments.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 100);
    arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 1000);
    // A member's whole answer may wait in its stream while the plug-in reads the members before it
    // (the guess sends them all at once): the stream's window holds a batch-sized answer, so that the
    // agent is not held up a round trip per window.
    arguments.SetInt(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, kStreamWindowBytes);
    std::unique_ptr<GrpcMemberRoute> route(new GrpcMemberRoute());
    for (const auto& [node, address] : endpoints) {
        auto member = std::make_shared<Member>();
        member->node = node;
        member->address = address;
        member->channel = grpc::CreateCustomChannel(address, credentials, arguments);
        member->stub = vex::member::v1::Member::NewStub(member->channel);
        member->healthStub = grpc::health::v1::Health::NewStub(member->channel);
        member->healthTimeout = options.healthTimeout;
        member->healthTtl = options.healthTtl;
        member->tls = !options.tls.empty();
        route->members_[node] = std::move(member);
    }
    return route;
}

GrpcMemberRoute::~GrpcMemberRoute() = default;

bool GrpcMemberRoute::routes(const std::string& node) const {
    return members_.contains(node);
}

std::unique_ptr<vexhost::MemberStream> GrpcMemberRoute::start(const std::string& node, const std::string& text,
                                                              std::chrono::milliseconds deadline) {
    return std::make_unique<GrpcMemberStream>(members_.at(node), text, deadline);
}

bool GrpcMemberRoute::online(const std::string& node) {
    auto found = members_.find(node);
    if (found == members_.end()) return true;
    Member& member = *found->second;
    {
        std::lock_guard<std::mutex> lock(member.mutex);
        const auto now = std::chrono::steady_clock::now();
        if (member.checkedAt != std::chrono::steady_clock::time_point{} && now - member.checkedAt < member.healthTtl) {
            return member.online;
        }
    }
    refreshHealth();
    std::lock_guard<std::mutex> lock(member.mutex);
    return member.online;
}

// Every member whose answer is older than its time to live is checked, all at once: a node list of
// many remote nodes costs one round trip, not one per node.
void GrpcMemberRoute::refreshHealth() {
    struct Check {
        Member* member = nullptr;
        grpc::ClientContext context;
        grpc::health::v1::HealthCheckRequest request;
        grpc::health::v1::HealthCheckResponse response;
        grpc::Status status;
    };
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<Check>> checks;
    for (auto& [node, member] : members_) {
        std::lock_guard<std::mutex> lock(member->mutex);
        if (member->checkedAt != std::chrono::steady_clock::time_point{} &&
            now - member->checkedAt < member->healthTtl) {
            continue;
        }
        auto check = std::make_unique<Check>();
        check->member = member.get();
        check->context.set_deadline(std::chrono::system_clock::now() + member->healthTimeout);
        // A channel in its reconnect backoff would fail the check at once, however soon the agent came
        // back: the check waits for a connection within its own deadline instead.
        check->context.set_wait_for_ready(true);
        checks.push_back(std::move(check));
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    std::size_t done = 0;
    for (auto& check : checks) {
        Check* c = check.get();
        c->member->healthStub->async()->Check(&c->context, &c->request, &c->response, [&, c](grpc::Status status) {
            c->status = std::move(status);
            std::lock_guard<std::mutex> lock(doneMutex);
            ++done;
            doneSignal.notify_all();
        });
    }
    {
        // Each check ends by its deadline; every callback runs, so the wait ends with the last of them.
        std::unique_lock<std::mutex> lock(doneMutex);
        doneSignal.wait(lock, [&] { return done == checks.size(); });
    }
    for (auto& check : checks) {
        Member& member = *check->member;
        // Asked before the lock is taken: telling why may take one more call.
        const std::string failure = check->status.ok() ? std::string() : whyCheckFailed(member, check->status);
        std::lock_guard<std::mutex> lock(member.mutex);
        member.checkedAt = now;
        if (!check->status.ok()) {
            member.health = failure;
            member.lastError = "health check at " + member.address + ": " + member.health;
            member.online = false;
            continue;
        }
        member.health = grpc::health::v1::HealthCheckResponse::ServingStatus_Name(check->response.status());
        member.online = check->response.status() == grpc::health::v1::HealthCheckResponse::SERVING;
    }
}

std::vector<vexhost::RemoteNodeHealth> GrpcMemberRoute::remoteHealth() const {
    std::vector<vexhost::RemoteNodeHealth> out;
    for (const auto& [node, member] : members_) {
        std::lock_guard<std::mutex> lock(member->mutex);
        out.push_back(vexhost::RemoteNodeHealth{node, member->address, member->health, member->lastError});
    }
    return out;
}

}  // namespace vexremote
