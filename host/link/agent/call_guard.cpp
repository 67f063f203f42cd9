// The member agent's admission of calls and the watch over their statements.
#include "host/link/agent/call_guard.h"

#include <grpcpp/security/auth_context.h>
#include <sqlite3.h>

#include <algorithm>

namespace vexmember {
namespace {

// How often the watcher looks at the calls under way: the most a cancelled call's statement runs on.
constexpr std::chrono::milliseconds kWatchPeriod{10};

}  // namespace

CallGuard::CallGuard(CallLimits limits) : limits_(limits) {
    // The thread starts in the body, after the mutex and the lists it uses have been built.
    watcher_ = std::thread([this] { watchLoop(); });
}

// Every ticket must be gone by now, since a ticket's destructor locks this guard's mutex. Joining
// first keeps the watcher off members about to be destroyed.
CallGuard::~CallGuard() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    watcher_.join();
}

std::unique_ptr<CallGuard::Ticket> CallGuard::admit(const std::string& caller, grpc::ServerContext* context) {
    std::lock_guard lock(mutex_);
    int& fromCaller = perCaller_[caller];
    if (stopping_ || fromCaller >= limits_.perCaller || static_cast<int>(tickets_.size()) >= limits_.total) {
        // The lookup above inserts a zero count for a new caller; erasing it keeps refused callers
        // from filling the map. With perCaller 8, the eighth call finds 7 and enters, the ninth
        // finds 8 and is refused.
        if (fromCaller == 0) perCaller_.erase(caller);
        return nullptr;
    }
    ++fromCaller;
    std::unique_ptr<Ticket> ticket(new Ticket(*this, caller, context));
    tickets_.push_back(ticket.get());
    return ticket;
}

void CallGuard::stopAll() {
    std::lock_guard lock(mutex_);
    // Set under the lock that admit takes, so a call is either refused or already in the list
    // stopped here.
    stopping_ = true;
    for (Ticket* ticket : tickets_) stopLocked(*ticket, "the agent is stopping");
}

bool CallGuard::stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

std::string CallGuard::callerOf(const grpc::ServerContext& context) {
    std::shared_ptr<const grpc::AuthContext> auth = context.auth_context();
    if (auth != nullptr && auth->IsPeerAuthenticated()) {
        for (const grpc::string_ref& subject : auth->FindPropertyValues("x509_subject")) {
            return "certificate " + std::string(subject.data(), subject.size());
        }
        for (const grpc::string_ref& name : auth->FindPropertyValues("x509_common_name")) {
            return "certificate CN=" + std::string(name.data(), name.size());
        }
    }
    // "ipv4:127.0.0.1:50342", "ipv6:[::1]:50342": the address without its port.
    std::string peer = context.peer();
    if (std::size_t colon = peer.rfind(':'); colon != std::string::npos && colon > peer.find(':')) {
        peer.resize(colon);
    }
    return peer;
}

void CallGuard::stopLocked(Ticket& ticket, const std::string& reason) {
    // The first reason stands, however often later rounds stop the ticket again.
    if (ticket.stopped_.empty()) ticket.stopped_ = reason;
    if (ticket.db_ != nullptr) sqlite3_interrupt(ticket.db_);
}

void CallGuard::watchLoop() {
    std::unique_lock lock(mutex_);
    while (!ending_) {
        const auto now = std::chrono::steady_clock::now();
        // Each round reads the ticket's context, so the context must outlive the ticket.
        for (Ticket* ticket : tickets_) {
            if (ticket->context_->IsCancelled()) {
                stopLocked(*ticket, "the hub cancelled the statement");
            } else if (now - ticket->started_ >= limits_.callTime) {
                stopLocked(*ticket, "the call ran more than " + std::to_string(limits_.callTime.count()) + " ms");
            } else if (!ticket->stopped_.empty() && ticket->db_ != nullptr) {
                sqlite3_interrupt(ticket->db_);  // a statement begun after its call was stopped
            }
        }
        // Waiting releases the mutex, which lets calls be admitted and ended between rounds;
        // waking early only means looking sooner.
        changed_.wait_for(lock, kWatchPeriod);
    }
}

CallGuard::Ticket::Ticket(CallGuard& guard, std::string caller, grpc::ServerContext* context)
    : guard_(guard), caller_(std::move(caller)), context_(context), started_(std::chrono::steady_clock::now()) {}

// Takes the mutex, so the watcher is never in the middle of a round with this ticket when it goes.
CallGuard::Ticket::~Ticket() {
    std::lock_guard lock(guard_.mutex_);
    auto& tickets = guard_.tickets_;
    tickets.erase(std::remove(tickets.begin(), tickets.end(), this), tickets.end());
    if (auto found = guard_.perCaller_.find(caller_); found != guard_.perCaller_.end() && --found->second <= 0) {
        guard_.perCaller_.erase(found);
    }
}

// Interrupts are sent under the same mutex, so once watch(nullptr) returns, this ticket can no
// longer interrupt the connection's next user.
void CallGuard::Ticket::watch(sqlite3* db) {
    std::lock_guard lock(guard_.mutex_);
    db_ = db;
    if (db_ != nullptr && !stopped_.empty()) sqlite3_interrupt(db_);
}

std::string CallGuard::Ticket::stopReason() const {
    std::lock_guard lock(guard_.mutex_);
    return stopped_;
}

}  // namespace vexmember
