// The member agent's gRPC service: the statements of one member node, run on its own database.
//
// A statement runs only when it names the agent's node and is a SELECT on the member tables
// (member_text.h); it is then compiled, guarded and timed as on the hub (GroupDatabase), and its rows
// are streamed in batches of at most kBatchRows rows or about kBatchBytes bytes.  The database lock is
// held only while rows are read, never while a batch is written to the network, so a slow hub holds up
// no other statement.  A call the hub cancels, or whose deadline passes, ends at the next batch.
#ifndef VEX_HOST_LINK_AGENT_MEMBER_SERVICE_H
#define VEX_HOST_LINK_AGENT_MEMBER_SERVICE_H

#include <atomic>
#include <cstddef>
#include <string>

#include "host/link/agent/member_database.h"
#include "host/link/wire/member.grpc.pb.h"

namespace vexmember {

class MemberService final : public vex::member::v1::Member::Service {
public:
    MemberService(std::string node, MemberDatabase& database) : node_(std::move(node)), database_(database) {}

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
    std::atomic<long long> served_{0};
    std::atomic<long long> failed_{0};
};

}  // namespace vexmember

#endif  // VEX_HOST_LINK_AGENT_MEMBER_SERVICE_H
