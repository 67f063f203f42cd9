// What the data server's SQL operations do on behalf of one thread, for a host that drives a request and must tell a
// group without rows from a group whose member statements failed.
//
// A plug-in's handlers run on the thread that calls them and make their SQL calls from it.  A
// StatementWatch set up on that thread around start, process and terminate therefore sees every
// statement planned, every row fetched and every statement that failed for those calls, whatever other
// threads do with the same server at the same time.  Watches nest: the innermost one sees the calls.
//
// The operations report with the server's lock held: a watch's callbacks must not call the host.
#ifndef VEX_HOST_DATASERVER_STATEMENT_WATCH_H
#define VEX_HOST_DATASERVER_STATEMENT_WATCH_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vexhost {

struct CompiledStatement;

// One statement that the SQL service answered with an error.
struct StatementFailure {
    std::string node;    // the node of its AT clause, empty for a hub statement
    int32_t status = 0;  // what the service answered
    std::string reason;  // the service's reason (lastError)
};

class StatementWatch {
public:
    StatementWatch();
    ~StatementWatch();
    StatementWatch(const StatementWatch&) = delete;
    StatementWatch& operator=(const StatementWatch&) = delete;

    // Called for each statement planned (create access plan) and each row fetched, with the node of
    // the statement's AT clause (empty for a hub statement).
    std::function<void(const std::string& node)> onPlanned;
    std::function<void(const std::string& node)> onFetched;

    const std::vector<StatementFailure>& failures() const { return failures_; }

    // For the data server's operations: report to the calling thread's watch, if it has one.  A statement planned or
    // fetched from is reported by its compiled form, which knows its node already: a fetch does no
    // work on the statement's text.
    static void planned(const CompiledStatement& statement);
    static void fetched(const CompiledStatement& statement);
    static void failed(std::string_view statement, int32_t status, const std::string& reason);

private:
    StatementWatch* outer_;
    std::vector<StatementFailure> failures_;
};

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_STATEMENT_WATCH_H
