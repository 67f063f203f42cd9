// The outcome of an operation whose caller must know which part of it failed, not only that it did.
//
// The code is for the program, the message for people: a caller picks its action (or the wording around
// the message) by the code, and shows the message as it is, so that nothing parses a sentence back.
#ifndef VEX_HOST_COMMON_STATUS_H
#define VEX_HOST_COMMON_STATUS_H

#include <cstdint>
#include <string>
#include <utility>

namespace vexhost {

enum class StatusCode : uint8_t {
    kOk,
    kFile,    // a file could not be opened or is not what it must be; the message names it
    kSchema,  // the schema script failed
    kRows,    // the user's rows failed; the message says where ("line 3: ...")
    kTable,   // a group table's request failed; the status's `part` names the table
    kOther,   // anything else: the message says what
};

class Status {
public:
    Status() = default;  // success
    Status(StatusCode code, std::string message, std::string part = {})
        : code_(code), message_(std::move(message)), part_(std::move(part)) {}

    bool ok() const { return code_ == StatusCode::kOk; }
    StatusCode code() const { return code_; }
    const std::string& message() const { return message_; }
    // What the code applies to, where it names one of several (the table of kTable); empty otherwise.
    const std::string& part() const { return part_; }

private:
    StatusCode code_ = StatusCode::kOk;
    std::string message_;
    std::string part_;
};

}  // namespace vexhost

#endif  // VEX_HOST_COMMON_STATUS_H
