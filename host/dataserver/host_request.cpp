// The host side of one request on a plug-in's table: the request handle with its service operations
// (get: parameter list and index filters; put: work area and rows) and the view-storage handle.
//
// Each HostRequest registers two handles, so that the service operations can check every HostHandle*
// that comes back from a plug-in before they touch it.  No exception leaves an operation: each answers
// with statusOfException instead.
#include <algorithm>
#include <cstring>
#include <new>

#include "host/dataserver/data_server.h"
#include "host/dataserver/faults.h"
#include "host/dataserver/handles.h"

namespace vexhost {

struct HostRequest::Impl {
    HostHandle handle{};      // the request, as the handlers receive it
    HostHandle viewHandle{};  // the view storage of the parameter list
    HandleRef viewRef{};      // the view-storage HandleRef, and the same with a wrong key word
    HandleRef badViewRef{};
    std::unique_ptr<DataServerParmList> parms;
    std::string tableName;
    std::vector<std::string> values;  // filter values; may be longer than the value, see buildFilters
    std::vector<IndexFilter> filters;
    std::size_t nextFilter = 0;       // the filter that the next get with code 28 gives
    FaultRules faults;
    bool withoutParmList = false;
    bool nullWorkArea = false;
    void* workArea = nullptr;
    int32_t workAreaSize = 0;
    int viewStorageCalls = 0;
    std::vector<std::unique_ptr<unsigned char[]>> storage;  // every piece of view storage given out
    struct PutRow {
        const void* address;
        std::string bytes;  // rowSize bytes copied at the put, or empty
    };
    std::vector<PutRow> rows;
    int32_t rowSize = 0;  // bytes of a row, 0 when unknown (rows are then not copied)
    std::vector<Op> calls;

    void buildFilters(const std::vector<QueryFilter>& queryFilters);
};

namespace {

constexpr int32_t kPresentedNegativeLength = -5;
constexpr unsigned char kViewStorageFill = 0xA5;  // so that a plug-in that relies on zeroed storage shows

// The value the filter presents: the bytes of the value, followed by '#' up to the presented length
// when that is longer, so that a reader that trusts the length stays inside host storage.
int16_t presentedLength(const QueryFilter& filter) {
    if (filter.lengthOverride == kNegativeLength) return kPresentedNegativeLength;
    if (filter.lengthOverride >= 0) return filter.lengthOverride;
    return static_cast<int16_t>(std::min<std::size_t>(filter.value.size(), 32767));
}

}  // namespace

void HostRequest::Impl::buildFilters(const std::vector<QueryFilter>& queryFilters) {
    values.clear();
    filters.clear();
    for (const QueryFilter& query : queryFilters) {
        std::string value = query.value;
        int16_t length = presentedLength(query);
        if (length > 0 && static_cast<std::size_t>(length) > value.size()) value.resize(static_cast<std::size_t>(length), '#');
        values.push_back(std::move(value));
    }
    for (std::size_t i = 0; i < queryFilters.size(); ++i) {
        const QueryFilter& query = queryFilters[i];
        IndexFilter filter{};
        filter.op = query.op;
        filter.valueLength = presentedLength(query);
        std::size_t nameLength = std::min<std::size_t>(query.column.size(), 10);
        if (query.padColumn) std::memset(filter.column, ' ', 10);
        std::memcpy(filter.column, query.column.data(), nameLength);
        filter.column[query.padColumn ? 10 : nameLength] = '\0';
        filter.value = query.nullValue ? nullptr : values[i].data();
        filters.push_back(filter);
    }
}

extern "C" {

static int32_t hostRequestGet(uint32_t key, HostHandle* handle, int32_t code, void** out) try {
    std::lock_guard lock(hostMutex());
    auto* request = lookupAs<HostRequest::Impl>(handle, HandleKind::kHostRequest);
    if (request == nullptr) return kHostBadArgument;
    if (code != kGetParmList && code != kGetIndexFilter) return kHostBadArgument;
    Op op = code == kGetParmList ? Op::kGetParmList : Op::kGetIndexFilter;
    request->calls.push_back(op);
    if (!keyMatches(key, *handle)) return kStatusKeyMismatch;
    int32_t status = 0;
    if (request->faults.failNow(op, &status)) return status;
    if (request->faults.mismatchNow(op)) return kStatusKeyMismatch;
    if (out == nullptr) return kHostBadArgument;

    if (op == Op::kGetParmList) {
        if (request->withoutParmList) return kHostOk;  // the pointer stays as the caller set it
        DataServerParmList& parms = *request->parms;
        parms.pWorkA = request->nullWorkArea ? nullptr : request->workArea;
        // Key rules on view storage pick the parameter list whose view-storage HandleRef is wrong.
        parms.viewStorage = request->faults.mismatchNow(Op::kGetViewStorage) ? &request->badViewRef : &request->viewRef;
        parms.tableName = request->tableName.c_str();
        *out = &parms;
        return kHostOk;
    }
    // One series of filters ends with a status other than 0; the next series starts at the first again,
    // as a new pass of the plug-in reads them anew.
    if (request->nextFilter < request->filters.size()) {
        *out = &request->filters[request->nextFilter++];
        return kHostOk;
    }
    request->nextFilter = 0;
    return kHostNoMoreRows;
} catch (...) {
    return statusOfException();
}

static int32_t hostRequestPut(uint32_t key, HostHandle* handle, int32_t code, void* pointer) try {
    std::lock_guard lock(hostMutex());
    auto* request = lookupAs<HostRequest::Impl>(handle, HandleKind::kHostRequest);
    if (request == nullptr) return kHostBadArgument;
    if (code != kPutWorkArea && code != kPutRow) return kHostBadArgument;
    Op op = code == kPutWorkArea ? Op::kPutWorkArea : Op::kPutRow;
    request->calls.push_back(op);
    if (!keyMatches(key, *handle)) return kStatusKeyMismatch;
    int32_t status = 0;
    if (request->faults.failNow(op, &status)) return status;
    if (request->faults.mismatchNow(op)) return kStatusKeyMismatch;
    if (op == Op::kPutWorkArea) {
        request->workArea = pointer;
    } else {
        // The row is copied now, as the plug-in may fill the same buffer with its next row before it
        // returns.
        HostRequest::Impl::PutRow row{pointer, {}};
        if (pointer != nullptr && request->rowSize > 0) {
            row.bytes.assign(static_cast<const char*>(pointer), static_cast<std::size_t>(request->rowSize));
        }
        request->rows.push_back(std::move(row));
    }
    return kHostOk;
} catch (...) {
    return statusOfException();
}

static int32_t hostViewStorage(uint32_t key, HostHandle* handle, int32_t size, void** out) try {
    std::lock_guard lock(hostMutex());
    auto* request = lookupAs<HostRequest::Impl>(handle, HandleKind::kViewStorage);
    if (request == nullptr) return kHostBadArgument;
    request->calls.push_back(Op::kGetViewStorage);
    ++request->viewStorageCalls;
    if (!keyMatches(key, *handle)) return kStatusKeyMismatch;
    request->workAreaSize = size;
    int32_t status = 0;
    if (request->faults.failNow(Op::kGetViewStorage, &status)) return status;
    if (out == nullptr || size <= 0) return kHostBadArgument;
    if (size > kMaxViewStorage) return kHostNoStorage;
    std::unique_ptr<unsigned char[]> piece(new (std::nothrow) unsigned char[static_cast<std::size_t>(size)]);
    if (piece == nullptr) return kHostNoStorage;
    std::memset(piece.get(), kViewStorageFill, static_cast<std::size_t>(size));
    request->storage.push_back(std::move(piece));  // before *out: a failure here hands out nothing
    *out = request->storage.back().get();
    return kHostOk;
} catch (...) {
    return statusOfException();
}

}  // extern "C"

namespace {

const HostOpSlot kRequestServiceOps[kOpTableSize] = {
    nullptr, nullptr, nullptr,
    opSlot(hostRequestGet),  // 3 get: code 23 parameter list, code 28 next index filter
    opSlot(hostRequestPut),  // 4 put: code 3 work area, code 2 row
    nullptr, nullptr, nullptr, nullptr, nullptr,
};
const HostOpSlot kViewStorageServiceOps[kOpTableSize] = {
    nullptr, nullptr, nullptr, nullptr, nullptr,
    opSlot(hostViewStorage),  // 5 get view storage
    nullptr, nullptr, nullptr, nullptr,
};
HostImpl gRequestServiceImpl{{}, nullptr, {}, kRequestServiceOps};
HostImpl gViewStorageImpl{{}, nullptr, {}, kViewStorageServiceOps};

}  // namespace

HostRequest::HostRequest(std::string tableName, std::vector<QueryFilter> filters) : impl_(std::make_unique<Impl>()) {
    impl_->parms = std::make_unique<DataServerParmList>();  // value-initialised: every byte zero
    impl_->tableName = std::move(tableName);
    impl_->buildFilters(filters);
    std::lock_guard lock(hostMutex());
    try {
        registerHandle(&impl_->handle, HandleKind::kHostRequest, &gRequestServiceImpl, impl_.get());
        registerHandle(&impl_->viewHandle, HandleKind::kViewStorage, &gViewStorageImpl, impl_.get());
    } catch (...) {
        unregisterHandle(&impl_->handle);  // no handle may outlive the request it stands for
        unregisterHandle(&impl_->viewHandle);
        throw;
    }
    impl_->viewRef = HandleRef{keyWordFor(impl_->viewHandle, HandleKind::kViewStorage), &impl_->viewHandle};
    impl_->badViewRef = HandleRef{keyWordFor(impl_->viewHandle, HandleKind::kViewStorage, true), &impl_->viewHandle};
}

HostRequest::~HostRequest() {
    std::lock_guard lock(hostMutex());
    unregisterHandle(&impl_->handle);
    unregisterHandle(&impl_->viewHandle);
}

HandleRef HostRequest::ref() const {
    std::lock_guard lock(hostMutex());
    return HandleRef{keyWordFor(impl_->handle, HandleKind::kHostRequest), &impl_->handle};
}

void HostRequest::failCall(Op op, int nth, int32_t status, bool persistent) {
    std::lock_guard lock(hostMutex());
    impl_->faults.addFailure(op, nth, status, persistent);
}

void HostRequest::mismatchKey(Op op, int nth) {
    std::lock_guard lock(hostMutex());
    impl_->faults.addKeyMismatch(op, nth);
}

void HostRequest::withoutParmList(bool missing) {
    std::lock_guard lock(hostMutex());
    impl_->withoutParmList = missing;
}

void HostRequest::withNullWorkArea(bool nullWorkArea) {
    std::lock_guard lock(hostMutex());
    impl_->nullWorkArea = nullWorkArea;
}

void* HostRequest::workArea() const {
    std::lock_guard lock(hostMutex());
    return impl_->workArea;
}

int32_t HostRequest::workAreaSize() const {
    std::lock_guard lock(hostMutex());
    return impl_->workAreaSize;
}

int HostRequest::viewStorageCalls() const {
    std::lock_guard lock(hostMutex());
    return impl_->viewStorageCalls;
}

void HostRequest::setRowSize(int32_t bytes) {
    std::lock_guard lock(hostMutex());
    impl_->rowSize = std::max<int32_t>(bytes, 0);
}

std::vector<const void*> HostRequest::rowAddresses() const {
    std::lock_guard lock(hostMutex());
    std::vector<const void*> addresses;
    addresses.reserve(impl_->rows.size());
    for (const Impl::PutRow& row : impl_->rows) addresses.push_back(row.address);
    return addresses;
}

std::size_t HostRequest::rowCount() const {
    std::lock_guard lock(hostMutex());
    return impl_->rows.size();
}

std::vector<std::string> HostRequest::rowCopies(std::size_t first) const {
    std::lock_guard lock(hostMutex());
    std::vector<std::string> copies;
    for (std::size_t i = first; i < impl_->rows.size(); ++i) copies.push_back(impl_->rows[i].bytes);
    return copies;
}

std::vector<Op> HostRequest::calls() const {
    std::lock_guard lock(hostMutex());
    return impl_->calls;
}

}  // namespace vexhost
