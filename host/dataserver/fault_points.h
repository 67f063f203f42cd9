// The points where the host's operations meet fault injection, and what stands at them.
//
// The product build of the data server has no fault injection: at each point stands a type whose
// answers are constants that let every operation go on, which the compiler folds away, so the library
// carries no rules and no operation (a fetch least of all) asks any.  The test build of the library
// (VEX_HOST_FAULTS: the target vexdshost_faults) puts the rules of faults.h and the log of server_log.h
// at the same points; tests reach them through data_server_faults.h.
//
// Each call site asks through the functions below only, on the state of four names: OperationRules
// (does this call fail, or meet a wrong key), StatementAnswers (how a statement's output is bent),
// RequestAnswerBends (how a host request's answers are) and OperationLog (what a server received).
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

inline bool failNow(OperationRules& rules, Op op, int32_t* status) {
    return rules.failNow(op, status);
}
inline bool mismatchNow(OperationRules& rules, Op op) {
    return rules.mismatchNow(op);
}
inline bool outputKeyMismatchNow(StatementAnswers& answers) {
    return answers.outputKeyMismatchNow();
}
inline std::optional<int> columnCount(const StatementAnswers& answers, std::string_view text) {
    return answers.columnCount(text);
}
inline std::optional<int> columnLength(const StatementAnswers& answers, std::string_view text, int column) {
    return answers.columnLength(text, column);
}
inline bool nullData(const StatementAnswers& answers, std::string_view text, int column) {
    return answers.nullData(text, column);
}
inline bool bendsColumns(const StatementAnswers& answers) {
    return answers.bendsColumns();
}
inline std::optional<int32_t> fetchStop(const StatementAnswers& answers, int rowsFetched) {
    return answers.fetchStop(rowsFetched);
}
inline bool parmListWithheld(const RequestAnswerBends& answers) {
    return answers.withoutParmList;
}
inline bool workAreaNulled(const RequestAnswerBends& answers) {
    return answers.nullWorkArea;
}
inline int16_t filterLengthOverride(const RequestAnswerBends& answers, std::size_t filter) {
    const FilterPresentation* presentation = answers.presentation(filter);
    return presentation != nullptr ? presentation->lengthOverride : FilterPresentation{}.lengthOverride;
}
inline bool filterColumnPadded(const RequestAnswerBends& answers, std::size_t filter) {
    const FilterPresentation* presentation = answers.presentation(filter);
    return presentation == nullptr || presentation->padColumn;
}
inline bool filterValueNull(const RequestAnswerBends& answers, std::size_t filter) {
    const FilterPresentation* presentation = answers.presentation(filter);
    return presentation != nullptr && presentation->nullValue;
}
inline std::vector<Op>* callLog(OperationLog& log) {
    return log.callLog();
}
inline void recordStatement(OperationLog& log, const char* text) {
    log.recordStatement(text);
}
}  // namespace vexhost

#else

namespace vexhost {

// No call fails and no key is wrong but the caller's own; every statement's output is as the statement
// gives it; a host request answers as it stands; nothing is kept of what a server receives.  Always
// inlined, so that an unoptimised build has no copy of them either.
struct OperationRules {};
struct StatementAnswers {};
struct RequestAnswerBends {};
class OperationLog {
public:
    [[gnu::always_inline]] explicit OperationLog(std::mutex& /*guard*/) {}
};

[[gnu::always_inline]] constexpr bool failNow(const OperationRules& /*rules*/, Op /*op*/, int32_t* /*status*/) {
    return false;
}
[[gnu::always_inline]] constexpr bool mismatchNow(const OperationRules& /*rules*/, Op /*op*/) {
    return false;
}
[[gnu::always_inline]] constexpr bool outputKeyMismatchNow(const StatementAnswers& /*answers*/) {
    return false;
}
[[gnu::always_inline]] constexpr std::optional<int> columnCount(const StatementAnswers& /*answers*/,
                                                                std::string_view /*text*/) {
    return std::nullopt;
}
[[gnu::always_inline]] constexpr std::optional<int> columnLength(const StatementAnswers& /*answers*/,
                                                                 std::string_view /*text*/, int /*column*/) {
    return std::nullopt;
}
[[gnu::always_inline]] constexpr bool nullData(const StatementAnswers& /*answers*/, std::string_view /*text*/,
                                               int /*column*/) {
    return false;
}
[[gnu::always_inline]] constexpr bool bendsColumns(const StatementAnswers& /*answers*/) {
    return false;
}
[[gnu::always_inline]] constexpr std::optional<int32_t> fetchStop(const StatementAnswers& /*answers*/,
                                                                  int /*rowsFetched*/) {
    return std::nullopt;
}
[[gnu::always_inline]] constexpr bool parmListWithheld(const RequestAnswerBends& /*answers*/) {
    return false;
}
[[gnu::always_inline]] constexpr bool workAreaNulled(const RequestAnswerBends& /*answers*/) {
    return false;
}
[[gnu::always_inline]] constexpr int16_t filterLengthOverride(const RequestAnswerBends& /*answers*/,
                                                              std::size_t /*filter*/) {
    return FilterPresentation{}.lengthOverride;
}
[[gnu::always_inline]] constexpr bool filterColumnPadded(const RequestAnswerBends& /*answers*/,
                                                         std::size_t /*filter*/) {
    return true;
}
[[gnu::always_inline]] constexpr bool filterValueNull(const RequestAnswerBends& /*answers*/, std::size_t /*filter*/) {
    return false;
}
[[gnu::always_inline]] constexpr std::vector<Op>* callLog(OperationLog& /*log*/) {
    return nullptr;
}
[[gnu::always_inline]] constexpr void recordStatement(OperationLog& /*log*/, const char* /*text*/) {}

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
