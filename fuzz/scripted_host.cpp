// The scripted host of the whole-request fuzz targets (scripted_host.h).
//
// This executable provides the path entries hostbase_ord6 and hostreq_ord1 itself: its definitions
// take precedence over the platform libraries', so the plug-in code's paths come from the script.
#include "fuzz/scripted_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vexfuzz {
namespace {

enum Kind : int { kPath, kPlan, kRequest, kOutput, kHostRequest, kViewStorage, kKinds };

constexpr int32_t kStatuses[8] = {4, 8, 12, 20, 24, 100, -1, 2};
constexpr int32_t kEndOfFilters = 4;
constexpr int32_t kNoMoreRows = 100;
constexpr int32_t kPathValue = 0x48001234;
constexpr int32_t kMaxViewStorage = 1 << 20;

ScriptedHost* gActive = nullptr;

[[noreturn]] void breach(const char* what) {
    std::fprintf(stderr, "scripted host: the plug-in broke the protocol: %s\n", what);
    __builtin_trap();
}

ScriptedHost& active() {
    if (gActive == nullptr) breach("a host call with no request under way");
    return *gActive;
}

Answer answerOf(uint8_t byte) {
    switch (byte >> 5) {
        case 3:
            return Answer::kBadKey;
        case 4:
            return Answer::kNullHandle;
        case 5:
            return Answer::kNullImpl;
        case 6:
            return Answer::kNullTable;
        default:
            return Answer::kStatus;
    }
}

// The select list's length: the items between "SELECT " and " FROM", 0 for anything else.
int selectColumns(const std::string& sql) {
    if (sql.rfind("SELECT ", 0) != 0) return 0;
    size_t end = sql.find(" FROM");
    if (end == std::string::npos) return 0;
    return 1 + static_cast<int>(std::count(sql.begin(), sql.begin() + static_cast<long>(end), ','));
}

// The operations as the op tables hold them: each finds its handle and passes the call on.
int32_t opDrop(uint32_t, HostHandle* h, int kind) {
    return active().drop(active().live(h, kind));
}
int32_t opDropPath(uint32_t key, HostHandle* h) {
    return opDrop(key, h, kPath);
}
int32_t opDropPlan(uint32_t key, HostHandle* h) {
    return opDrop(key, h, kPlan);
}
int32_t opDropRequest(uint32_t key, HostHandle* h) {
    return opDrop(key, h, kRequest);
}
int32_t opCreatePlan(uint32_t, HostHandle* h, const char* sqlText, HandleRef* out) {
    active().live(h, kPath);
    return active().createPlan(sqlText, out);
}
int32_t opCreateRequest(uint32_t, HostHandle* h, HandleRef* outRequest, int32_t, int32_t, int32_t, int32_t,
                        int32_t planCount, HandleRef* plans, HandleRef** outputs, int32_t) {
    return active().createRequest(active().live(h, kPath), outRequest, planCount, plans, outputs);
}
int32_t opGetInputSqlda(uint32_t, HostHandle* h, void** out) {
    active().live(h, kRequest);
    return active().getInputSqlda(out);
}
int32_t opOpenRequest(uint32_t, HostHandle* h, void*) {
    return active().open(active().live(h, kRequest));
}
int32_t opCloseRequest(uint32_t, HostHandle* h) {
    return active().close(active().live(h, kRequest));
}
int32_t opGetOutputSqlda(uint32_t, HostHandle* h, OutputSqlda** out) {
    return active().getOutputSqlda(active().live(h, kOutput), out);
}
int32_t opFetch(uint32_t, HostHandle* h, OutputSqlda*) {
    return active().fetch(active().live(h, kOutput));
}
int32_t opGet(uint32_t, HostHandle* h, int32_t code, void** out) {
    active().live(h, kHostRequest);
    return active().get(code, out);
}
int32_t opPut(uint32_t, HostHandle* h, int32_t code, void* pointer) {
    active().live(h, kHostRequest);
    return active().put(code, pointer);
}
int32_t opViewStorage(uint32_t, HostHandle* h, int32_t size, void** out) {
    active().live(h, kViewStorage);
    return active().viewStorage(size, out);
}

template <typename Fn>
HostOpSlot slot(Fn* fn) {
    return reinterpret_cast<HostOpSlot>(fn);
}

const HostOpSlot kPathOps[10] = {
    nullptr, slot(&opDropPath), nullptr, nullptr, nullptr, nullptr, slot(&opCreateRequest), slot(&opCreatePlan)};
const HostOpSlot kPlanOps[10] = {nullptr, slot(&opDropPlan)};
const HostOpSlot kRequestOps[10] = {nullptr,
                                    slot(&opDropRequest),
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    slot(&opOpenRequest),
                                    slot(&opCloseRequest),
                                    slot(&opGetInputSqlda)};
const HostOpSlot kOutputOps[10] = {nullptr, nullptr, nullptr,        nullptr, nullptr,
                                   nullptr, nullptr, slot(&opFetch), nullptr, slot(&opGetOutputSqlda)};
const HostOpSlot kServiceOps[10] = {nullptr, nullptr, nullptr, slot(&opGet), slot(&opPut), slot(&opViewStorage)};

HostImpl kImpls[kKinds] = {
    {{}, kPathOps, {}, nullptr},   {{}, kPlanOps, {}, nullptr},    {{}, kRequestOps, {}, nullptr},
    {{}, kOutputOps, {}, nullptr}, {{}, nullptr, {}, kServiceOps}, {{}, nullptr, {}, kServiceOps},
};
HostImpl kNoTables{};

}  // namespace

struct ScriptedHost::Handle {
    HostHandle handle{};
    int kind = kPath;
    bool owed = false;  // handed out properly and not refused a drop: the plug-in must drop it
    bool dropped = false;
    // A plan: its statement's select-list length.  A request: its plan, output and state.
    int columns = 0;
    Handle* plan = nullptr;
    Handle* output = nullptr;
    bool open = false;
    // An output: its request, the SQLDA and the current row's values (valid until the next fetch).
    Handle* request = nullptr;
    std::unique_ptr<char[]> sqlda;
    int sqldaColumns = 0;
    bool ended = false;
    std::vector<std::unique_ptr<char[]>> values;
};

ScriptedHost::ScriptedHost(Script& script, const char* tableName, int32_t rowSize)
    : script_(script), tableName_(tableName), rowSize_(rowSize) {
    if (gActive != nullptr) breach("two requests at once");
    gActive = this;
    readFilters();
    readFaults();
    HandleRef ignored{};
    requestHandle_ = handOut(kHostRequest, Answer::kOk, &ignored);
    viewStorageHandle_ = handOut(kViewStorage, Answer::kOk, &viewStorageRef_);
    parms_ = std::make_unique<DataServerParmList>();
}

ScriptedHost::~ScriptedHost() {
    gActive = nullptr;
}

HandleRef ScriptedHost::request() const {
    return HandleRef{requestHandle_->handle.key, &requestHandle_->handle};
}

void ScriptedHost::readFilters() {
    int count = script_.byte() % 8;
    for (int i = 0; i < count; ++i) {
        ScriptedFilter f;
        f.filter.op = static_cast<int16_t>(script_.byte() % 4);
        uint8_t column = script_.byte();
        static const char* const kNames[] = {"IDNAME    ", "ORIGINNODE", "IDNAME"};
        if (column % 4 < 3) {
            std::strncpy(f.filter.column, kNames[column % 4], sizeof f.filter.column);
        } else {
            for (char& c : f.filter.column) c = static_cast<char>(script_.byte());
        }
        f.filter.valueLength = script_.word();
        bool nullValue = (script_.byte() & 1) != 0;
        size_t length = f.filter.valueLength > 0 ? static_cast<size_t>(f.filter.valueLength) : 0;
        if (!nullValue) {
            f.value = std::make_unique<char[]>(std::max<size_t>(length, 1));
            for (size_t b = 0; b < length; ++b) f.value[b] = static_cast<char>(script_.byte());
            f.filter.value = f.value.get();
        }
        filters_.push_back(std::move(f));
    }
}

void ScriptedHost::readFaults() {
    int count = script_.byte() % 16;
    for (int i = 0; i < count; ++i) {
        Fault fault;
        fault.op = static_cast<HostOp>(script_.byte() % static_cast<int>(HostOp::kCount));
        fault.nth = script_.byte();
        fault.answer = script_.byte();
        faults_.push_back(fault);
    }
}

Answer ScriptedHost::answer(HostOp op, int32_t* status) {
    int nth = ++calls_[static_cast<int>(op)];
    for (const Fault& fault : faults_) {
        if (fault.op != op || fault.nth != nth) continue;
        *status = kStatuses[fault.answer & 7];
        return answerOf(fault.answer);
    }
    *status = 0;
    return Answer::kOk;
}

ScriptedHost::Handle* ScriptedHost::handOut(int kind, Answer how, HandleRef* out) {
    handles_.push_back(std::make_unique<Handle>());
    Handle* h = handles_.back().get();
    h->kind = kind;
    h->handle.key = static_cast<uint16_t>(0x100 + handles_.size());
    h->handle.impl = how == Answer::kNullImpl ? nullptr : how == Answer::kNullTable ? &kNoTables : &kImpls[kind];
    h->owed = how == Answer::kOk && (kind == kPath || kind == kPlan || kind == kRequest);
    out->keyWord = how == Answer::kBadKey ? h->handle.key ^ 0x5A5Au : h->handle.key;
    out->handle = how == Answer::kNullHandle ? nullptr : &h->handle;
    return h;
}

ScriptedHost::Handle* ScriptedHost::live(HostHandle* handle, int kind) {
    for (const auto& h : handles_) {
        if (&h->handle != handle) continue;
        if (h->dropped) breach("a call on a dropped handle");
        if (h->kind != kind) breach("a handle of another kind");
        return h.get();
    }
    breach("a handle the host never gave out");
}

void ScriptedHost::checkAllDropped() const {
    for (const auto& h : handles_)
        if (h->owed && !h->dropped) breach("a path, plan or request left without its drop");
}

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
    for (const auto& h : handles_)
        if (&h->handle == plans[0].handle && h->kind == kPlan && !h->dropped &&
            static_cast<uint16_t>(plans[0].keyWord) == h->handle.key)
            plan = h.get();
    if (plan == nullptr) return 4;
    Handle* request = handOut(kRequest, how, outRequest);
    request->plan = plan;
    int32_t outputStatus = 0;
    Answer outputHow = answer(HostOp::kOutputHandle, &outputStatus);
    request->output = handOut(kOutput, outputHow == Answer::kStatus ? Answer::kOk : outputHow, &(*outputs)[0]);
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
    if (answer(HostOp::kOpenRequest, &status) != Answer::kOk) return status;
    request->open = true;
    return 0;
}

int32_t ScriptedHost::close(Handle* request) {
    int32_t status = 0;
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
    if (output->sqlda == nullptr) {
        uint8_t count = script_.byte();
        output->sqldaColumns = count < 0xF0 ? output->request->plan->columns : count & 0x0F;
        size_t bytes = sizeof(OutputSqlda) + static_cast<size_t>(output->sqldaColumns) * sizeof(OutputSqldaColumn);
        output->sqlda = std::make_unique<char[]>(bytes);  // exactly the columns it reports
        reinterpret_cast<OutputSqlda*>(output->sqlda.get())->columnCount = static_cast<int16_t>(output->sqldaColumns);
    }
    *out = how == Answer::kNullHandle ? nullptr : reinterpret_cast<OutputSqlda*>(output->sqlda.get());
    return 0;
}

int32_t ScriptedHost::fetch(Handle* output) {
    if (!output->request->open) breach("a fetch on a request that is not open");
    output->values.clear();  // the last row's values are gone
    int32_t status = 0;
    if (answer(HostOp::kFetch, &status) != Answer::kOk) {
        output->ended = true;
        return status;
    }
    if (output->ended || output->sqlda == nullptr) return kNoMoreRows;
    uint8_t control = script_.byte();
    if (control == 0 || control >= 0xF0) {
        output->ended = true;
        return control == 0 ? kNoMoreRows : kStatuses[control & 7];
    }
    for (int i = 0; i < output->sqldaColumns; ++i) {
        auto* column =
            const_cast<OutputSqldaColumn*>(sqldaColumn(reinterpret_cast<OutputSqlda*>(output->sqlda.get()), i));
        uint8_t lengthByte = script_.byte();
        // Lengths as a host may get them wrong: negative, far past any field, or with no data at all.
        static constexpr int16_t kSpecial[8] = {-1, -32768, 32767, 1000, 4, 0, 200, 33};
        int16_t length = lengthByte < 0xE0 ? static_cast<int16_t>(lengthByte % 64) : kSpecial[lengthByte & 7];
        bool nullData = lengthByte >= 0xE0 && (lengthByte & 7) >= 4 && (lengthByte & 7) <= 5;
        column->dataLength = length;
        if (nullData) {
            column->data = nullptr;
            continue;
        }
        size_t bytes = length > 0 ? static_cast<size_t>(length) : 0;
        output->values.push_back(std::make_unique<char[]>(std::max<size_t>(bytes, 1)));  // exactly `length`
        char* value = output->values.back().get();
        for (size_t b = 0; b < bytes; ++b) value[b] = b < 64 ? static_cast<char>(script_.byte()) : 'X';
        column->data = value;
    }
    return 0;
}

int32_t ScriptedHost::drop(Handle* handle) {
    int32_t status = 0;
    if (answer(HostOp::kDrop, &status) != Answer::kOk) {
        handle->owed = false;  // refused: the handle stays the host's
        return status;
    }
    handle->dropped = true;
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
        parms_->pWorkA = how == Answer::kNullTable ? nullptr : workArea_;
        parms_->viewStorage = how == Answer::kNullImpl ? nullptr : &viewStorageRef_;
        viewStorageRef_.keyWord = viewStorageHandle_->handle.key ^ (how == Answer::kBadKey ? 0x5A5Au : 0u);
        *out = how == Answer::kNullHandle ? nullptr : parms_.get();
        return 0;
    }
    if (code != kGetIndexFilter) return 4;
    Answer how = answer(HostOp::kGetIndexFilter, &status);
    if (how != Answer::kOk || nextFilter_ >= filters_.size()) {
        // This read has ended: it is what the plug-in has for its pass.
        filtersRead_ = filtersReading_;
        filtersReading_.clear();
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
        workArea_ = pointer;
        return 0;
    }
    if (code != kPutRow) return 4;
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
    std::memset(storage_.back().get(), 0xA5, static_cast<size_t>(size));
    *out = how == Answer::kNullHandle ? nullptr : storage_.back().get();
    return 0;
}

}  // namespace vexfuzz

extern "C" int32_t hostbase_ord6(void) {
    return vexfuzz::kPathValue;
}

extern "C" int32_t hostreq_ord1(const char* server, int32_t value, HandleRef* outPath) {
    if (server == nullptr || std::strcmp(server, "SRVR01") != 0 || value != vexfuzz::kPathValue)
        vexfuzz::breach("a path asked for another server or without the instance value");
    if (outPath == nullptr) vexfuzz::breach("a path asked for without a place to put it");
    return vexfuzz::active().createPath(outPath);
}
