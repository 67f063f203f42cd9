// A data server host whose every answer comes from a fuzz input, for whole requests on a table.
//
// The input is read in three sections:
//   filters  a count byte (0 to 7), then per filter: operator byte, a column choice byte (the two
//            names blank-padded and terminated, IDNAME without its blanks, or 11 bytes of the input,
//            not terminated), a 16-bit length word and a byte saying whether the value pointer is
//            null; a value holds exactly max(length, 0) bytes of the input, so that a read past the
//            length is the address sanitizer's to see.
//   faults   a count byte (0 to 15), then per fault: operation byte, nth byte (counted from 1 per
//            operation) and an answer byte (see Answer): an error status, or a handle handed out
//            with a mismatched key, as a null pointer, with a null impl or with a null op table.
//   rows     the rest, read by every statement in the order the plug-in runs them: at get output
//            SQLDA a column-count byte (below 0xF0 the statement's own count, else 0 to 15), then at
//            each fetch a byte (0: no more rows, 0xF0 and above: an error status, else a row) and
//            per column a length byte (see rowColumn) and that many data bytes.
// Past the end of the input every byte reads 0: no filters, no faults, every operation answers 0 and
// every statement has no more rows, so every request ends.
//
// The host checks the plug-in's side of the protocol and traps on a breach: a call on a handle after
// it was dropped, and, at the end, a handle handed out properly that the plug-in never dropped.
#ifndef VEX_FUZZ_SCRIPTED_HOST_H
#define VEX_FUZZ_SCRIPTED_HOST_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "frame/host_interface.h"

namespace vexfuzz {

// The fuzz input, read front to back; 0 past its end.
class Script {
public:
    Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    int16_t word() { return static_cast<int16_t>(byte() | (byte() << 8)); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// The host's operations, for the fault section.
enum class HostOp : uint8_t {
    kCreatePath,
    kCreatePlan,
    kCreateRequest,
    kGetInputSqlda,
    kOpenRequest,
    kGetOutputSqlda,
    kFetch,
    kCloseRequest,
    kDrop,
    kGetParmList,
    kGetIndexFilter,
    kPutWorkArea,
    kPutRow,
    kGetViewStorage,
    kOutputHandle,  // the output handle that each create request hands out
    kCount
};

// How one call is answered.
enum class Answer : uint8_t { kOk, kStatus, kBadKey, kNullHandle, kNullImpl, kNullTable };

// One filter as the host hands it out, with the storage of its value.
struct ScriptedFilter {
    IndexFilter filter{};
    std::unique_ptr<char[]> value;
};

class ScriptedHost {
public:
    ScriptedHost(Script& script, const char* tableName, int32_t rowSize);
    ~ScriptedHost();
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;

    // The request's HandleRef, as the handlers receive it.
    HandleRef request() const;
    // What the plug-in put with code 3 (null before), and every row put with code 2, copied when put.
    void* workArea() const { return workArea_; }
    const std::vector<std::string>& rows() const { return rows_; }
    void clearRows() { rows_.clear(); }
    // How many times the plug-in called `op` so far.
    int calls(HostOp op) const { return calls_[static_cast<int>(op)]; }
    // The filters handed out by the last complete read (the plug-in's view of this pass's filters).
    const std::vector<const IndexFilter*>& filtersRead() const { return filtersRead_; }
    // From now on every operation answers properly.
    void stopFaults() { faults_.clear(); }
    // Traps when a handle handed out properly and never refused its drop is still live.
    void checkAllDropped() const;

    struct Handle;  // a HostHandle with the host's bookkeeping behind it
    // The operations, reached through the op tables.
    Answer answer(HostOp op, int32_t* status);
    Handle* handOut(int kind, Answer how, HandleRef* out);
    Handle* live(HostHandle* handle, int kind);
    int32_t createPath(HandleRef* out);
    int32_t createPlan(const char* sqlText, HandleRef* out);
    int32_t createRequest(Handle* path, HandleRef* outRequest, int32_t planCount, HandleRef* plans,
                          HandleRef** outputs);
    int32_t getInputSqlda(void** out);
    int32_t open(Handle* request);
    int32_t close(Handle* request);
    int32_t getOutputSqlda(Handle* output, OutputSqlda** out);
    int32_t fetch(Handle* output);
    int32_t drop(Handle* handle);
    int32_t get(int32_t code, void** out);
    int32_t put(int32_t code, void* pointer);
    int32_t viewStorage(int32_t size, void** out);

private:
    void readFilters();
    void readFaults();

    Script& script_;
    std::string tableName_;
    int32_t rowSize_;
    std::vector<ScriptedFilter> filters_;
    size_t nextFilter_ = 0;
    std::vector<const IndexFilter*> filtersRead_;
    std::vector<const IndexFilter*> filtersReading_;
    struct Fault {
        HostOp op;
        int nth;
        uint8_t answer;
    };
    std::vector<Fault> faults_;
    int calls_[static_cast<int>(HostOp::kCount)] = {};
    std::deque<std::unique_ptr<Handle>> handles_;
    Handle* requestHandle_ = nullptr;
    Handle* viewStorageHandle_ = nullptr;
    std::unique_ptr<DataServerParmList> parms_;
    HandleRef viewStorageRef_{};
    std::vector<std::unique_ptr<char[]>> storage_;  // view storage and row data given out
    void* workArea_ = nullptr;
    std::vector<std::string> rows_;
};

}  // namespace vexfuzz

#endif  // VEX_FUZZ_SCRIPTED_HOST_H
