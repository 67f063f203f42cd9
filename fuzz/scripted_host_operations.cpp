// The operations of the scripted host (scripted_host.h), each answered as the script says: an error
// status, a handle handed out wrongly, or the proper answer with rows and lengths from the script.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz/scripted_host_detail.h"

namespace vexfuzz {
namespace {

constexpr int32_t kEndOfFilters = 4;
// Larger requests are answered 24 by viewStorage, so one call allocates at most 1,048,576 bytes.
constexpr int32_t kMaxViewStorage = 1 << 20;

// The select list's length: the items between "SELECT " and " FROM", 0 for anything else.
int selectColumns(const std::string& sql) {
    if (sql.rfind("SELECT ", 0) != 0) return 0;
    size_t end = sql.find(" FROM");
    if (end == std::string::npos) return 0;
    // Items are counted by their commas: "SELECT A, B, C FROM T" has two before " FROM", which
    // gives 3.
    return 1 + static_cast<int>(std::count(sql.begin(), sql.begin() + static_cast<long>(end), ','));
}

}  // namespace

// Only a status answer leaves `out` untouched. The other faults still answer 0, so the plug-in
// sees a success that carries a bad handle.
int32_t ScriptedHost::createPath(HandleRef* out) {
    int32_t status = 0;
    Answer how = answer(HostOp::kCreatePath, &status);
    if (how == Answer::kStatus) return status;
    handOut(kPath, how, out);
    return 0;
}

int32_t ScriptedHost::createPlan(const char* sqlText, HandleRef* out) {
    int32_t status = 0;
    Answer how = answer(HostOp::kCreatePlan, &status);
    if (how == Answer::kStatus) return status;
    std::string sql = sqlText == nullptr ? std::string() : std::string(sqlText);  // read to its end
    // The column count is stored on the host's own record, so handOut has to return one even when
    // the plug-in is given a null pointer.
    handOut(kPlan, how, out)->columns = selectColumns(sql);
    return 0;
}

int32_t ScriptedHost::createRequest(Handle* path, HandleRef* outRequest, int32_t planCount, HandleRef* plans,
                                    HandleRef** outputs) {
    (void)path;
    int32_t status = 0;
    Answer how = answer(HostOp::kCreateRequest, &status);
    if (how == Answer::kStatus) return status;
    if (planCount != 1 || plans == nullptr || outputs == nullptr || *outputs == nullptr) return 4;
    Handle* plan = nullptr;
    // The plan is looked up by address among the handles given out, and must be undropped with a
    // key equal to the low 16 bits of keyWord. Anything else is answered 4 before a request is
    // handed out.
    for (const auto& h : handles_)
        if (&h->handle == plans[0].handle && h->kind == kPlan && !h->dropped &&
            static_cast<uint16_t>(plans[0].keyWord) == h->handle.key)
            plan = h.get();
    if (plan == nullptr) return 4;
    Handle* request = handOut(kRequest, how, outRequest);
    request->plan = plan;
    int32_t outputStatus = 0;
    Answer outputHow = answer(HostOp::kOutputHandle, &outputStatus);
    // The request already exists here, so a status fault on its output cannot be reported and
    // counts as a proper answer. The handle faults still apply.
    request->output = handOut(kOutput, outputHow == Answer::kStatus ? Answer::kOk : outputHow, &(*outputs)[0]);
    // The link back lets a fetch check that the request is open, and getOutputSqlda find the
    // plan's column count.
    request->output->request = request;
    return 0;
}

int32_t ScriptedHost::getInputSqlda(void** out) {
    int32_t status = 0;
    Answer how = answer(HostOp::kGetInputSqlda, &status);
    if (how == Answer::kStatus) return status;
    static char inputSqlda[16];
    if (out == nullptr) return 4;
    *out = how == Answer::kNullHandle ? nullptr : inputSqlda;
    return 0;
}

int32_t ScriptedHost::open(Handle* request) {
    int32_t status = 0;
    // A faulted open leaves the request closed, so a later fetch on it is a breach.
    if (answer(HostOp::kOpenRequest, &status) != Answer::kOk) return status;
    request->open = true;
    return 0;
}

int32_t ScriptedHost::close(Handle* request) {
    int32_t status = 0;
    // The fault comes before the state check: a refused close neither traps nor changes the state,
    // and the request stays open.
    if (answer(HostOp::kCloseRequest, &status) != Answer::kOk) return status;
    if (!request->open) breach("a close of a request that is not open");
    request->open = false;
    return 0;
}

int32_t ScriptedHost::getOutputSqlda(Handle* output, OutputSqlda** out) {
    int32_t status = 0;
    Answer how = answer(HostOp::kGetOutputSqlda, &status);
    if (how == Answer::kStatus) return status;
    if (out == nullptr) return 4;
    // Built once per output: later calls return the same SQLDA and take no further count byte from
    // the script.
    if (output->sqlda == nullptr) {
        uint8_t count = script_.byte();
        // A byte of 0x20 keeps the plan's count, while 0xF3 reports 3 columns whatever the
        // statement selected.
        output->sqldaColumns = count < 0xF0 ? output->request->plan->columns : count & 0x0F;
        size_t bytes = sizeof(OutputSqlda) + static_cast<size_t>(output->sqldaColumns) * sizeof(OutputSqldaColumn);
        output->sqlda = std::make_unique<char[]>(bytes);  // exactly the columns it reports
        reinterpret_cast<OutputSqlda*>(output->sqlda.get())->columnCount = static_cast<int16_t>(output->sqldaColumns);
    }
    *out = how == Answer::kNullHandle ? nullptr : reinterpret_cast<OutputSqlda*>(output->sqlda.get());
    return 0;
}

int32_t ScriptedHost::fetch(Handle* output) {
    // Checked before the script's answer, so that a fault cannot hide a fetch out of order.
    if (!output->request->open) breach("a fetch on a request that is not open");
    // Freeing the buffers here lets the address sanitizer see a read of an earlier row's data.
    output->values.clear();  // the last row's values are gone
    int32_t status = 0;
    if (answer(HostOp::kFetch, &status) != Answer::kOk) {
        output->ended = true;
        return status;
    }
    // No script byte is read here, so a fetch after the end does not shift the input of later
    // statements.
    if (output->ended || output->sqlda == nullptr) return vexhost::kHostNoMoreRows;
    uint8_t control = script_.byte();
    if (control == 0 || control >= 0xF0) {
        output->ended = true;
        // The low three bits choose the error: 0xF2 gives kStatuses[2], kHostUnknownNode.
        return control == 0 ? vexhost::kHostNoMoreRows : kStatuses[control & 7];
    }
    for (int i = 0; i < output->sqldaColumns; ++i) {
        auto* column =
            const_cast<OutputSqldaColumn*>(sqldaColumn(reinterpret_cast<OutputSqlda*>(output->sqlda.get()), i));
        uint8_t lengthByte = script_.byte();
        // Lengths as a host may get them wrong: negative, far past any field, or with no data at all.
        static constexpr int16_t kSpecial[8] = {-1, -32768, 32767, 1000, 4, 0, 200, 33};
        // A byte of 0x45 (69) gives length 5, and 0xE2 gives 32767.
        int16_t length = lengthByte < 0xE0 ? static_cast<int16_t>(lengthByte % 64) : kSpecial[lengthByte & 7];
        // 0xE4 gives a null pointer with length 4, and 0xE5 one with length 0.
        bool nullData = lengthByte >= 0xE0 && (lengthByte & 7) >= 4 && (lengthByte & 7) <= 5;
        column->dataLength = length;
        if (nullData) {
            column->data = nullptr;
            continue;
        }
        size_t bytes = length > 0 ? static_cast<size_t>(length) : 0;
        // A zero or negative length still gets one byte, so its data pointer is not null.
        output->values.push_back(std::make_unique<char[]>(std::max<size_t>(bytes, 1)));  // exactly `length`
        char* value = output->values.back().get();
        // At most 64 bytes come from the script: a length of 32767 uses 64 and fills the other
        // 32703 with 'X', which spares the input for later rows.
        for (size_t b = 0; b < bytes; ++b) value[b] = b < 64 ? static_cast<char>(script_.byte()) : 'X';
        column->data = value;
    }
    return 0;
}

int32_t ScriptedHost::drop(Handle* handle) {
    int32_t status = 0;
    if (answer(HostOp::kDrop, &status) != Answer::kOk) {
        // Without this, checkAllDropped would trap on a handle that the plug-in did try to drop.
        handle->owed = false;  // refused: the handle stays the host's
        return status;
    }
    handle->dropped = true;
    // The output table has no drop operation, so an output ends with its request.
    if (handle->output != nullptr) handle->output->dropped = true;
    return 0;
}

int32_t ScriptedHost::get(int32_t code, void** out) {
    if (out == nullptr) return 4;
    int32_t status = 0;
    if (code == kGetParmList) {
        Answer how = answer(HostOp::kGetParmList, &status);
        if (how == Answer::kStatus) return status;
        *parms_ = DataServerParmList{};
        parms_->tableName = tableName_.c_str();
        // A parameter list has no impl or op table, so those two faults stand for a null pWorkA
        // and a null viewStorage here.
        parms_->pWorkA = how == Answer::kNullTable ? nullptr : workArea_;
        parms_->viewStorage = how == Answer::kNullImpl ? nullptr : &viewStorageRef_;
        viewStorageRef_.keyWord = viewStorageHandle_->handle.key ^ (how == Answer::kBadKey ? 0x5A5Au : 0u);
        *out = how == Answer::kNullHandle ? nullptr : parms_.get();
        return 0;
    }
    if (code != kGetIndexFilter) return 4;
    Answer how = answer(HostOp::kGetIndexFilter, &status);
    // A fault ends the read as the last filter does, so the filters handed out before it are the
    // ones the pass's rows are checked against.
    if (how != Answer::kOk || nextFilter_ >= filters_.size()) {
        // This read has ended: it is what the plug-in has for its pass.
        filtersRead_ = filtersReading_;
        filtersReading_.clear();
        // The next read starts again at the first filter, so each pass can read the whole list.
        nextFilter_ = 0;
        if (how == Answer::kNullHandle) {
            *out = nullptr;
            return 0;
        }
        return how == Answer::kOk ? kEndOfFilters : status;
    }
    filtersReading_.push_back(&filters_[nextFilter_].filter);
    *out = &filters_[nextFilter_++].filter;
    return 0;
}

int32_t ScriptedHost::put(int32_t code, void* pointer) {
    int32_t status = 0;
    if (code == kPutWorkArea) {
        if (answer(HostOp::kPutWorkArea, &status) != Answer::kOk) return status;
        // Reached only when the put is accepted; a refused one keeps the earlier pointer, which
        // parameter lists go on handing out.
        workArea_ = pointer;
        return 0;
    }
    if (code != kPutRow) return 4;
    // The row is copied before the answer is chosen, so a refused row is recorded and checked too.
    // The copy reads rowSize_ bytes, which the plug-in's row must hold.
    if (pointer != nullptr) rows_.emplace_back(static_cast<const char*>(pointer), static_cast<size_t>(rowSize_));
    if (answer(HostOp::kPutRow, &status) != Answer::kOk) return status;
    return 0;
}

int32_t ScriptedHost::viewStorage(int32_t size, void** out) {
    int32_t status = 0;
    Answer how = answer(HostOp::kGetViewStorage, &status);
    if (how == Answer::kStatus) return status;
    if (out == nullptr || size <= 0 || size > kMaxViewStorage) return 24;
    storage_.push_back(std::make_unique<char[]>(static_cast<size_t>(size)));  // exactly `size` bytes
    // The nonzero fill exposes code that expects the storage to arrive zeroed.
    std::memset(storage_.back().get(), 0xA5, static_cast<size_t>(size));
    *out = how == Answer::kNullHandle ? nullptr : storage_.back().get();
    return 0;
}

}  // namespace vexfuzz
