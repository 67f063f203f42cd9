// The SQL operations of the emulated host on path, plan, request and output handles, their operation
// tables, and the server's ownership of the objects behind those handles.
//
// Each operation goes through the boundary of operation_boundary.h and is only its own body here.
// Operations that fill a handle hand it out with a wrong key word when a key rule fires; the others
// answer 2 themselves.  An operation that an exception ends leaves no handle registered for an object
// that is gone.
#include <algorithm>
#include <string>

#include "host/common/op_table.h"
#include "host/dataserver/operation_boundary.h"
#include "host/dataserver/result_delivery.h"
#include "host/dataserver/server_state.h"
#include "host/dataserver/statement_watch.h"

namespace vexhost {
namespace {

// The most plans one request may run.
constexpr int32_t kMaxPlansPerRequest = 64;

// A site ties an operation to the kind of handle it accepts, the Op it is logged and failed under,
// and what a fired key rule does. With kHandOut the body receives a `mismatched` flag and passes
// it to keyWordFor; the kAnswer bodies have no such parameter.
constexpr OperationSite kCreatePlanSite{HandleKind::kPath, Op::kCreatePlan, KeyRule::kHandOut};
constexpr OperationSite kCreateRequestSite{HandleKind::kPath, Op::kCreateRequest, KeyRule::kHandOut};
constexpr OperationSite kDropPathSite{HandleKind::kPath, Op::kDropPath, KeyRule::kAnswer};
constexpr OperationSite kDropPlanSite{HandleKind::kPlan, Op::kDropPlan, KeyRule::kAnswer};
constexpr OperationSite kGetInputSqldaSite{HandleKind::kRequest, Op::kGetInputSqlda, KeyRule::kAnswer};
constexpr OperationSite kOpenRequestSite{HandleKind::kRequest, Op::kOpenRequest, KeyRule::kAnswer};
constexpr OperationSite kCloseRequestSite{HandleKind::kRequest, Op::kCloseRequest, KeyRule::kAnswer};
constexpr OperationSite kDropRequestSite{HandleKind::kRequest, Op::kDropRequest, KeyRule::kAnswer};
constexpr OperationSite kGetOutputSqldaSite{HandleKind::kOutput, Op::kGetOutputSqlda, KeyRule::kAnswer};
constexpr OperationSite kFetchSite{HandleKind::kOutput, Op::kFetch, KeyRule::kAnswer};

// Finds the owner by address and destroys the object with it, so every reference to the object
// dangles afterwards. An object that is not in the list is left alone.
template <typename T>
void eraseOwned(std::vector<std::unique_ptr<T>>& owners, T* object) {
    auto found = std::find_if(owners.begin(), owners.end(), [&](const auto& owned) { return owned.get() == object; });
    if (found != owners.end()) owners.erase(found);
}

// Handles are embedded in their objects, so this has to run before the request is destroyed; it
// frees nothing itself. adoptRequest also calls it when registration stopped half-way, so some of
// these handles may never have been registered.
void releaseRequest(RequestObject* request) {
    for (auto& output : request->outputs) unregisterHandle(&output->handle);
    unregisterHandle(&request->handle);
}

// Hands `object` to `owners` and registers its handle, or does neither.
template <typename T>
T* adopt(std::vector<std::unique_ptr<T>>& owners, std::unique_ptr<T> object, HandleKind kind, HostImpl* impl,
         std::mutex& guard) {
    T* raw = object.get();
    // Ownership comes first: if the vector cannot grow, nothing is registered yet and `object`
    // still frees itself. If registration throws, the pop below destroys the object just added.
    // `raw` stays good when the vector reallocates, because only the owning pointers move.
    owners.push_back(std::move(object));
    try {
        registerHandle(&raw->handle, kind, impl, raw, guard);
    } catch (...) {
        owners.pop_back();
        throw;
    }
    return raw;
}

// Drop of a path or a plan: the handle is released and its object, which the server owns in `owners`,
// destroyed.
template <typename T>
int32_t dropOwned(const OperationSite& site, uint32_t key, HostHandle* handle,
                  std::vector<std::unique_ptr<T>> ServerState::*owners) noexcept {
    // T follows from the member pointer, so &ServerState::plans makes this accept plan objects
    // only. The server is read from the object before the erase, and the handle is unregistered
    // while its memory still exists; reversing the two would leave a registered handle in freed
    // storage.
    return runOperation<T>(site, key, handle, [&](T& object) -> int32_t {
        ServerState& server = *object.server;
        unregisterHandle(&object.handle);
        eraseOwned(server.*owners, &object);
        return kHostOk;
    });
}

extern "C" {

// Declared ahead to break a circle: the tables below need these addresses, while the bodies need
// the HostImpl objects built from the tables.
static int32_t pathCreatePlan(uint32_t key, HostHandle* handle, const char* sqlText, HandleRef* outPlan);
static int32_t pathCreateRequest(uint32_t key, HostHandle* handle, HandleRef* outRequest, int32_t zero1, int32_t zero2,
                                 int32_t zero3, int32_t zero4, int32_t planCount, HandleRef* plans,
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

// Operation tables, one per kind of handle, a line per slot filled (host/common/op_table.h).
const OpTable kPathOps = opTable({
    filled(kSqlDrop, &pathDrop),
    filled(kSqlCreateRequest, &pathCreateRequest),
    filled(kSqlCreatePlan, &pathCreatePlan),
});
const OpTable kPlanOps = opTable({
    filled(kSqlDrop, &planDrop),
});
const OpTable kRequestOps = opTable({
    filled(kSqlDrop, &requestDrop),
    filled(kSqlOpenRequest, &requestOpen),
    filled(kSqlCloseRequest, &requestClose),
    filled(kSqlGetInputSqlda, &requestGetInputSqlda),
});
// There is no drop slot for an output: it belongs to its request and goes when that is dropped.
const OpTable kOutputOps = opTable({
    filled(kSqlFetch, &outputFetch),
    filled(kSqlGetOutputSqlda, &outputGetSqlda),
});

// One HostImpl serves every handle of its kind and points into the table's storage. These stay
// below the tables because objects in one source file are initialised in the order they are
// defined.
HostImpl gPathImpl{{}, kPathOps.data(), {}, nullptr};
HostImpl gPlanImpl{{}, kPlanOps.data(), {}, nullptr};
HostImpl gRequestImpl{{}, kRequestOps.data(), {}, nullptr};
HostImpl gOutputImpl{{}, kOutputOps.data(), {}, nullptr};

// The outputs of a new request, one per plan, each with its own cursor.  Null and `*status` set when a
// plan is not a live plan of `server`, or its key word or its statement fails.
std::unique_ptr<RequestObject> makeRequest(ServerState& server, int32_t planCount, const HandleRef* plans,
                                           int32_t* status) {
    // Nothing is registered in this function, so an early return only has objects to destroy. If
    // the third of three plans is refused, the two outputs already prepared go with `request`.
    auto request = std::make_unique<RequestObject>();
    request->server = &server;
    for (int32_t i = 0; i < planCount; ++i) {
        auto* plan = lookupAs<PlanObject>(plans[i].handle, HandleKind::kPlan);
        if (plan == nullptr || plan->server != &server) {
            *status = kHostBadArgument;
            return nullptr;
        }
        // The handle has already proved to be a live plan of this server; the key word that came
        // with it is checked separately and has its own status.
        if (!keyMatches(plans[i].keyWord, plan->handle)) {
            *status = kStatusKeyMismatch;
            return nullptr;
        }
        auto output = std::make_unique<OutputObject>();
        output->request = request.get();
        // Text and statement are copied, so the plan may be dropped while the request is still in
        // use. A plan listed twice gives two outputs with independent cursors.
        output->text = plan->text;
        output->statement = plan->statement;
        // Routing is settled once, here, for the output's whole life. A routed output has no
        // cursor, so code that touches `cursor` must test `routed` first.
        output->routed =
            output->statement.hasNode && server.route != nullptr && server.route->routes(output->statement.node);
        if (!output->routed) output->cursor = server.db->prepare(output->statement, &server.lastError);
        if (!output->routed && output->cursor == nullptr) {
            StatementWatch::failed(output->text, kHostSqlError, server.lastError);
            *status = kHostSqlError;
            return nullptr;
        }
        request->outputs.push_back(std::move(output));
    }
    return request;
}

// A member statement once the server's pass has passed its deadline: refused, its member not asked.
bool pastPassDeadline(ServerState& server, const CompiledStatement& statement, const std::string& text) {
    if (!statement.hasNode || std::chrono::steady_clock::now() < server.passDeadline) return false;
    server.lastError = "not asked: the pass passed its deadline before this member's turn";
    StatementWatch::failed(text, kHostSqlError, server.lastError);
    return true;
}

// Registers a request and its outputs all or none, owned by its server.
RequestObject* adoptRequest(ServerState& server, std::unique_ptr<RequestObject> request) {
    // The raw pointer is taken before the move empties `request`, and it stays valid because the
    // vector owns the object by pointer.
    RequestObject* made = request.get();
    server.requests.push_back(std::move(request));
    try {
        registerHandle(&made->handle, HandleKind::kRequest, &gRequestImpl, made, server.mutex);
        for (auto& output : made->outputs) {
            registerHandle(&output->handle, HandleKind::kOutput, &gOutputImpl, output.get(), server.mutex);
        }
    } catch (...) {
        // Handles are withdrawn before the pop destroys the objects they sit in. The pop removes
        // this very request, since nothing else is added to the list in between.
        releaseRequest(made);
        server.requests.pop_back();
        throw;
    }
    return made;
}

// The fetch of one row into the output's OutputSqlda, once the request is open.
int32_t fetchRow(OutputObject& output, ServerState& server) {
    if (std::optional<int32_t> stop = fetchStop(server.answers, output.rowsFetched)) return *stop;
    if (output.failure != 0) return output.failure;
    if (output.ended) return kHostNoMoreRows;
    if (output.routed) return fetchRemoteRow(output, server);
    // A local member's statement does its work at its first step: one opened with others, whose turn
    // comes after the pass's deadline, is not run.
    if (output.rowsFetched == 0 && pastPassDeadline(server, output.statement, output.text)) {
        output.failure = kHostSqlError;
        output.ended = true;
        return kHostSqlError;
    }
    int rc = server.db->step(*output.cursor);
    if (rc == SQLITE_DONE) {
        output.ended = true;
        return kHostNoMoreRows;
    }
    if (rc != SQLITE_ROW) {
        // SQLite would start the statement again at the next step: the output ends here instead, and
        // every later fetch answers the same until the request is opened again.
        output.failure = kHostSqlError;
        output.ended = true;
        server.lastError = rc == SQLITE_INTERRUPT ? server.db->stopReason() + " in one fetch"
                                                  : sqlite3_errmsg(sqlite3_db_handle(output.cursor->stmt.get()));
        StatementWatch::failed(output.text, kHostSqlError, server.lastError);
        return kHostSqlError;
    }
    ++output.rowsFetched;
    try {
        std::string refusal;
        if (!fillRow(output, &refusal)) {
            output.failure = kHostSqlError;
            output.ended = true;
            server.lastError = refusal;
            StatementWatch::failed(output.text, output.failure, server.lastError);
            return output.failure;
        }
    } catch (...) {
        // The row is read but cannot be delivered: the output ends, as after a failed step.
        output.failure = statusOfException();
        output.ended = true;
        StatementWatch::failed(output.text, output.failure, "the fetched row could not be delivered");
        return output.failure;
    }
    StatementWatch::fetched(output.statement);
    return kHostOk;
}

extern "C" {

// ---- Path operations.

static int32_t pathCreatePlan(uint32_t key, HostHandle* handle, const char* sqlText, HandleRef* outPlan) {
    auto received = [&](PathObject& path) {
        ServerState& server = serverOf(path);
        if (sqlText != nullptr) recordStatement(server.log, sqlText);
    };
    return runOperation<PathObject>(
        kCreatePlanSite, key, handle, received, [&](PathObject& path, bool mismatched) -> int32_t {
            if (sqlText == nullptr || outPlan == nullptr) return kHostBadArgument;
            ServerState& server = serverOf(path);
            auto plan = std::make_unique<PlanObject>();
            plan->server = &server;
            plan->text = sqlText;
            int32_t status = server.db->compile(sqlText, &plan->statement, &server.lastError);
            if (status != 0) {
                StatementWatch::failed(sqlText, status, server.lastError);
                return status;
            }
            if (pastPassDeadline(server, plan->statement, plan->text)) return kHostSqlError;
            StatementWatch::planned(plan->statement);
            noteMemberPlan(server, plan->statement, plan->text);
            PlanObject* made = adopt(server.plans, std::move(plan), HandleKind::kPlan, &gPlanImpl, server.mutex);
            *outPlan = HandleRef{keyWordFor(made->handle, HandleKind::kPlan, mismatched), &made->handle};
            return kHostOk;
        });
}

static int32_t pathCreateRequest(uint32_t key, HostHandle* handle, HandleRef* outRequest, int32_t zero1, int32_t zero2,
                                 int32_t zero3, int32_t zero4, int32_t planCount, HandleRef* plans,
                                 HandleRef** outputHandles, int32_t zero5) {
    return runOperation<PathObject>(kCreateRequestSite, key, handle, [&](PathObject& path, bool mismatched) -> int32_t {
        ServerState& server = serverOf(path);
        bool outputMismatched = outputKeyMismatchNow(server.answers);
        if (outRequest == nullptr || plans == nullptr || outputHandles == nullptr || *outputHandles == nullptr ||
            planCount < 1 || planCount > kMaxPlansPerRequest || (zero1 | zero2 | zero3 | zero4 | zero5) != 0) {
            return kHostBadArgument;
        }
        int32_t status = kHostOk;
        std::unique_ptr<RequestObject> request = makeRequest(server, planCount, plans, &status);
        if (request == nullptr) return status;
        // The caller's HandleRefs are written only once nothing can fail any more.
        RequestObject* made = adoptRequest(server, std::move(request));
        *outRequest = HandleRef{keyWordFor(made->handle, HandleKind::kRequest, mismatched), &made->handle};
        for (std::size_t i = 0; i < made->outputs.size(); ++i) {
            OutputObject& output = *made->outputs[i];
            (*outputHandles)[i] =
                HandleRef{keyWordFor(output.handle, HandleKind::kOutput, outputMismatched), &output.handle};
        }
        return kHostOk;
    });
}

static int32_t pathDrop(uint32_t key, HostHandle* handle) {
    // Only the path itself goes. Plans and requests created through it are owned by the server and
    // stay usable.
    return dropOwned(kDropPathSite, key, handle, &ServerState::paths);
}

// ---- Plan operations.

static int32_t planDrop(uint32_t key, HostHandle* handle) {
    // Requests made from this plan carry on, as makeRequest gave them their own copies.
    return dropOwned(kDropPlanSite, key, handle, &ServerState::plans);
}

// ---- Request operations.

static int32_t requestGetInputSqlda(uint32_t key, HostHandle* handle, void** outSqlda) {
    // The record is a member of the request, so its address stays the same until the request is
    // dropped and serves for every reopening.
    return runOperation<RequestObject>(kGetInputSqldaSite, key, handle, [&](RequestObject& request) -> int32_t {
        if (outSqlda == nullptr) return kHostBadArgument;
        *outSqlda = &request.input;
        return kHostOk;
    });
}

static int32_t requestOpen(uint32_t key, HostHandle* handle, void* inSqlda) {
    return runOperation<RequestObject>(kOpenRequestSite, key, handle, [&](RequestObject& request) -> int32_t {
        ServerState& server = serverOf(request);
        if (inSqlda != &request.input) return kHostBadArgument;
        if (request.open) return kHostWrongState;
        for (auto& output : request.outputs) {
            if (pastPassDeadline(server, output->statement, output->text)) return kHostSqlError;
        }
        for (auto& output : request.outputs) {
            if (output->routed) {
                output->remote = startMemberStatement(server, output->statement.node, output->text);
            } else if (!GroupDatabase::rewind(*output->cursor)) {
                return kHostSqlError;
            }
            output->rowsFetched = 0;
            output->ended = false;
            output->failure = 0;
        }
        request.open = true;
        return kHostOk;
    });
}

static int32_t requestClose(uint32_t key, HostHandle* handle) {
    return runOperation<RequestObject>(kCloseRequestSite, key, handle, [&](RequestObject& request) -> int32_t {
        if (!request.open) return kHostWrongState;
        for (auto& output : request.outputs) {
            if (output->routed) {
                output->remote.reset();  // a stream not read to its end is cancelled
            } else {
                // The return value is ignored because sqlite3_reset repeats the error of the last
                // step, which the fetch has already answered. The cursor is kept for the next
                // open.
                sqlite3_reset(output->cursor->stmt.get());
            }
        }
        request.open = false;
        return kHostOk;
    });
}

static int32_t requestDrop(uint32_t key, HostHandle* handle) {
    // An open request may be dropped without a close: its cursors and streams are destroyed with
    // its outputs. `server` is taken first because `request` no longer exists after the erase.
    return runOperation<RequestObject>(kDropRequestSite, key, handle, [&](RequestObject& request) -> int32_t {
        ServerState& server = serverOf(request);
        releaseRequest(&request);
        eraseOwned(server.requests, &request);
        return kHostOk;
    });
}

// ---- Output operations.

static int32_t outputGetSqlda(uint32_t key, HostHandle* handle, OutputSqlda** outSqlda) {
    return runOperation<OutputObject>(kGetOutputSqldaSite, key, handle, [&](OutputObject& output) -> int32_t {
        if (outSqlda == nullptr) return kHostBadArgument;
        buildSqlda(output);
        *outSqlda = output.sqlda();
        return kHostOk;
    });
}

static int32_t outputFetch(uint32_t key, HostHandle* handle, OutputSqlda* sqlda) {
    return runOperation<OutputObject>(kFetchSite, key, handle, [&](OutputObject& output) -> int32_t {
        // The null test is not redundant: before the record is built output.sqlda() is null too,
        // and a null argument would compare equal to it.
        if (sqlda == nullptr || sqlda != output.sqlda()) return kHostBadArgument;
        if (!output.request->open) return kHostWrongState;
        return fetchRow(output, serverOf(output));
    });
}

}  // extern "C"

}  // namespace

// ---- What the server owns.

int ServerState::liveHandles() const {
    // Outputs are added separately because each has a registered handle of its own. One path, two
    // plans and one request with two outputs give 4, then 6.
    int count = static_cast<int>(paths.size() + plans.size() + requests.size());
    for (const auto& request : requests) count += static_cast<int>(request->outputs.size());
    return count;
}

// Every handle is unregistered before the first object is destroyed, so none is left pointing into
// freed memory.
void ServerState::releaseAll() {
    for (auto& request : requests) releaseRequest(request.get());
    for (auto& plan : plans) unregisterHandle(&plan->handle);
    for (auto& path : paths) unregisterHandle(&path->handle);
    requests.clear();
    plans.clear();
    paths.clear();
}

// The path is registered with this server's mutex as its guard and carries the server pointer
// through which its operations find their way back. If adopt throws, no path remains in the list.
HandleRef ServerState::createPath(bool mismatchedKey) {
    auto path = std::make_unique<PathObject>();
    path->server = this;
    PathObject* made = adopt(paths, std::move(path), HandleKind::kPath, &gPathImpl, mutex);
    return HandleRef{keyWordFor(made->handle, HandleKind::kPath, mismatchedKey), &made->handle};
}

}  // namespace vexhost
