// The SQL service of the emulated host: the operations on path, plan, request and output handles, and
// the DataServer that owns them.
//
// Every operation follows one pattern: find the handle in the registry (an unknown handle, or one of
// another kind, is kHostBadArgument and touches nothing), log the call, check the key word against the
// handle (2 on mismatch), apply the fault rules, then act.  Operations that fill a handle hand it out
// with a wrong key word when a key rule fires; the others answer 2 themselves.
//
// An exception never leaves an operation (statusOfException answers for it), and an operation that an
// exception ends leaves no handle registered for an object that is gone.
#include <algorithm>
#include <cstring>
#include <new>

#include "host/dataserver/data_server.h"
#include "host/dataserver/data_server_impl.h"
#include "host/dataserver/statement_watch.h"

namespace vexhost {
namespace {

// Finds the object of `handle` and logs the call on its server.  Null and `*status` set when the
// handle is not a live one of `kind`.
template <typename T>
T* findTarget(HostHandle* handle, HandleKind kind, Op op, int32_t* status) {
    // A failed lookup returns before the push to the call log, so calls() lists only operations
    // that named a live handle of the right kind.
    T* object = lookupAs<T>(handle, kind);
    if (object == nullptr) {
        *status = kHostBadArgument;
        return nullptr;
    }
    DataServer::Impl* server = nullptr;
    // Path, plan and request objects hold a server pointer of their own, while an output reaches
    // the server through the request that owns it. The choice is made at compile time, so the
    // branch that does not fit T is never instantiated.
    if constexpr (requires { object->server; }) {
        server = object->server;
    } else {
        server = object->request->server;
    }
    // The call is logged before the key word is looked at, so a call that is then refused for its
    // key or by a fault rule still appears in the log.
    server->calls.push_back(op);
    return object;
}

// The key check and the failure rules: a status when the call must end here.
std::optional<int32_t> gate(uint32_t key, const HostHandle& handle, DataServer::Impl& server, Op op) {
    // The key is checked first, so a call with a wrong key word is never presented to the failure
    // rules.
    if (!keyMatches(key, handle)) return kStatusKeyMismatch;
    int32_t status = 0;
    if (server.faults.failNow(op, &status)) return status;
    return std::nullopt;
}

// As gate, for an operation that fills no handle: a key rule makes it answer 2.
std::optional<int32_t> gateNoFill(uint32_t key, const HostHandle& handle, DataServer::Impl& server, Op op) {
    // A failure rule wins over a key rule: when gate ends the call, mismatchNow is not asked about
    // it.
    if (auto status = gate(key, handle, server, op)) return status;
    if (server.faults.mismatchNow(op)) return kStatusKeyMismatch;
    return std::nullopt;
}

// Destroys `object` by erasing the unique_ptr that owns it, so the caller's pointer dangles
// afterwards. The other owners keep their order, and an object that is not in the list is left
// alone.
template <typename T>
void eraseOwned(std::vector<std::unique_ptr<T>>& owners, T* object) {
    auto found = std::find_if(owners.begin(), owners.end(), [&](const auto& owned) { return owned.get() == object; });
    if (found != owners.end()) owners.erase(found);
}

// Takes the handles of a request and its outputs out of the registry but destroys nothing. Callers
// remove the owning entry afterwards, because the handles are fields of the objects and must still
// exist here.
void releaseRequest(RequestObject* request) {
    for (auto& output : request->outputs) unregisterHandle(&output->handle);
    unregisterHandle(&request->handle);
}

// Hands `object` to `owners` and registers its handle, or does neither.
template <typename T>
T* adopt(std::vector<std::unique_ptr<T>>& owners, std::unique_ptr<T> object, HandleKind kind, HostImpl* impl) {
    T* raw = object.get();
    // Ownership comes first: if push_back throws, no handle has been registered yet. If
    // registerHandle throws, the object is still the last entry, so pop_back removes and destroys
    // exactly that one.
    owners.push_back(std::move(object));
    try {
        registerHandle(&raw->handle, kind, impl, raw);
    } catch (...) {
        owners.pop_back();
        throw;
    }
    return raw;
}

// ---- Writing a fetched row into the OutputSqlda.

constexpr int kMaxDataLength = 32767;
// Gives an empty value a non-null address, so that a reader can tell a zero-length value from the
// null data pointer that nullColumnData or a count override produces.
const char kEmptyValue[1] = {0};

// Writes the low byte first, whatever the byte order of the machine. For example 258 (0x102)
// becomes the bytes 02 01 00 00, and -1 becomes four FF bytes. Higher bits are dropped without an
// error, so 4294967301 (2^32 + 5) is delivered as 5.
void putInt32(std::string* out, int64_t value) {
    auto word = static_cast<uint32_t>(value);  // the low 32 bits, as a 4-byte column holds them
    out->resize(4);
    for (int i = 0; i < 4; ++i) (*out)[static_cast<std::size_t>(i)] = static_cast<char>((word >> (8 * i)) & 0xFFu);
}

// Copies the value, because SQLite's pointer lasts only until the next step, reset or conversion
// of the column. The blob is asked for before its length, since fetching it may convert the value
// and change the length. The cut at 32767 bytes keeps the size within the 16-bit dataLength.
std::string columnBytes(sqlite3_stmt* stmt, int column) {
    const void* bytes = sqlite3_column_blob(stmt, column);
    int length = sqlite3_column_bytes(stmt, column);
    if (bytes == nullptr || length <= 0) return {};
    return std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(std::min(length, kMaxDataLength)));
}

// The bytes of column `i` of the current row, as the column's kind delivers them.
std::string deliveredValue(sqlite3_stmt* stmt, int i, const ResultColumn& column) {
    std::string value;
    switch (column.kind) {
        case ResultColumn::Kind::kChar: {
            // A character column is always delivered at its full width: with width 5, "ab" becomes
            // "ab" and three blanks, and "abcdefg" becomes "abcde". A NULL leaves all blanks, so
            // it looks the same as an empty string. The text is fetched before its length so that
            // the length is that of the text form.
            value.assign(static_cast<std::size_t>(column.width), ' ');
            const unsigned char* text = sqlite3_column_text(stmt, i);
            auto length = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
            if (text != nullptr) std::memcpy(value.data(), text, std::min(length, value.size()));
            break;
        }
        // SQLite reads a NULL, or text that does not begin with a number, as 0 here, so an integer
        // column always delivers four bytes.
        case ResultColumn::Kind::kInteger:
            putInt32(&value, sqlite3_column_int64(stmt, i));
            break;
        case ResultColumn::Kind::kFree:
            // The storage class of the value in this row decides, not the column, so the delivered
            // length can change from row to row. It is read before any conversion, since SQLite
            // leaves the reported type undefined after one. NULL gives an empty value of length 0.
            switch (sqlite3_column_type(stmt, i)) {
                case SQLITE_INTEGER:
                    putInt32(&value, sqlite3_column_int64(stmt, i));
                    break;
                case SQLITE_NULL:
                    break;
                case SQLITE_FLOAT:
                    sqlite3_column_text(stmt, i);  // deliver the value's text form
                    value = columnBytes(stmt, i);
                    break;
                default:
                    value = columnBytes(stmt, i);
                    break;
            }
            break;
    }
    return value;
}

// Casting away const is allowed because the entry lies in storage that the output itself owns and
// that was not created const.
OutputSqldaColumn* entryOf(OutputObject& output, int i) {
    return const_cast<OutputSqldaColumn*>(sqldaColumn(output.sqlda(), i));
}

// The overrides that apply to the statement `text`: the last one added whose prefix it begins with.
std::optional<int> countFor(const DataServer::Impl& server, const std::string& text) {
    // Each match overwrites the one before. With the rules "SELECT" giving 3 and then "SELECT A"
    // giving 5, "SELECT A FROM T" gets 5 and "SELECT B FROM T" gets 3. The comparison is byte by
    // byte, so case and spacing count.
    std::optional<int> count;
    for (const auto& rule : server.columnCounts) {
        if (text.starts_with(rule.prefix)) count = rule.count;
    }
    return count;
}

// `column` is the zero-based index that fillRow passes, and the rules of one column never affect
// another. As in countFor, the last matching rule wins.
std::optional<int> lengthFor(const DataServer::Impl& server, const std::string& text, int column) {
    std::optional<int> length;
    auto rules = server.columnLengths.find(column);
    if (rules == server.columnLengths.end()) return length;
    for (const auto& rule : rules->second) {
        if (text.starts_with(rule.prefix)) length = rule.length;
    }
    return length;
}

// A single matching prefix is enough, so the order in which the rules were added does not matter
// here.
bool nullDataFor(const DataServer::Impl& server, const std::string& text, int column) {
    auto prefixes = server.nullColumns.find(column);
    if (prefixes == server.nullColumns.end()) return false;
    return std::any_of(prefixes->second.begin(), prefixes->second.end(),
                       [&](const std::string& prefix) { return text.starts_with(prefix); });
}

// Builds the output's OutputSqlda: the header, then one entry per reported column.  A count override
// makes the record hold exactly that many entries, so a reader that goes past the count reads past the
// record.
void buildSqlda(OutputObject& output, const DataServer::Impl& server) {
    // `own` is the number of columns the statement really has and `entries` the number the record
    // will report. They differ only under a count override or the clamp, which turns a negative
    // count into 0 and keeps the result within the 16-bit columnCount.
    int own = static_cast<int>(output.statement.columns.size());
    int entries = std::clamp(countFor(server, output.text).value_or(own), 0, kMaxDataLength);
    // With an unchanged count the record stays in place, so a pointer handed out earlier remains
    // valid and the row last fetched stays readable. A changed count replaces the record: the old
    // one is freed on return, and outputFetch no longer accepts its address.
    if (output.sqlda() != nullptr && entries == output.sqldaEntries) return;

    // Everything is built aside and swapped in at the end, so that running out of storage half-way
    // leaves the output as it was.
    std::size_t bytes = sizeof(OutputSqlda) + static_cast<std::size_t>(entries) * sizeof(OutputSqldaColumn);
    // Storage is taken in 64-bit words so that the header and the pointers in the entries are
    // aligned. The size is rounded up: 20 bytes, for instance, would take (20 + 7) / 8 = 3 words.
    // All words start as zero.
    std::vector<std::uint64_t> storage((bytes + 7) / 8, 0);
    // Sized by the statement's own columns rather than by `entries`, because entries beyond them
    // never have a value. When the override is smaller, the last strings are simply not used.
    std::vector<std::string> values(static_cast<std::size_t>(own));
    std::vector<std::string> stretched(static_cast<std::size_t>(own));
    char* base = reinterpret_cast<char*>(storage.data());
    auto* header = new (base) OutputSqlda{};
    header->columnCount = static_cast<int16_t>(entries);
    for (int i = 0; i < entries; ++i) {
        auto* entry = new (base + sizeof(OutputSqlda) + static_cast<std::size_t>(i) * sizeof(OutputSqldaColumn))
            OutputSqldaColumn{};
        if (i < own) {  // before the first fetch: the column's width, blanks or zero bytes
            const ResultColumn& column = output.statement.columns[static_cast<std::size_t>(i)];
            std::string& value = values[static_cast<std::size_t>(i)];
            value.assign(static_cast<std::size_t>(column.width), column.kind == ResultColumn::Kind::kChar ? ' ' : '\0');
            entry->dataLength = static_cast<int16_t>(column.width);
            entry->data = value.data();  // swapping the vectors below leaves every string where it is
        }
    }
    // None of these steps can throw, so the record, its value strings and sqldaEntries always
    // change together. fillRow depends on that: it uses sqldaEntries as the bound for walking the
    // record.
    output.sqldaStorage.swap(storage);
    output.values.swap(values);
    output.stretched.swap(stretched);
    output.sqldaEntries = entries;
}

// Rewrites the existing record in place from the row the cursor stands on, so the caller's record
// pointer stays the same for every fetch. The data pointers may move, and what they point at is
// overwritten by the next fetch.
void fillRow(OutputObject& output, const DataServer::Impl& server) {
    sqlite3_stmt* stmt = output.cursor->stmt;
    int own = static_cast<int>(output.statement.columns.size());
    // The loop follows the reported count, so columns cut off by a smaller count override are not
    // read at all.
    for (int i = 0; i < output.sqldaEntries; ++i) {
        OutputSqldaColumn* entry = entryOf(output, i);
        if (i >= own) {  // an entry beyond the statement's columns, made by a count override
            entry->dataLength = 0;
            entry->data = nullptr;
            continue;
        }
        std::string& value = output.values[static_cast<std::size_t>(i)];
        value = deliveredValue(stmt, i, output.statement.columns[static_cast<std::size_t>(i)]);
        entry->dataLength = static_cast<int16_t>(value.size());
        entry->data = value.empty() ? kEmptyValue : value.data();
        if (std::optional<int> length = lengthFor(server, output.text, i)) {
            // Take a 4-byte value: a wanted length of 10 delivers the 4 bytes followed by six '#',
            // a length of 2 reports 2 but leaves the pointer on the full value, and -1 is reported
            // as it is. The clamp keeps the number within int16_t.
            int wanted = std::clamp(*length, -kMaxDataLength, kMaxDataLength);
            if (wanted > static_cast<int>(value.size())) {
                // The lengthened copy lives in the output, not on the stack, because the caller
                // reads it after the fetch has returned. Reading up to the overridden length
                // therefore stays inside the string.
                std::string& longer = output.stretched[static_cast<std::size_t>(i)];
                longer = value;
                longer.resize(static_cast<std::size_t>(wanted), '#');
                entry->data = longer.data();
            }
            entry->dataLength = static_cast<int16_t>(wanted);
        }
        // This comes last so that it also replaces the pointer to a lengthened copy. dataLength is
        // left alone, so the entry can report a positive length together with null data.
        if (nullDataFor(server, output.text, i)) entry->data = nullptr;
    }
}

// Drop of a path or a plan: the handle is released and its object, which the server owns in `owners`,
// destroyed.
template <typename T>
int32_t dropOwned(uint32_t key, HostHandle* handle, HandleKind kind, Op op,
                  std::vector<std::unique_ptr<T>> DataServer::Impl::*owners) try {
    std::lock_guard lock(hostMutex());
    int32_t status = 0;
    auto* object = findTarget<T>(handle, kind, op, &status);
    if (object == nullptr) return status;
    // The server is reached through the object, so the reference is taken now, before the object
    // is destroyed.
    DataServer::Impl& server = *object->server;
    if (auto stop = gateNoFill(key, *handle, server, op)) return *stop;
    // The handle is a field of the object, so it has to leave the registry before eraseOwned frees
    // its memory. After that the caller's `handle` points at nothing.
    unregisterHandle(&object->handle);
    eraseOwned(server.*owners, object);
    return kHostOk;
} catch (...) {
    // Locals of a function's try block are destroyed before its handler runs, so the host mutex is
    // already released here. The same holds for the other operations written this way.
    return statusOfException();
}

// ---- Path operations.

extern "C" {

// Declared ahead because the operation tables name these functions, while the create operations in
// turn need the HostImpl objects that point at those tables.
static int32_t pathCreatePlan(uint32_t key, HostHandle* handle, const char* sqlText, HandleRef* outPlan);
static int32_t pathCreateRequest(uint32_t key, HostHandle* handle, HandleRef* outRequest, int32_t zero1,
                                 int32_t zero2, int32_t zero3, int32_t zero4, int32_t planCount, HandleRef* plans,
                                 HandleRef** outputHandles, int32_t zero5);
static int32_t pathDrop(uint32_t key, HostHandle* handle);
static int32_t planDrop(uint32_t key, HostHandle* handle);
static int32_t requestGetInputSqlda(uint32_t key, HostHandle* handle, void** outSqlda);
static int32_t requestOpen(uint32_t key, HostHandle* handle, void* inSqlda);
static int32_t requestClose(uint32_t key, HostHandle* handle);
static int32_t requestDrop(uint32_t key, HostHandle* handle);
static int32_t outputGetSqlda(uint32_t key, HostHandle* handle, OutputSqlda** outSqlda);
static int32_t outputFetch(uint32_t key, HostHandle* handle, OutputSqlda* sqlda);

}  // extern "C"

// Operation tables, one per kind of handle; the slot numbers are those of frame/host_interface.h.
const HostOpSlot kPathOps[kOpTableSize] = {
    nullptr,                      // 0
    opSlot(pathDrop),             // 1 drop
    nullptr, nullptr, nullptr, nullptr,
    opSlot(pathCreateRequest),    // 6 create request
    opSlot(pathCreatePlan),       // 7 create access plan
    nullptr, nullptr,
};
// A null slot marks an operation that this kind of handle does not have.
const HostOpSlot kPlanOps[kOpTableSize] = {
    nullptr,
    opSlot(planDrop),             // 1 drop
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
const HostOpSlot kRequestOps[kOpTableSize] = {
    nullptr,
    opSlot(requestDrop),          // 1 drop
    nullptr, nullptr, nullptr, nullptr,
    opSlot(requestOpen),          // 6 open request
    opSlot(requestClose),         // 7 close request
    opSlot(requestGetInputSqlda), // 8 get input SQLDA
    nullptr,
};
// Slot numbers have a meaning only together with the kind: slot 7 creates a plan on a path, closes
// a request, and fetches on an output. Outputs have no drop slot, because they are destroyed with
// the request that owns them.
const HostOpSlot kOutputOps[kOpTableSize] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    opSlot(outputFetch),          // 7 fetch
    nullptr,
    opSlot(outputGetSqlda),       // 9 get output SQLDA
};

// One HostImpl per kind, shared by all handles of that kind whichever server they belong to.
// Registration ties a handle to its operation table through these.
HostImpl gPathImpl{{}, kPathOps, {}, nullptr};
HostImpl gPlanImpl{{}, kPlanOps, {}, nullptr};
HostImpl gRequestImpl{{}, kRequestOps, {}, nullptr};
HostImpl gOutputImpl{{}, kOutputOps, {}, nullptr};

extern "C" {

static int32_t pathCreatePlan(uint32_t key, HostHandle* handle, const char* sqlText, HandleRef* outPlan) try {
    std::lock_guard lock(hostMutex());
    int32_t status = 0;
    auto* path = findTarget<PathObject>(handle, HandleKind::kPath, Op::kCreatePlan, &status);
    if (path == nullptr) return status;
    DataServer::Impl& server = *path->server;
    // The text is recorded before the checks, so statements() also shows statements whose call was
    // refused for its key, by a fault rule or by a failed compile.
    if (sqlText != nullptr) server.statements.emplace_back(sqlText);
    if (auto stop = gate(key, *handle, server, Op::kCreatePlan)) return *stop;
    // The key rule is asked before the arguments are checked, so a call that then fails with a bad
    // argument has been presented to it too.
    bool mismatched = server.faults.mismatchNow(Op::kCreatePlan);
    if (sqlText == nullptr || outPlan == nullptr) return kHostBadArgument;

    // Until adopt takes it, the plan belongs to this local alone. A failed compile therefore frees
    // it with no handle registered and `*outPlan` unwritten.
    auto plan = std::make_unique<PlanObject>();
    plan->server = &server;
    plan->text = sqlText;
    status = server.db->compile(sqlText, &plan->statement, &server.lastError);
    if (status != 0) {
        StatementWatch::failed(sqlText, status, server.lastError);
        return status;
    }
    StatementWatch::planned(sqlText);
    PlanObject* made = adopt(server.plans, std::move(plan), HandleKind::kPlan, &gPlanImpl);
    *outPlan = HandleRef{keyWordFor(made->handle, HandleKind::kPlan, mismatched), &made->handle};
    return kHostOk;
} catch (...) {
    return statusOfException();
}

// Builds one output for each plan, in the order of `plans`, and writes their references into the
// array that `*outputHandles` points at. The caller must provide room for planCount entries there.
static int32_t pathCreateRequest(uint32_t key, HostHandle* handle, HandleRef* outRequest, int32_t zero1,
                                 int32_t zero2, int32_t zero3, int32_t zero4, int32_t planCount, HandleRef* plans,
                                 HandleRef** outputHandles, int32_t zero5) try {
    std::lock_guard lock(hostMutex());
    int32_t status = 0;
    auto* path = findTarget<PathObject>(handle, HandleKind::kPath, Op::kCreateRequest, &status);
    if (path == nullptr) return status;
    DataServer::Impl& server = *path->server;
    if (auto stop = gate(key, *handle, server, Op::kCreateRequest)) return *stop;
    bool mismatched = server.faults.mismatchNow(Op::kCreateRequest);
    // Counts each call that passes the gate, including those refused further down. After
    // mismatchOutputKey(2) the second such call hands out all its outputs with a wrong key word. A
    // setting of 0 turns this off, since the counter is already 1 at the first comparison.
    bool outputMismatched = ++server.outputKeyCalls == server.outputKeyMismatchAt;
    // Between 1 and 64 plans are accepted. Joining the five zero parameters with OR refuses the
    // call as soon as one of them has any bit set.
    if (outRequest == nullptr || plans == nullptr || outputHandles == nullptr || *outputHandles == nullptr ||
        planCount < 1 || planCount > 64 || (zero1 | zero2 | zero3 | zero4 | zero5) != 0) {
        return kHostBadArgument;
    }

    auto request = std::make_unique<RequestObject>();
    request->server = &server;
    for (int32_t i = 0; i < planCount; ++i) {
        // Plans are looked up directly rather than through findTarget, so they add nothing to the
        // call log. A plan of another server is refused even if its handle is live. Any return
        // from this loop frees the request and the outputs built so far, none of which is
        // registered yet.
        auto* plan = lookupAs<PlanObject>(plans[i].handle, HandleKind::kPlan);
        if (plan == nullptr || plan->server != &server) return kHostBadArgument;
        if (!keyMatches(plans[i].keyWord, plan->handle)) return kStatusKeyMismatch;
        auto output = std::make_unique<OutputObject>();
        // This pointer stays valid when the request moves into server.requests, because only the
        // unique_ptr moves and not the object.
        output->request = request.get();
        output->text = plan->text;
        output->statement = plan->statement;
        // Each output gets a cursor of its own, so naming the same plan twice in one request, or
        // in two requests, gives result sets that advance independently.
        output->cursor = server.db->prepare(output->statement, &server.lastError);
        if (output->cursor == nullptr) {
            StatementWatch::failed(output->text, kHostSqlError, server.lastError);
            return kHostSqlError;
        }
        request->outputs.push_back(std::move(output));
    }

    // The request and its outputs are registered all or none; the caller's HandleRefs are written only
    // once nothing can fail any more.
    RequestObject* made = request.get();
    server.requests.push_back(std::move(request));
    try {
        registerHandle(&made->handle, HandleKind::kRequest, &gRequestImpl, made);
        for (auto& output : made->outputs) {
            registerHandle(&output->handle, HandleKind::kOutput, &gOutputImpl, output.get());
        }
    } catch (...) {
        // Registration may have stopped part-way, so this also covers handles that were never
        // registered and relies on unregisterHandle accepting them.
        releaseRequest(made);
        server.requests.pop_back();
        throw;
    }
    *outRequest = HandleRef{keyWordFor(made->handle, HandleKind::kRequest, mismatched), &made->handle};
    // All outputs of the request share one decision about the key word: either every one is handed
    // out with a matching key or none is.
    for (std::size_t i = 0; i < made->outputs.size(); ++i) {
        OutputObject& output = *made->outputs[i];
        (*outputHandles)[i] = HandleRef{keyWordFor(output.handle, HandleKind::kOutput, outputMismatched), &output.handle};
    }
    return kHostOk;
} catch (...) {
    return statusOfException();
}

static int32_t pathDrop(uint32_t key, HostHandle* handle) {
    // Only the path goes away. Plans and requests made through it refer to the server and not to
    // the path, so their handles stay registered.
    return dropOwned(key, handle, HandleKind::kPath, Op::kDropPath, &DataServer::Impl::paths);
}

// ---- Plan operations.

static int32_t planDrop(uint32_t key, HostHandle* handle) {
    // No check is made for requests built from the plan. They keep working, since each output took
    // over the text and statement and has its own cursor.
    return dropOwned(key, handle, HandleKind::kPlan, Op::kDropPlan, &DataServer::Impl::plans);
}

// ---- Request operations.

static int32_t requestGetInputSqlda(uint32_t key, HostHandle* handle, void** outSqlda) try {
    std::lock_guard lock(hostMutex());
    int32_t status = 0;
    auto* request = findTarget<RequestObject>(handle, HandleKind::kRequest, Op::kGetInputSqlda, &status);
    if (request == nullptr) return status;
    if (auto stop = gateNoFill(key, *handle, *request->server, Op::kGetInputSqlda)) return *stop;
    if (outSqlda == nullptr) return kHostBadArgument;
    *outSqlda = &request->input;
    return kHostOk;
} catch (...) {
    return statusOfException();
}

static int32_t requestOpen(uint32_t key, HostHandle* handle, void* inSqlda) try {
    std::lock_guard lock(hostMutex());
    int32_t status = 0;
    auto* request = findTarget<RequestObject>(handle, HandleKind::kRequest, Op::kOpenRequest, &status);
    if (request == nullptr) return status;
    if (auto stop = gateNoFill(key, *handle, *request->server, Op::kOpenRequest)) return *stop;
    // Only the address that requestGetInputSqlda hands out for this same request is accepted. The
    // contents behind it are not read.
    if (inSqlda != &request->input) return kHostBadArgument;
    // A second open is refused before anything is rewound, so the fetch position of the running
    // one is kept.
    if (request->open) return kHostWrongState;
    // If a rewind fails part-way, the request stays closed although earlier outputs are already
    // reset. That does no harm, as the next open starts again with the first output.
    for (auto& output : request->outputs) {
        if (!GroupDatabase::rewind(*output->cursor)) return kHostSqlError;
        // Counting starts over with each open, so a limit set by failFetchAfter applies to each
        // open separately.
        output->rowsFetched = 0;
        output->ended = false;
        output->failure = 0;
    }
    request->open = true;
    return kHostOk;
} catch (...) {
    return statusOfException();
}

static int32_t requestClose(uint32_t key, HostHandle* handle) try {
    std::lock_guard lock(hostMutex());
    int32_t status = 0;
    auto* request = findTarget<RequestObject>(handle, HandleKind::kRequest, Op::kCloseRequest, &status);
    if (request == nullptr) return status;
    if (auto stop = gateNoFill(key, *handle, *request->server, Op::kCloseRequest)) return *stop;
    if (!request->open) return kHostWrongState;
    // The result of sqlite3_reset is ignored because it only repeats the error of the last step,
    // which the fetch has already reported. Row counts and end marks are left for the next open to
    // clear; until then the `open` flag refuses every fetch.
    for (auto& output : request->outputs) sqlite3_reset(output->cursor->stmt);
    request->open = false;
    return kHostOk;
} catch (...) {
    return statusOfException();
}

static int32_t requestDrop(uint32_t key, HostHandle* handle) try {
    std::lock_guard lock(hostMutex());
    int32_t status = 0;
    auto* request = findTarget<RequestObject>(handle, HandleKind::kRequest, Op::kDropRequest, &status);
    if (request == nullptr) return status;
    DataServer::Impl& server = *request->server;
    if (auto stop = gateNoFill(key, *handle, server, Op::kDropRequest)) return *stop;
    // dropOwned would release only one handle, while a request also has those of its outputs. An
    // open request may be dropped without being closed first.
    releaseRequest(request);
    eraseOwned(server.requests, request);
    return kHostOk;
} catch (...) {
    return statusOfException();
}

// ---- Output operations.

static int32_t outputGetSqlda(uint32_t key, HostHandle* handle, OutputSqlda** outSqlda) try {
    std::lock_guard lock(hostMutex());
    int32_t status = 0;
    auto* output = findTarget<OutputObject>(handle, HandleKind::kOutput, Op::kGetOutputSqlda, &status);
    if (output == nullptr) return status;
    DataServer::Impl& server = *output->request->server;
    if (auto stop = gateNoFill(key, *handle, server, Op::kGetOutputSqlda)) return *stop;
    if (outSqlda == nullptr) return kHostBadArgument;
    // A count override takes effect here and not in outputFetch. The request need not be open:
    // before the first fetch the caller sees the columns with their widths and blank or zero data.
    buildSqlda(*output, server);
    *outSqlda = output->sqlda();
    return kHostOk;
} catch (...) {
    return statusOfException();
}

static int32_t outputFetch(uint32_t key, HostHandle* handle, OutputSqlda* sqlda) try {
    std::lock_guard lock(hostMutex());
    int32_t status = 0;
    auto* output = findTarget<OutputObject>(handle, HandleKind::kOutput, Op::kFetch, &status);
    if (output == nullptr) return status;
    DataServer::Impl& server = *output->request->server;
    if (auto stop = gateNoFill(key, *handle, server, Op::kFetch)) return *stop;
    // The caller must pass the current record of this output, so outputGetSqlda has to come before
    // the first fetch. The null test keeps a null argument from matching an output that has no
    // record yet.
    if (sqlda == nullptr || sqlda != output->sqlda()) return kHostBadArgument;
    if (!output->request->open) return kHostWrongState;
    // With a limit of 2 rows, the first two fetches deliver and the third answers the given status
    // without stepping the statement. It comes before the checks for failure and end, so once
    // reached it hides both, and it repeats on every later fetch.
    if (server.fetchLimit && output->rowsFetched >= server.fetchLimit->first) return server.fetchLimit->second;
    // A failed output is also marked as ended, so the failure must be tested first; otherwise
    // later fetches would report a normal end of rows.
    if (output->failure != 0) return output->failure;
    if (output->ended) return kHostNoMoreRows;
    int rc = server.db->step(*output->cursor);
    // The end is remembered because another step after SQLITE_DONE would run the statement again
    // from its first row.
    if (rc == SQLITE_DONE) {
        output->ended = true;
        return kHostNoMoreRows;
    }
    if (rc != SQLITE_ROW) {
        // SQLite would start the statement again at the next step: the output ends here instead, and
        // every later fetch answers the same until the request is opened again.
        output->failure = kHostSqlError;
        output->ended = true;
        // An interrupt is reported as an exhausted step budget, with the limit in the text, in
        // place of SQLite's general message.
        server.lastError = rc == SQLITE_INTERRUPT
                               ? "statement stopped: it ran more than " + std::to_string(server.db->stepBudget()) +
                                     " instructions in one fetch"
                               : sqlite3_errmsg(sqlite3_db_handle(output->cursor->stmt));
        StatementWatch::failed(output->text, kHostSqlError, server.lastError);
        return kHostSqlError;
    }
    ++output->rowsFetched;
    // Caught here rather than by the outer handler, where `output` is out of scope and the failure
    // could not be stored for later fetches.
    try {
        fillRow(*output, server);
    } catch (...) {
        // The row is read but cannot be delivered: the output ends, as after a failed step.
        output->failure = statusOfException();
        output->ended = true;
        StatementWatch::failed(output->text, output->failure, "the fetched row could not be delivered");
        return output->failure;
    }
    StatementWatch::fetched(output->text);
    return kHostOk;
} catch (...) {
    return statusOfException();
}

}  // extern "C"

}  // namespace

// ---- The server.

DataServer::Impl*& activeServer() {
    // Returns a reference so that callers can also assign the active server. The pointer owns
    // nothing and is null until activate() is called; the callers here hold the host mutex while
    // using it.
    static DataServer::Impl* active = nullptr;
    return active;
}

// Takes no lock, so the caller must hold the host mutex. Outputs are counted through their
// requests: one path, two plans and one request with two outputs make 1 + 2 + 1 + 2 = 6.
int DataServer::Impl::liveHandles() const {
    int count = static_cast<int>(paths.size() + plans.size() + requests.size());
    for (const auto& request : requests) count += static_cast<int>(request->outputs.size());
    return count;
}

// All handles are unregistered before the first object is destroyed, so the registry never refers
// to freed memory. The caller holds the host mutex.
void DataServer::Impl::releaseAll() {
    for (auto& request : requests) releaseRequest(request.get());
    for (auto& plan : plans) unregisterHandle(&plan->handle);
    for (auto& path : paths) unregisterHandle(&path->handle);
    requests.clear();
    plans.clear();
    paths.clear();
}

// Unlike the handle operations this takes no lock, writes no log entry and lets exceptions out, so
// those are left to its caller. If registration fails, adopt leaves no path behind.
HandleRef DataServer::Impl::createPath(bool mismatchedKey) {
    auto path = std::make_unique<PathObject>();
    path->server = this;
    PathObject* made = adopt(paths, std::move(path), HandleKind::kPath, &gPathImpl);
    return HandleRef{keyWordFor(made->handle, HandleKind::kPath, mismatchedKey), &made->handle};
}

// `impl` must not be null, as the methods use it without a check.
DataServer::DataServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Returns null on failure and writes `*error` only then; a null `error` is allowed. A server that
// was opened is not yet the active one until activate() is called.
std::unique_ptr<DataServer> DataServer::openFile(const std::string& path, std::string* error) {
    std::string why;
    auto db = GroupDatabase::openFile(path, &why);
    if (db == nullptr) {
        if (error != nullptr) *error = why;
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->db = std::move(db);
    return std::unique_ptr<DataServer>(new DataServer(std::move(impl)));
}

// Follows the same rules as openFile for the result and for `error`; only the source of the
// database differs.
std::unique_ptr<DataServer> DataServer::openScript(const std::string& script, std::string* error) {
    std::string why;
    auto db = GroupDatabase::openScript(script, &why);
    if (db == nullptr) {
        if (error != nullptr) *error = why;
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->db = std::move(db);
    return std::unique_ptr<DataServer>(new DataServer(std::move(impl)));
}

// The active pointer is cleared only if it names this server, so destroying an inactive one does
// not disturb another. impl_ is reset explicitly because members are otherwise destroyed after the
// body, when the lock is already released, and the database would close outside the mutex.
DataServer::~DataServer() {
    std::lock_guard lock(hostMutex());
    if (activeServer() == impl_.get()) activeServer() = nullptr;
    impl_->releaseAll();
    impl_.reset();
}

// Replaces whichever server was active before. Handles of the replaced server keep working,
// because their objects lead to their own server and not to the active one.
void DataServer::activate() {
    std::lock_guard lock(hostMutex());
    activeServer() = impl_.get();
}

void DataServer::failCall(Op op, int nth, int32_t status, bool persistent) {
    std::lock_guard lock(hostMutex());
    impl_->faults.addFailure(op, nth, status, persistent);
}

// For a handle operation the rule is consulted only after the key check and the failure rules have
// let the call through.
void DataServer::mismatchKey(Op op, int nth) {
    std::lock_guard lock(hostMutex());
    impl_->faults.addKeyMismatch(op, nth);
}

// Restarting the counter makes `nth` count from this call on, with 1 meaning the next request
// creation that passes the gate. A new setting replaces the old one.
void DataServer::mismatchOutputKey(int nth) {
    std::lock_guard lock(hostMutex());
    impl_->outputKeyMismatchAt = nth;
    impl_->outputKeyCalls = 0;
}

// Applies when outputGetSqlda is next called; a record already handed out keeps its size until
// then. A count of 3 for a statement with two columns adds a third entry with length 0 and null
// data.
void DataServer::overrideColumnCount(int count, const std::string& statementPrefix) {
    std::lock_guard lock(hostMutex());
    impl_->columnCounts.push_back(Impl::CountOverride{count, statementPrefix});
}

// Takes effect from the next fetched row on. The length is stored as given, negative values
// included, and limited only when fillRow uses it.
void DataServer::overrideColumnLength(int column, int length, const std::string& statementPrefix) {
    std::lock_guard lock(hostMutex());
    impl_->columnLengths[column].push_back(Impl::LengthOverride{length, statementPrefix});
}

// Affects fetched rows only: the record as built before the first fetch still points at the blank
// or zero data.
void DataServer::nullColumnData(int column, const std::string& statementPrefix) {
    std::lock_guard lock(hostMutex());
    impl_->nullColumns[column].push_back(statementPrefix);
}

// Holds one limit for all outputs of the server, each counted by its own rows, and a later call
// replaces it. With `rows` at 0 the very first fetch fails.
void DataServer::failFetchAfter(int rows, int32_t status) {
    std::lock_guard lock(hostMutex());
    impl_->fetchLimit = std::make_pair(rows, status);
}

// Removes the rules but not their traces: the logs and lastError stay, and a record built under a
// count override keeps its size until outputGetSqlda is called again.
void DataServer::clearFaults() {
    std::lock_guard lock(hostMutex());
    impl_->faults.clear();
    impl_->outputKeyMismatchAt = 0;
    impl_->outputKeyCalls = 0;
    impl_->columnCounts.clear();
    impl_->columnLengths.clear();
    impl_->nullColumns.clear();
    impl_->fetchLimit.reset();
}

// Returns a copy made under the lock, so the caller can read it while other threads add to the
// log.
std::vector<std::string> DataServer::statements() const {
    std::lock_guard lock(hostMutex());
    return impl_->statements;
}

std::vector<Op> DataServer::calls() const {
    std::lock_guard lock(hostMutex());
    return impl_->calls;
}

// Empties both logs and nothing else; fault rules with their counts, live handles and lastError
// remain.
void DataServer::clearLog() {
    std::lock_guard lock(hostMutex());
    impl_->statements.clear();
    impl_->calls.clear();
}

// Locks here because the Impl version it calls does not.
int DataServer::liveHandles() const {
    std::lock_guard lock(hostMutex());
    return impl_->liveHandles();
}

// A successful fetch does not clear this text, and a status produced by a fault rule does not set
// it, so it can belong to an earlier call than the one that just failed.
std::string DataServer::lastError() const {
    std::lock_guard lock(hostMutex());
    return impl_->lastError;
}

// There is no default label, so a compiler can warn when an enumerator has no name here; a value
// outside the enumeration falls through to "unknown". The result is a string literal, which the
// caller must not free.
const char* opName(Op op) {
    switch (op) {
        case Op::kCreatePath: return "create path";
        case Op::kCreatePlan: return "create access plan";
        case Op::kCreateRequest: return "create request";
        case Op::kGetInputSqlda: return "get input SQLDA";
        case Op::kOpenRequest: return "open request";
        case Op::kGetOutputSqlda: return "get output SQLDA";
        case Op::kFetch: return "fetch";
        case Op::kCloseRequest: return "close request";
        case Op::kDropRequest: return "drop request";
        case Op::kDropPlan: return "drop plan";
        case Op::kDropPath: return "drop path";
        case Op::kGetParmList: return "get parameter list";
        case Op::kGetIndexFilter: return "get index filter";
        case Op::kPutWorkArea: return "put work area";
        case Op::kPutRow: return "put row";
        case Op::kGetViewStorage: return "get view storage";
    }
    return "unknown";
}

}  // namespace vexhost
