// One target of --targets served by an exporter process of its own, which the serving exporter starts
// and asks.  The host runs one data server per process (the plug-ins reach the active one), so each
// group gets its own process: its own data server, session, scraper and fan-out lock, and the targets'
// scrapes run in parallel, a stalled group holding up none of the others.
//
// The child is this program with --db, the collectors and the scrape settings of the parent, on
// 127.0.0.1 with a port the system chooses, behind basic authentication with a password that only the
// parent knows (a fresh random one, given through a web configuration file readable by the user alone
// and removed once the child has read it).  Its standard error comes to the parent's, each line after
// "target NAME: ".  It is stopped (SIGTERM) with the parent, and ends by itself if the parent dies.
#ifndef VEX_HOST_TOOLS_EXPORTER_TARGET_PROCESS_H
#define VEX_HOST_TOOLS_EXPORTER_TARGET_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vextools {

class TargetProcess {
public:
    struct Launch {
        std::string name;
        std::string program;                           // this program (/proc/self/exe)
        std::vector<std::string> args;                 // the child's arguments after the program, --db included
        std::chrono::milliseconds scrapeBound{15000};  // how long a probe waits for the child's answer
    };
    // Starts the child and waits for it to listen.  Null and `*lines` (the child's own lines, or why it
    // could not start) and `*status` (its exit status) when it does not.
    static std::unique_ptr<TargetProcess> start(const Launch& launch, std::vector<std::string>* lines, int* status);
    ~TargetProcess();
    TargetProcess(const TargetProcess&) = delete;
    TargetProcess& operator=(const TargetProcess&) = delete;

    // The target's metrics (the child's /metrics); nothing when the child does not answer.
    std::optional<std::string> metrics() { return ask("/metrics"); }
    // The target's status page data (the child's /status.json); nothing when the child does not answer.
    std::optional<std::string> status() { return ask("/status.json"); }
    // SIGTERM, and the child awaited.
    void stop();

private:
    TargetProcess() = default;
    std::optional<std::string> ask(const char* path);
    std::string name_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string password_;
    std::chrono::milliseconds bound_{15000};
    int err_ = -1;  // the child's standard error, read by the relay
    std::thread relay_;
};

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_EXPORTER_TARGET_PROCESS_H
