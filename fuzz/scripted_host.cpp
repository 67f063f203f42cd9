// The scripted host of the whole-request fuzz targets (scripted_host.h): the script's filter and fault
// sections, the answer each call gets, and the handles handed out and checked.
#include "fuzz/scripted_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fuzz/scripted_host_detail.h"

namespace vexfuzz {
namespace {

// Host under way, set by the constructor and cleared by the destructor, so that calls arriving
// without a host object find it through active(). Only one may exist at a time.
ScriptedHost* gActive = nullptr;

// The top three bits choose the form of the answer, and answer() takes the status from the low
// three: 0x83 gives kNullHandle with kStatuses[3].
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

}  // namespace

// Never returns; live() relies on that, having no return after its last call.
void breach(const char* what) {
    (void)std::fprintf(stderr, "scripted host: the plug-in broke the protocol: %s\n", what);
    __builtin_trap();
}

ScriptedHost& active() {
    if (gActive == nullptr) breach("a host call with no request under way");
    return *gActive;
}

// Filters are read before faults, and the order fixes what each input byte means. Both handles
// bypass answer(), so no fault can spoil them and they count as no call.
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
            // strncpy fills the short "IDNAME" with NULs where the first name has blanks, so both
            // paddings occur.
            std::strncpy(f.filter.column, kNames[column % 4], sizeof f.filter.column);
        } else {
            for (char& c : f.filter.column) c = static_cast<char>(script_.byte());
        }
        f.filter.valueLength = script_.word();
        bool nullValue = (script_.byte() & 1) != 0;
        size_t length = f.filter.valueLength > 0 ? static_cast<size_t>(f.filter.valueLength) : 0;
        if (!nullValue) {
            // Sized to the declared length, so that a sanitizer can see a read past the value; a
            // length of zero or less still gets one byte.
            f.value = std::make_unique<char[]>(std::max<size_t>(length, 1));
            for (size_t b = 0; b < length; ++b) f.value[b] = static_cast<char>(script_.byte());
            f.filter.value = f.value.get();
        }
        // Moving the owner leaves its buffer in place, so filter.value stays valid.
        filters_.push_back(std::move(f));
    }
}

void ScriptedHost::readFaults() {
    int count = script_.byte() % 16;
    for (int i = 0; i < count; ++i) {
        Fault fault;
        fault.op = static_cast<HostOp>(script_.byte() % static_cast<int>(HostOp::kCount));
        // Calls count from 1, so a 0 here never matches.
        fault.nth = script_.byte();
        fault.answer = script_.byte();
        faults_.push_back(fault);
    }
}

Answer ScriptedHost::answer(HostOp op, int32_t* status) {
    // Counted whether or not a fault applies; of two faults for the same call, the first read
    // wins.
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
    // Allocated singly, so addresses already given out survive the vector's growth.
    handles_.push_back(std::make_unique<Handle>());
    Handle* h = handles_.back().get();
    h->kind = kind;
    h->handle.key = static_cast<uint16_t>(0x100 + handles_.size());
    h->handle.impl = implFor(kind, how);
    // A spoiled handle owes no drop.
    h->owed = how == Answer::kOk && (kind == kPath || kind == kPlan || kind == kRequest);
    // The first handle's key 0x101 would become 0x5B5B.
    out->keyWord = how == Answer::kBadKey ? h->handle.key ^ 0x5A5Au : h->handle.key;
    out->handle = how == Answer::kNullHandle ? nullptr : &h->handle;
    return h;
}

// Compares addresses before reading anything, so an unknown pointer is reported without being
// dereferenced.
ScriptedHost::Handle* ScriptedHost::live(HostHandle* handle, int kind) {
    for (const auto& h : handles_) {
        if (&h->handle != handle) continue;
        if (h->dropped) breach("a call on a dropped handle");
        if (h->kind != kind) breach("a handle of another kind");
        return h.get();
    }
    breach("a handle the host never gave out");
}

// Meaningful only once terminate has ended the request.
void ScriptedHost::checkAllDropped() const {
    for (const auto& h : handles_)
        if (h->owed && !h->dropped) breach("a path, plan or request left without its drop");
}

}  // namespace vexfuzz
