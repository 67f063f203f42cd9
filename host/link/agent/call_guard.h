// What the member agent admits of its callers, and the bound on each call's cost.
//
// A call is admitted while its caller has fewer than `perCaller` calls under way and the agent fewer
// than `total`; otherwise it is refused at once (RESOURCE_EXHAUSTED), before any statement is
// compiled, so that no caller can queue work behind which the others wait.  The caller is the hub's
// certificate (its subject) on a TLS listener, else its IP address.
//
// An admitted call's statement is watched by one thread of the guard: it is interrupted at its next
// step (sqlite3_interrupt) once the call is cancelled by the hub, passes its deadline, runs longer in
// all than `callTime`, or the agent stops (stopAll); the ticket says which.
#ifndef VEX_HOST_LINK_AGENT_CALL_GUARD_H
#define VEX_HOST_LINK_AGENT_CALL_GUARD_H

#include <grpcpp/server_context.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;

namespace vexmember {

struct CallLimits {
    int perCaller = 8;                          // calls under way from one caller
    int total = 64;                             // calls under way in all
    std::chrono::milliseconds callTime{10000};  // a call's whole statement, every step of it
};

class CallGuard {
public:
    explicit CallGuard(CallLimits limits);
    ~CallGuard();
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;

    // One admitted call, from its admission to the destruction of the ticket.
    class Ticket {
    public:
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        // The connection the call's statement steps on, interrupted when the call is to stop; null:
        // none (before the statement, and before the connection goes back to its pool).
        void watch(sqlite3* db);
        // Why the call was stopped, empty when it was not.
        std::string stopReason() const;

    private:
        friend class CallGuard;
        Ticket(CallGuard& guard, std::string caller, grpc::ServerContext* context);

        CallGuard& guard_;
        const std::string caller_;
        grpc::ServerContext* const context_;
        const std::chrono::steady_clock::time_point started_;
        sqlite3* db_ = nullptr;  // guarded by the guard's mutex
        std::string stopped_;    // guarded by the guard's mutex
    };

    // A ticket for a call of `caller`, or null when the caller or the agent is at its bound (or the
    // agent is stopping).
    std::unique_ptr<Ticket> admit(const std::string& caller, grpc::ServerContext* context);
    // Stops every call under way and refuses every later one.
    void stopAll();
    bool stopping();
    // The caller of a call: its certificate's subject on TLS, else the IP address of its peer.
    static std::string callerOf(const grpc::ServerContext& context);

private:
    void watchLoop();
    // Marks `ticket` stopped for `reason` and interrupts its statement; with the mutex held.
    static void stopLocked(Ticket& ticket, const std::string& reason);

    const CallLimits limits_;
    std::mutex mutex_;  // guards what follows and each ticket's db_ and stopped_
    std::condition_variable changed_;
    bool stopping_ = false;
    bool ending_ = false;  // the watcher's end
    std::map<std::string, int> perCaller_;
    std::vector<Ticket*> tickets_;
    std::thread watcher_;
};

}  // namespace vexmember

#endif  // VEX_HOST_LINK_AGENT_CALL_GUARD_H
