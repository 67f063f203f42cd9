// The host side of one request on a plug-in's table: its two handles (the request, with get and put,
// and the view storage of its parameter list), their operations, and the record of what was done.
//
// Each HostRequest registers two handles, so that the service operations can check every HostHandle*
// that comes back from a plug-in before they touch it.  Every operation goes through the boundary of
// operation_boundary.h, with the request's own log and fault rules.
#include "host/dataserver/host_request.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "host/common/op_table.h"
#include "host/dataserver/data_server_testing.h"
#include "host/dataserver/fault_points.h"
#ifdef VEX_HOST_FAULTS
#include "host/dataserver/data_server_faults.h"
#endif
#include "host/dataserver/handles.h"
#include "host/dataserver/operation_boundary.h"
#include "host/sqlservice/column_delivery.h"

namespace vexhost {

struct HostRequestState {
    HostHandle handle{};      // the request, as the handlers receive it
    HostHandle viewHandle{};  // the view storage of the parameter list
    HandleRef viewRef{};      // the view-storage HandleRef, and the same with a wrong key word
    HandleRef badViewRef{};
    std::unique_ptr<DataServerParmList> parms;
    std::string tableName;
    std::vector<std::string> values;  // filter values; may be longer than the value, see buildFilters
    std::vector<IndexFilter> filters;
    std::size_t nextFilter = 0;  // the filter that the next get with code 28 gives
    OperationRules rules;        // fault_points.h
    RequestAnswerBends answers;
#ifdef VEX_HOST_FAULTS
    RequestFaults surface{rules, answers, hostMutex()};  // what tests set both through
#endif
    void* workArea = nullptr;
    int32_t workAreaSize = 0;
    int viewStorageCalls = 0;
    std::vector<std::unique_ptr<unsigned char[]>> storage;  // every piece of view storage given out
    struct PutRow {
        const void* address;
        std::string bytes;  // rowSize bytes copied at the put, or empty
    };
    std::vector<PutRow> rows;
    std::size_t forgottenRows = 0;  // rows put before the last forgetRows, no longer held
    int32_t rowSize = 0;            // bytes of a row, 0 when unknown (rows are then not copied)
#ifdef VEX_HOST_FAULTS
    std::vector<Op> calls;  // every service operation, in order (callsOf, data_server_faults.h)
#endif

    void buildFilters(const std::vector<QueryFilter>& queryFilters);
};

// A host request's operations are logged on it and meet its own rules.
inline OperationBook bookOf(HostRequestState& request) {
#ifdef VEX_HOST_FAULTS
    return OperationBook{&request.calls, request.rules};
#else
    return OperationBook{nullptr, request.rules};
#endif
}

namespace {

constexpr int32_t kPresentedNegativeLength = -5;
constexpr std::size_t kColumnNameLength = 10;
constexpr unsigned char kViewStorageFill = 0xA5;  // so that a plug-in that relies on zeroed storage shows

// The length word the filter presents: the value's length, or `lengthOverride` when a test has it
// presented otherwise (FilterPresentation).
int16_t presentedLength(const QueryFilter& filter, int16_t lengthOverride) {
    if (lengthOverride == kNegativeLength) return kPresentedNegativeLength;
    if (lengthOverride >= 0) return lengthOverride;
    return static_cast<int16_t>(std::min<std::size_t>(filter.value.size(), kMaxDataLength));
}

// The Op of a get or put code, or none for a code the operation does not know.
std::optional<Op> getOp(int32_t code) {
    if (code == kGetParmList) return Op::kGetParmList;
    if (code == kGetIndexFilter) return Op::kGetIndexFilter;
    return std::nullopt;
}

std::optional<Op> putOp(int32_t code) {
    if (code == kPutWorkArea) return Op::kPutWorkArea;
    if (code == kPutRow) return Op::kPutRow;
    return std::nullopt;
}

int32_t getParmList(HostRequestState& request, void** out) {
    if (parmListWithheld(request.answers)) return kHostOk;  // the pointer stays as the caller set it
    DataServerParmList& parms = *request.parms;
    parms.pWorkA = workAreaNulled(request.answers) ? nullptr : request.workArea;
    // Key rules on view storage pick the parameter list whose view-storage HandleRef is wrong.
    parms.viewStorage = mismatchNow(request.rules, Op::kGetViewStorage) ? &request.badViewRef : &request.viewRef;
    parms.tableName = request.tableName.c_str();
    *out = &parms;
    return kHostOk;
}

// One series of filters ends with a status other than 0; the next series starts at the first again, as
// a new pass of the plug-in reads them anew.
int32_t getIndexFilter(HostRequestState& request, void** out) {
    if (request.nextFilter < request.filters.size()) {
        *out = &request.filters[request.nextFilter++];
        return kHostOk;
    }
    request.nextFilter = 0;
    return kHostNoMoreRows;
}

// The row is copied now, as the plug-in may fill the same buffer with its next row before it returns.
void putRow(HostRequestState& request, const void* pointer) {
    HostRequestState::PutRow row{pointer, {}};
    if (pointer != nullptr && request.rowSize > 0) {
        row.bytes.assign(static_cast<const char*>(pointer), static_cast<std::size_t>(request.rowSize));
    }
    request.rows.push_back(std::move(row));
}

extern "C" {

static int32_t hostRequestGet(uint32_t key, HostHandle* handle, int32_t code, void** out) {
    std::optional<Op> op = getOp(code);
    if (!op) return kHostBadArgument;
    const OperationSite site{HandleKind::kHostRequest, *op, KeyRule::kAnswer};
    return runOperation<HostRequestState>(site, key, handle, [&](HostRequestState& request) -> int32_t {
        if (out == nullptr) return kHostBadArgument;
        return *op == Op::kGetParmList ? getParmList(request, out) : getIndexFilter(request, out);
    });
}

static int32_t hostRequestPut(uint32_t key, HostHandle* handle, int32_t code, void* pointer) {
    std::optional<Op> op = putOp(code);
    if (!op) return kHostBadArgument;
    const OperationSite site{HandleKind::kHostRequest, *op, KeyRule::kAnswer};
    return runOperation<HostRequestState>(site, key, handle, [&](HostRequestState& request) -> int32_t {
        if (*op == Op::kPutWorkArea) {
            request.workArea = pointer;
        } else {
            putRow(request, pointer);
        }
        return kHostOk;
    });
}

static int32_t hostViewStorage(uint32_t key, HostHandle* handle, int32_t size, void** out) {
    constexpr OperationSite kSite{HandleKind::kViewStorage, Op::kGetViewStorage, KeyRule::kNone};
    auto asked = [&](HostRequestState& request) {
        ++request.viewStorageCalls;
        request.workAreaSize = size;
    };
    return runOperation<HostRequestState>(kSite, key, handle, asked, [&](HostRequestState& request) -> int32_t {
        if (out == nullptr || size <= 0) return kHostBadArgument;
        if (size > kMaxViewStorage) return kHostNoStorage;
        std::unique_ptr<unsigned char[]> piece(new (std::nothrow) unsigned char[static_cast<std::size_t>(size)]);
        if (piece == nullptr) return kHostNoStorage;
        std::memset(piece.get(), kViewStorageFill, static_cast<std::size_t>(size));
        request.storage.push_back(std::move(piece));  // before *out: a failure here hands out nothing
        *out = request.storage.back().get();
        return kHostOk;
    });
}

}  // extern "C"

// Service operation tables, a line per slot filled (host/common/op_table.h).
const OpTable kRequestServiceOps = opTable({
    filled(kServiceGet, &hostRequestGet),  // code 23 parameter list, code 28 next index filter
    filled(kServicePut, &hostRequestPut),  // code 3 work area, code 2 row
});
const OpTable kViewStorageServiceOps = opTable({
    filled(kServiceViewStorage, &hostViewStorage),
});
HostImpl gRequestServiceImpl{{}, nullptr, {}, kRequestServiceOps.data()};
HostImpl gViewStorageImpl{{}, nullptr, {}, kViewStorageServiceOps.data()};

}  // namespace

// The value the filter presents: the bytes of the value, followed by '#' up to the presented length when
// that is longer, so that a reader that trusts the length stays inside host storage.
void HostRequestState::buildFilters(const std::vector<QueryFilter>& queryFilters) {
    values.clear();
    filters.clear();
    for (std::size_t i = 0; i < queryFilters.size(); ++i) {
        std::string value = queryFilters[i].value;
        int16_t length = presentedLength(queryFilters[i], filterLengthOverride(answers, i));
        if (length > 0 && static_cast<std::size_t>(length) > value.size()) {
            value.resize(static_cast<std::size_t>(length), '#');
        }
        values.push_back(std::move(value));
    }
    for (std::size_t i = 0; i < queryFilters.size(); ++i) {
        const QueryFilter& query = queryFilters[i];
        const bool padColumn = filterColumnPadded(answers, i);
        IndexFilter filter{};
        filter.op = query.op;
        filter.valueLength = presentedLength(query, filterLengthOverride(answers, i));
        std::size_t nameLength = std::min(query.column.size(), kColumnNameLength);
        if (padColumn) std::memset(filter.column, ' ', kColumnNameLength);
        std::memcpy(filter.column, query.column.data(), nameLength);
        filter.column[padColumn ? kColumnNameLength : nameLength] = '\0';
        filter.value = filterValueNull(answers, i) ? nullptr : values[i].data();
        filters.push_back(filter);
    }
}

// ---- The request.

HostRequest::HostRequest(std::string tableName, const std::vector<QueryFilter>& filters)
    : state_(std::make_unique<HostRequestState>()) {
    state_->parms = std::make_unique<DataServerParmList>();  // value-initialised: every byte zero
    state_->tableName = std::move(tableName);
    state_->buildFilters(filters);
#ifdef VEX_HOST_FAULTS
    // A presentation set later applies to every later get with code 28 (RequestFaults::presentFilter).
    state_->answers.rebuildFilters = [state = state_.get(), filters] {
        state->buildFilters(filters);
        state->nextFilter = 0;
    };
#endif
    std::lock_guard lock(hostMutex());
    try {
        registerHandle(&state_->handle, HandleKind::kHostRequest, &gRequestServiceImpl, state_.get(), hostMutex());
        registerHandle(&state_->viewHandle, HandleKind::kViewStorage, &gViewStorageImpl, state_.get(), hostMutex());
    } catch (...) {
        unregisterHandle(&state_->handle);  // no handle may outlive the request it stands for
        unregisterHandle(&state_->viewHandle);
        throw;
    }
    state_->viewRef = HandleRef{keyWordFor(state_->viewHandle, HandleKind::kViewStorage), &state_->viewHandle};
    state_->badViewRef = HandleRef{keyWordFor(state_->viewHandle, HandleKind::kViewStorage, true), &state_->viewHandle};
}

HostRequest::~HostRequest() {
    std::lock_guard lock(hostMutex());
    unregisterHandle(&state_->handle);
    unregisterHandle(&state_->viewHandle);
}

HandleRef HostRequest::ref() const {
    // No lock: the handle's key is written only as the request registers and unregisters it, in its
    // constructor and destructor, and every handler call of a request asks for it again.
    return HandleRef{keyWordFor(state_->handle, HandleKind::kHostRequest), &state_->handle};
}

void HostRequest::setRowSize(int32_t bytes) {
    std::lock_guard lock(hostMutex());
    state_->rowSize = std::max<int32_t>(bytes, 0);
}

std::size_t HostRequest::rowCount() const {
    std::lock_guard lock(hostMutex());
    return state_->forgottenRows + state_->rows.size();
}

std::vector<std::string> HostRequest::rowCopies(std::size_t first) const {
    std::lock_guard lock(hostMutex());
    std::vector<std::string> copies;
    std::size_t held = first > state_->forgottenRows ? first - state_->forgottenRows : 0;
    for (std::size_t i = held; i < state_->rows.size(); ++i) copies.push_back(state_->rows[i].bytes);
    return copies;
}

// ---- What tests read (data_server_testing.h, data_server_faults.h).

void* HostRequestTesting::workArea(const HostRequest& request) {
    std::lock_guard lock(hostMutex());
    return request.state_->workArea;
}

int32_t HostRequestTesting::workAreaSize(const HostRequest& request) {
    std::lock_guard lock(hostMutex());
    return request.state_->workAreaSize;
}

int HostRequestTesting::viewStorageCalls(const HostRequest& request) {
    std::lock_guard lock(hostMutex());
    return request.state_->viewStorageCalls;
}

std::vector<const void*> HostRequestTesting::rowAddresses(const HostRequest& request) {
    std::lock_guard lock(hostMutex());
    std::vector<const void*> addresses;
    addresses.reserve(request.state_->rows.size());
    for (const HostRequestState::PutRow& row : request.state_->rows) addresses.push_back(row.address);
    return addresses;
}

#ifdef VEX_HOST_FAULTS
RequestFaults& faultsOf(HostRequest& request) {
    return HostRequestTesting::state(request).surface;
}

std::vector<Op> callsOf(const HostRequest& request) {
    std::lock_guard lock(hostMutex());
    return HostRequestTesting::state(request).calls;
}
#endif

HostRequest::PutRows HostRequest::takeRows() {
    std::lock_guard lock(hostMutex());
    PutRows put{state_->rows.size(), state_->rows.empty() ? nullptr : state_->rows.back().address};
    state_->forgottenRows += state_->rows.size();
    state_->rows.clear();
#ifdef VEX_HOST_FAULTS
    state_->calls.clear();
#endif
    return put;
}

void HostRequest::forgetRows() {
    std::lock_guard lock(hostMutex());
    state_->forgottenRows += state_->rows.size();
    state_->rows.clear();
#ifdef VEX_HOST_FAULTS
    state_->calls.clear();
#endif
}

}  // namespace vexhost
