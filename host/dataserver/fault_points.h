// The points where the host's operations meet fault injection, and what stands at them.
//
// The product build of the data server has no fault injection: at each point stands a type whose
// answers are constants that let every operation go on, which the compiler folds away, so the library
// carries no rules and no operation (a fetch least of all) asks any.  The test build of the library
// (VEX_HOST_FAULTS: the target vexdshost_faults) puts the rules of faults.h and the log of server_log.h
// at the same points; tests reach them through data_server_faults.h.
//
// Each call site asks through these names only: OperationRules (does this call fail, or meet a wrong
// key), StatementAnswers (how a statement's output is bent), RequestAnswerBends (how a host request's
// answers are) and OperationLog (what a server received).
#ifndef VEX_HOST_DATASERVER_FAULT_POINTS_H
#define VEX_HOST_DATASERVER_FAULT_POINTS_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "host/dataserver/filter_presentation.h"
#include "host/dataserver/host_ops.h"

#ifdef VEX_HOST_FAULTS

#include "host/dataserver/faults.h"
#include "host/dataserver/server_log.h"

namespace vexhost {
using OperationRules = FaultRules;
using StatementAnswers = AnswerFaults;
using RequestAnswerBends = RequestAnswers;
using OperationLog = ServerLog;
}  // namespace vexhost

#else

namespace vexhost {

// No call fails and no key is wrong but the caller's own.
class OperationRules {
public:
    static constexpr bool failNow(Op /*op*/, int32_t* /*status*/) { return false; }
    static constexpr bool mismatchNow(Op /*op*/) { return false; }
};

// Every statement's output is as the statement gives it.
class StatementAnswers {
public:
    static constexpr bool outputKeyMismatchNow() { return false; }
    static constexpr std::optional<int> columnCount(std::string_view /*text*/) { return std::nullopt; }
    static constexpr std::optional<int> columnLength(std::string_view /*text*/, int /*column*/) { return std::nullopt; }
    static constexpr bool nullData(std::string_view /*text*/, int /*column*/) { return false; }
    static constexpr bool bendsColumns() { return false; }
    static constexpr std::optional<int32_t> fetchStop(int /*rowsFetched*/) { return std::nullopt; }
};

// A host request answers as it stands.
struct RequestAnswerBends {
    static constexpr bool withoutParmList = false;
    static constexpr bool nullWorkArea = false;
    static constexpr const FilterPresentation* presentation(std::size_t /*filter*/) { return nullptr; }
};

// Nothing is kept of what a server receives.
class OperationLog {
public:
    explicit OperationLog(std::mutex& /*guard*/) {}
    static constexpr std::vector<Op>* callLog() { return nullptr; }
    static constexpr void recordStatement(const char* /*text*/) {}
};

}  // namespace vexhost

#endif  // VEX_HOST_FAULTS

namespace vexhost {

// Where an operation is logged and which failure and key rules it meets: those of the server it belongs
// to, or of its host request.
struct OperationBook {
    std::vector<Op>* calls;  // where each call is logged; null while its owner keeps no log
    OperationRules& rules;
};

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_FAULT_POINTS_H
