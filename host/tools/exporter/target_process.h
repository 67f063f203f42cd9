// One target of --targets served by an exporter process of its own, which the serving exporter starts
// and asks.  The host runs one data server per process (the plug-ins reach the active one), so each
// group gets its own process: its own data server, session, scraper and fan-out lock, and the targets'
// scrapes run in parallel, a stalled group holding up none of the others.
//
// The child is this program with --db, the collectors and the scrape settings of the parent, and
// --probe-channel: it answers no HTTP, only the parent's requests on a socket pair made for it
// (probe_channel.h), kept for its life, so that a probe costs the parent one round trip on it and no
// connection, request parsing or authentication.  Its standard error comes to the parent's, each line
// after "target NAME: ".  It is stopped (SIGTERM) with the parent, and ends by itself if the parent
// dies (its channel's end closes, and the parent's death signal).  A child that is gone is not
// started again: its probes are 503, the other targets served as before.
#ifndef VEX_HOST_TOOLS_EXPORTER_TARGET_PROCESS_H
#define VEX_HOST_TOOLS_EXPORTER_TARGET_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/tools/exporter/probe_channel.h"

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

    // The descriptor of the child's end of its channel, and the line it says once it serves it.
    static constexpr int kChildChannel = 3;
    static constexpr const char* kServingLine = "serving its parent's channel";

    // The target's metrics (as the child's /metrics would answer them); nothing when the child does
    // not answer within the scrape bound, or is gone.
    std::optional<std::string> metrics() { return ask(ProbeAsk::kMetrics); }
    // The target's status page data (as the child's /status.json would answer it); nothing likewise.
    std::optional<std::string> status() { return ask(ProbeAsk::kStatus); }
    // SIGTERM, and the child awaited.
    void stop();

private:
    TargetProcess() = default;
    std::optional<std::string> ask(ProbeAsk what);
    std::string name_;
    pid_t pid_ = -1;
    std::chrono::milliseconds bound_{15000};
    int err_ = -1;  // the child's standard error, read by the relay
    std::unique_ptr<ProbeChannel> channel_;
    std::thread relay_;
};

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_EXPORTER_TARGET_PROCESS_H
