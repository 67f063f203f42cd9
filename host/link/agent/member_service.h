// The member agent's gRPC service: the statements of one member node, run on its own database.
//
// A statement runs only when it names the agent's node and is a SELECT on the member tables
// (member_text.h); it is then compiled, guarded and timed as on the hub (GroupDatabase), and its rows
// are streamed in batches of at most kBatchRows rows or about kBatchBytes bytes.  Each statement runs on
// a connection of its own (OpenedDatabase::lease), so no statement waits behind another's steps, and a
// slow hub holds up no other statement.  A call is admitted only within its caller's and the agent's
// bounds, and its statement is stopped at its next step when the hub cancels it, its deadline passes,
// it runs longer than its cost bound, or the agent stops (call_guard.h).  On a TLS listener the hub's
// certificate must be one for client authentication (client_check.h).
#ifndef VEX_HOST_LINK_AGENT_MEMBER_SERVICE_H
#define VEX_HOST_LINK_AGENT_MEMBER_SERVICE_H

#include <atomic>
#include <cstddef>
#include <string>

#include "host/link/agent/call_guard.h"
#include "host/link/agent/client_check.h"
#include "host/link/agent/member_database.h"
#include "host/link/wire/member.grpc.pb.h"

namespace vexmember {

class MemberService final : public vex::member::v1::Member::Service {
public:
    MemberService(std::string node, MemberDatabase& database, CallGuard& guard, ClientRule clients = {})
        : node_(std::move(node)), database_(database), guard_(guard), clients_(std::move(clients)) {}

    grpc::Status Run(grpc::ServerContext* context, const vex::member::v1::Statement* request,
                     grpc::ServerWriter<vex::member::v1::RowBatch>* writer) override;

    static constexpr int kBatchRows = 1024;
    static constexpr std::size_t kBatchBytes = std::size_t{256} * 1024;

    // Statements run to their end, and refused or failed.
    long long served() const { return served_.load(); }
    long long failed() const { return failed_.load(); }

private:
    grpc::Status fail(grpc::StatusCode code, const std::string& message);

    const std::string node_;
    MemberDatabase& database_;
    CallGuard& guard_;
    const ClientRule clients_;
    std::atomic<long long> served_{0};
    std::atomic<long long> failed_{0};
};

}  // namespace vexmember

#endif  // VEX_HOST_LINK_AGENT_MEMBER_SERVICE_H
